/*
 * Edits a node file as text, copying it into a SecretText instead of parsing and rewriting it, so
 * that what is not replaced keeps its bytes. withNewKey and withPeerAllowedIPs first find the
 * offset of one line, refuse when it is absent or doubled, then splice in the new value between
 * the text before and after. withPresharedKey may have to add, replace or drop lines, so it goes
 * through forEachPlacedLine, which tells its callback where each line stands.
 */
#include "net/rotatekey.h"

#include <string>

#include "base/keys.h"
#include "base/text.h"

namespace tunrig {

namespace {

std::string_view trimmedBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool isPrivateKeyLine(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  return equalsNoCase(trimmedBlanks(line.substr(0, eq)), "PrivateKey");
}

// Where the line that starts at `start` ends (its newline, or the end of the text).
size_t lineEnd(std::string_view text, size_t start) {
  size_t end = text.find('\n', start);
  return end == std::string_view::npos ? text.size() : end;
}

// The public key of the PrivateKey line's value; empty when the value is no key.
std::string oldPublicKey(std::string_view line) {
  // The first '=' ends the key name, so the padding '=' of a base64 key stays in the value. The
  // line must hold one, which privateKeyLine has made sure of.
  std::string_view value = line.substr(line.find('=') + 1);
  auto priv = decodeKey(trimmedBlanks(value.substr(0, value.find('#'))));
  return priv ? encodeKey(derivePublicKey(*priv)) : std::string();
}

// The header comment with `oldPub` shown as `newPub`: the lines before the first section.
void appendHeader(SecretText& out, std::string_view header, const std::string& oldPub,
                  std::string_view newPub) {
  size_t at = 0;
  // An empty oldPub would match at every position without moving `at`, so the loop is skipped and
  // the header copied whole.
  while (!oldPub.empty()) {
    size_t hit = header.find(oldPub, at);
    if (hit == std::string_view::npos) break;
    out.append(header.substr(at, hit - at));
    out.append(newPub);
    at = hit + oldPub.size();
  }
  out.append(header.substr(at));
}

// Where the first section header starts: the end of the header comment.
size_t firstSection(std::string_view text) {
  // A last line without a newline ends at text.size(), so the next start is one past it and the
  // loop stops.
  for (size_t start = 0; start < text.size(); start = lineEnd(text, start) + 1) {
    std::string_view line = text.substr(start, lineEnd(text, start) - start);
    if (trimmedBlanks(line).starts_with('[')) return start;
  }
  return text.size();
}

// Where the one PrivateKey line of [Interface] starts.
Result<size_t> privateKeyLine(std::string_view text) {
  size_t found = std::string_view::npos;
  int foundLine = 0;
  bool inInterface = false;
  int number = 0;
  for (size_t start = 0; start < text.size(); start = lineEnd(text, start) + 1) {
    ++number;
    std::string_view line = text.substr(start, lineEnd(text, start) - start);
    // The comment is cut before the blanks, so "[Interface] # home" still names the section and
    // "#PrivateKey = ..." comes out empty.
    std::string_view bare = trimmedBlanks(line.substr(0, line.find('#')));
    if (bare.starts_with('[')) inInterface = equalsNoCase(bare, "[Interface]");
    if (!inInterface || !isPrivateKeyLine(bare)) continue;
    // Only one line gets replaced, so a second is an error, even when it stands in a later
    // [Interface] section.
    if (found != std::string_view::npos) {
      return std::unexpected(Error{"more than one PrivateKey line in [Interface] (lines " +
                                   std::to_string(foundLine) + " and " + std::to_string(number) +
                                   ")"});
    }
    found = start;
    foundLine = number;
  }
  if (found == std::string_view::npos) {
    return std::unexpected(Error{"no PrivateKey line in [Interface]"});
  }
  return found;
}

// The header's line that says where a node's preshared key is kept.
std::string pskHeaderLine(std::string_view pskFileName) {
  return "# PresharedKey: in " + std::string(pskFileName);
}

bool isKeyLine(std::string_view bare, std::string_view key) {
  size_t eq = bare.find('=');
  return eq != std::string_view::npos && equalsNoCase(trimmedBlanks(bare.substr(0, eq)), key);
}

// One line of the text, its end of line apart: "\n", "\r\n", or nothing for a last line without.
struct TextLine {
  std::string_view body;
  std::string_view eol;
};

TextLine lineAt(std::string_view text, size_t start) {
  size_t end = lineEnd(text, start);
  std::string_view body = text.substr(start, end - start);
  std::string_view eol = end < text.size() ? text.substr(end, 1) : std::string_view();
  if (body.ends_with('\r')) {
    // For "abc\r\n" the body was "abc\r" and eol "\n"; moving the CR over gives "abc" and "\r\n".
    // Body and eol together are still the line's exact bytes.
    body.remove_suffix(1);
    eol = text.substr(end - 1, eol.size() + 1);
  }
  return {body, eol};
}

// Walks the lines, telling `visit` each with where it stands: in the header comment, in the
// first [Peer] section.
template <typename Visit>
void forEachPlacedLine(std::string_view text, Visit visit) {
  bool inHeader = true;
  bool inPeer = false;
  bool peerSeen = false;
  for (size_t start = 0; start < text.size(); start = lineEnd(text, start) + 1) {
    const TextLine line = lineAt(text, start);
    std::string_view bare = trimmedBlanks(line.body.substr(0, line.body.find('#')));
    if (bare.starts_with('[')) {
      inHeader = false;
      // peerSeen still has its old value here: the first [Peer] turns inPeer on, a second finds
      // peerSeen set and turns it off. The section line itself is visited with the new flags.
      inPeer = !peerSeen && equalsNoCase(bare, "[Peer]");
      peerSeen = peerSeen || inPeer;
    }
    visit(line, bare, inHeader, inPeer);
  }
}

// Where the one AllowedIPs line of the [Peer] sections starts.
Result<size_t> peerAllowedIPsLine(std::string_view text) {
  size_t found = std::string_view::npos;
  int foundLine = 0;
  bool inPeer = false;
  int number = 0;
  for (size_t start = 0; start < text.size(); start = lineEnd(text, start) + 1) {
    ++number;
    std::string_view line = text.substr(start, lineEnd(text, start) - start);
    std::string_view bare = trimmedBlanks(line.substr(0, line.find('#')));
    // Each [Peer] counts here, unlike in forEachPlacedLine, so two peers with an AllowedIPs line
    // each are refused.
    if (bare.starts_with('[')) inPeer = equalsNoCase(bare, "[Peer]");
    if (!inPeer || !isKeyLine(bare, "AllowedIPs")) continue;
    if (found != std::string_view::npos) {
      return std::unexpected(Error{"more than one AllowedIPs line in [Peer] (lines " +
                                   std::to_string(foundLine) + " and " + std::to_string(number) +
                                   ")"});
    }
    found = start;
    foundLine = number;
  }
  if (found == std::string_view::npos) {
    return std::unexpected(Error{"no AllowedIPs line in [Peer]"});
  }
  return found;
}

}  // namespace

bool hasPresharedKey(std::string_view text) {
  bool found = false;
  forEachPlacedLine(text, [&](const TextLine&, std::string_view bare, bool, bool inPeer) {
    found = found || (inPeer && isKeyLine(bare, "PresharedKey"));
  });
  return found;
}

Result<SecretText> withPresharedKey(std::string_view text, std::string_view psk,
                                    std::string_view pskFileName) {
  const std::string header = pskHeaderLine(pskFileName);
  // Found out before the copy begins, as the PresharedKey line may stand below PublicKey. Without
  // this, a new line would be added at PublicKey and the old one dropped, instead of the old one
  // keeping its place.
  const bool had = hasPresharedKey(text);
  SecretText out(text.size() + psk.size() + header.size() + 32);
  bool written = false;     // the key's line is in `out`
  bool headerSaid = false;  // the header's line is in `out`
  forEachPlacedLine(
      text, [&](const TextLine& line, std::string_view bare, bool inHeader, bool inPeer) {
        // An added line takes the line end of the line it follows, so a CRLF file stays CRLF.
        const std::string_view eol = line.eol.empty() ? std::string_view("\n") : line.eol;
        // Kept once: dropped when the key goes, or when the line was already added after the
        // header's PublicKey line. The whole text must match, so a line naming another file stays.
        if (inHeader && trimmedBlanks(line.body) == header) {
          if (psk.empty() || headerSaid) return;
          headerSaid = true;
        }
        if (inPeer && isKeyLine(bare, "PresharedKey")) {
          if (psk.empty() || written) return;
          // The name keeps its case and indent; whatever followed the old value goes. Further
          // PresharedKey lines in this section are dropped, since `written` is then set.
          out.append(line.body.substr(0, line.body.find('='))).append("= ").append(psk);
          out.append(line.eol);
          written = true;
          return;
        }
        out.append(line.body).append(line.eol);
        if (psk.empty()) return;
        if (inHeader && !headerSaid && line.body.starts_with("# PublicKey = ")) {
          out.append(header).append(eol);
          headerSaid = true;
        }
        if (inPeer && !had && !written && isKeyLine(bare, "PublicKey")) {
          // When PublicKey is the file's last line and has no newline, one is put between the two
          // lines and none after the new one, so the file still ends without a newline.
          if (line.eol.empty()) out.append(eol);
          out.append("PresharedKey = ").append(psk).append(line.eol.empty() ? "" : eol);
          written = true;
        }
      });
  // Taking a key out needs no [Peer] at all; only a key that found no place is an error.
  if (!psk.empty() && !written) return std::unexpected(Error{"no PublicKey line in [Peer]"});
  return out;
}

Result<SecretText> withNewKey(std::string_view text, std::string_view priv, std::string_view pub) {
  auto found = privateKeyLine(text);
  if (!found) return std::unexpected(found.error());
  size_t end = lineEnd(text, *found);
  std::string_view line = text.substr(*found, end - *found);
  size_t header = std::min(firstSection(text), *found);
  SecretText out(text.size() + priv.size() + 4 * pub.size());
  appendHeader(out, text.substr(0, header), oldPublicKey(line), pub);
  out.append(text.substr(header, *found - header));
  out.append(line.substr(0, line.find('=')));
  out.append("= ");
  out.append(priv);
  // `line` stops before the newline, so its CR was cut off with the old value and is put back; the
  // newline itself comes with text.substr(end).
  if (line.ends_with('\r')) out.append("\r");
  out.append(text.substr(end));
  return out;
}

Result<SecretText> withPeerAllowedIPs(std::string_view text, std::string_view value) {
  auto found = peerAllowedIPsLine(text);
  if (!found) return std::unexpected(found.error());
  const size_t end = lineEnd(text, *found);
  const std::string_view line = text.substr(*found, end - *found);
  SecretText out(text.size() + value.size() + 4);
  out.append(text.substr(0, *found));
  out.append(line.substr(0, line.find('=')));
  out.append("= ");
  out.append(value);
  // The CR went with the old value, as in withNewKey, and is put back here.
  if (line.ends_with('\r')) out.append("\r");
  out.append(text.substr(end));
  return out;
}

}  // namespace tunrig
