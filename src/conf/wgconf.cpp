/*
 * Cuts configuration text into lines and tells a visitor what each one is, first by wg-quick's
 * rules and then by wg's. A line loses its byte-order mark, what follows a NUL and its comment, in
 * that order; then takenByWgQuick may claim it, and readWgLine gets only what is left. Two flags
 * carry over between lines: whether wg-quick is inside [Interface], and whether wg has opened a
 * section. The two programs can disagree on where [Interface] begins, so the first flag is kept
 * apart from the sections reported.
 */
#include "conf/wgconf.h"

#include <array>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "base/text.h"

namespace tunrig {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct KnownKey {
  ConfKey key;
  std::string_view name;
};

constexpr std::array<KnownKey, 17> kKeys = {{
    {ConfKey::PrivateKey, "PrivateKey"},
    {ConfKey::ListenPort, "ListenPort"},
    {ConfKey::FwMark, "FwMark"},
    {ConfKey::PublicKey, "PublicKey"},
    {ConfKey::PresharedKey, "PresharedKey"},
    {ConfKey::AllowedIPs, "AllowedIPs"},
    {ConfKey::Endpoint, "Endpoint"},
    {ConfKey::PersistentKeepalive, "PersistentKeepalive"},
    {ConfKey::Address, "Address"},
    {ConfKey::MTU, "MTU"},
    {ConfKey::DNS, "DNS"},
    {ConfKey::Table, "Table"},
    {ConfKey::PreUp, "PreUp"},
    {ConfKey::PreDown, "PreDown"},
    {ConfKey::PostUp, "PostUp"},
    {ConfKey::PostDown, "PostDown"},
    {ConfKey::SaveConfig, "SaveConfig"},
}};

// A blank (base/text.h) is what both wg (char_is_space) and wg-quick ([[:space:]] with LC_ALL=C)
// call space.

bool isAllBlank(std::string_view s) {
  for (char c : s) {
    if (!isBlank(c)) return false;
  }
  return true;
}

bool hasBlank(std::string_view s) {
  for (char c : s) {
    if (isBlank(c)) return true;
  }
  return false;
}

// `s` with every blank deleted equals `word` without regard to case (wg's strcasecmp after its
// blank removal).
bool equalsNoCaseNoBlanks(std::string_view s, std::string_view word) {
  // w counts the characters of word matched so far, so its bounds test must come before word[w] is
  // read. "[ pe er ]" matches "[Peer]" with w ending at 6; "[Pee" ends at 4 and fails the last
  // test.
  size_t w = 0;
  for (char c : s) {
    if (isBlank(c)) continue;
    if (w == word.size() || asciiLower(c) != asciiLower(word[w])) return false;
    ++w;
  }
  return w == word.size();
}

// Blanks inside the name count here, unlike in wgKeyOf: "M TU" is Unknown to wg-quick but MTU to
// wg, which is one way a wg-quick key ends up in an entry with byWgQuick false.
ConfKey wgQuickKeyOf(std::string_view name) {
  for (const KnownKey& k : kKeys) {
    if (isWgQuickKey(k.key) && equalsNoCase(name, k.name)) return k.key;
  }
  return ConfKey::Unknown;
}

ConfKey wgKeyOf(std::string_view name) {
  for (const KnownKey& k : kKeys) {
    if (equalsNoCaseNoBlanks(name, k.name)) return k.key;
  }
  return ConfKey::Unknown;
}

}  // namespace

std::string_view keyName(ConfKey key) {
  for (const KnownKey& k : kKeys) {
    if (k.key == key) return k.name;
  }
  return {};
}

// Rests on the order of ConfKey: a key of wg's own must be declared before Address, a key of
// wg-quick's after it.
bool isWgQuickKey(ConfKey key) {
  return key >= ConfKey::Address;
}

namespace {

// Reads the text one line at a time and tells the visitor what each line is.
class ConfReader {
 public:
  ConfReader(std::string_view text, ConfVisitor& visitor) : text_(text), visitor_(visitor) {}

  int run() {
    size_t start = 0;
    while (start < text_.size()) {
      size_t end = text_.find('\n', start);
      // A last line without a line feed ends where the text ends; start then becomes size + 1 and
      // the loop stops. "a\nb" gives 2 lines, and so does "a\nb\n".
      if (end == std::string_view::npos) end = text_.size();
      readLine(text_.substr(start, end - start), ++lineCount_);
      start = end + 1;
    }
    return lineCount_;
  }

 private:
  void readLine(std::string_view line, int lineNo) {
    if (lineNo == 1 && line.starts_with(kByteOrderMark)) {
      line.remove_prefix(kByteOrderMark.size());
      refuse(LineFault::ByteOrderMark, line, lineNo);
    }
    // Comes before the search for "#", so a "#" after the NUL starts no comment. Neither fault
    // ends the reading: one line can give a refusal and then an entry.
    if (size_t nul = line.find('\0'); nul != std::string_view::npos) {
      line = line.substr(0, nul);
      refuse(LineFault::NulByte, line, lineNo);
    }
    const size_t hash = line.find('#');
    const std::string_view content = line.substr(0, hash);
    if (isAllBlank(content)) {
      if (hash != std::string_view::npos && !sawSection_) {
        visitor_.headerComment({line.substr(hash + 1), lineNo});
      }
      return;
    }
    const size_t eq = content.find('=');
    if (takenByWgQuick(content, eq, lineNo)) return;
    readWgLine(content, eq, lineNo);
  }

  // wg-quick's reading: true when the line is one of the keys it takes out.
  bool takenByWgQuick(std::string_view content, size_t eq, int lineNo) {
    const std::string_view key = trimBlanks(content.substr(0, eq));
    // A line that starts with "[" changes the flag even when wg opens no section for it: after a
    // stray "[x" wg-quick has left [Interface] while wg is still in it.
    if (key.starts_with('[')) wgQuickInterface_ = equalsNoCase(key, "[Interface]");
    if (!wgQuickInterface_) return false;
    const ConfKey k = wgQuickKeyOf(key);
    if (k == ConfKey::Unknown) return false;
    const std::string_view value =
        eq == std::string_view::npos ? key : trimBlanks(content.substr(eq + 1));
    visitor_.entry({k, true, eq != std::string_view::npos, key, value, lineNo});
    return true;
  }

  // wg setconf's reading of a line wg-quick hands on.
  void readWgLine(std::string_view content, size_t eq, int lineNo) {
    const std::string_view trimmed = trimBlanks(content);
    if (equalsNoCaseNoBlanks(content, "[Interface]")) {
      openSection(SectionKind::Interface, trimmed, lineNo);
    } else if (equalsNoCaseNoBlanks(content, "[Peer]")) {
      openSection(SectionKind::Peer, trimmed, lineNo);
    } else if (eq == std::string_view::npos) {
      // "[Foo]" opens a section before it is refused, so the entries below it are not put down to
      // the section above. "[Foo" opens none and is refused for having no "=".
      if (trimmed.starts_with('[') && trimmed.ends_with(']')) {
        openSection(SectionKind::Other, trimmed, lineNo);
        refuse(LineFault::UnknownSection, trimmed, lineNo);
      } else {
        refuse(LineFault::NoEquals, trimmed, lineNo);
      }
    } else {
      const std::string_view name = trimBlanks(content.substr(0, eq));
      addWgEntry(wgKeyOf(name), name, trimBlanks(content.substr(eq + 1)), lineNo);
    }
  }

  void addWgEntry(ConfKey key, std::string_view name, std::string_view rawValue, int lineNo) {
    if (!hasBlank(rawValue)) return visitor_.entry({key, false, true, name, rawValue, lineNo});
    // Blanks inside: the value wg reads is a copy without them, kept in the wiped buffer.
    joined_.clear();
    size_t from = 0;
    // Runs one step past the last character so that the piece after the last blank is added too;
    // the size test comes first to keep rawValue[i] in range. "a, b" is joined from "a," and "b".
    for (size_t i = 0; i <= rawValue.size(); ++i) {
      if (i == rawValue.size() || isBlank(rawValue[i])) {
        joined_.append(rawValue.substr(from, i - from));
        from = i + 1;
      }
    }
    visitor_.entry({key, false, true, name, joined_.view(), lineNo});
  }

  void openSection(SectionKind kind, std::string_view header, int lineNo) {
    sawSection_ = true;
    ConfSection s;
    s.kind = kind;
    s.header = header;
    s.line = lineNo;
    s.wgQuickInterface = kind == SectionKind::Interface && equalsNoCase(header, "[Interface]");
    visitor_.section(s);
  }

  void refuse(LineFault fault, std::string_view text, int lineNo) {
    visitor_.refused({fault, trimBlanks(text), lineNo});
  }

  std::string_view text_;
  ConfVisitor& visitor_;
  SecretText joined_;  // the value of the current entry, with blanks deleted from inside it
  int lineCount_ = 0;
  bool wgQuickInterface_ = false;
  bool sawSection_ = false;
};

}  // namespace

int readConf(std::string_view text, ConfVisitor& visitor) {
  return ConfReader(text, visitor).run();
}

size_t countPeerLines(std::string_view text, size_t enough) {
  size_t count = 0;
  size_t start = 0;
  while (start < text.size() && count < enough) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The length 2 is given because the second character is a NUL, at which a plain literal would
    // end.
    line = line.substr(0, line.find_first_of(std::string_view("#\0", 2)));
    if (line.find('[') != std::string_view::npos && equalsNoCaseNoBlanks(line, "[Peer]")) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace tunrig
