/*
 * Trims, lower-cases, measures and compares text, and takes paths apart or joins them by their
 * characters alone, never asking the file system. trimSpace settles the common case itself and
 * hands the rest to trimEnds, which peels one character at a time with spaceAtFront and
 * spaceAtBack. toLower and displayWidth walk the text with utf8proc_iterate and move on by a
 * single byte where it cannot decode. joinPath leaves all tidying to cleanPath. Returned views
 * point into the caller's bytes, which must outlive them.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>

namespace tunrig {

namespace {

bool isAsciiSpace(unsigned char c) {
  return isBlank(static_cast<char>(c));
}

bool isUnicodeSpace(utf8proc_int32_t cp) {
  if (cp < 0x80) return isAsciiSpace(static_cast<unsigned char>(cp));
  // Named on its own because its Unicode category is control, not separator, so the switch below
  // would miss it.
  if (cp == 0x85) return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Length of the white-space character that starts `s`, or 0.
size_t spaceAtFront(std::string_view s) {
  // Reads a byte at once, so `s` must not be empty; trimEnds tests that before each call.
  auto c = static_cast<unsigned char>(s.front());
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  utf8proc_int32_t cp;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                            static_cast<utf8proc_ssize_t>(s.size()), &cp);
  // A decoding error gives a negative n: broken bytes count as visible and stop the trimming.
  return n > 0 && isUnicodeSpace(cp) ? static_cast<size_t>(n) : 0;
}

// Length of the white-space character that ends `s`, or 0.
size_t spaceAtBack(std::string_view s) {
  auto c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  // A multibyte character is at most 4 bytes: find its lead byte.
  size_t start = s.size() - 1;
  // Steps back over continuation bytes (10xxxxxx). For "a" and U+00A0, the bytes 61 C2 A0, it
  // begins at A0 and stops at C2.
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::string_view tail = s.substr(start);
  size_t n = spaceAtFront(tail);
  // The character must fill the whole tail. A blank and then a stray 0x80 make a tail of two bytes
  // with a white space of one at its front: the answer is 0, and the blank stays.
  return n == tail.size() ? n : 0;
}

bool isPlainAscii(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x80 && !isAsciiSpace(u);
}

// Kept out of line so that trimSpace's common case stays a few instructions with no frame.
[[gnu::noinline]] std::string_view trimEnds(std::string_view s) {
  while (!s.empty()) {
    size_t n = spaceAtFront(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = spaceAtBack(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  // Most texts begin and end with a visible ASCII character, which no decoding can make white
  // space: then there is nothing to remove.
  if (s.empty() || (isPlainAscii(s.front()) && isPlainAscii(s.back()))) return s;
  return trimEnds(s);
}

std::string toLower(std::string_view s) {
  std::string out;
  // Only an estimate: a lower-case form can be shorter or longer in UTF-8 than its capital, as the
  // three-byte Kelvin sign becomes a one-byte "k".
  out.reserve(s.size());
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      s.remove_prefix(1);
      continue;
    }
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &cp);
    if (n <= 0) {
      out.push_back(static_cast<char>(c));
      s.remove_prefix(1);
      continue;
    }
    utf8proc_uint8_t encoded[4];
    auto len = utf8proc_encode_char(utf8proc_tolower(cp), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(len));
    s.remove_prefix(static_cast<size_t>(n));
  }
  return out;
}

size_t displayWidth(std::string_view s) {
  size_t width = 0;
  while (!s.empty()) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &cp);
    if (n <= 0) {
      ++width;
      s.remove_prefix(1);
      continue;
    }
    int w = utf8proc_charwidth(cp);
    width += w > 0 ? static_cast<size_t>(w) : 0;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return width;
}

bool endsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  // The sizes are compared first, since the subtraction would wrap around for a suffix longer than
  // `s`.
  return s.size() >= suffix.size() && equalsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool allDigits(std::string_view s) {
  // Says nothing of the length: a text that passes may still overflow the number it is converted
  // to.
  return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

std::string_view trimBlanks(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  // For a text of blanks alone the first loop brings begin up to end, the second does not run, and
  // the view is empty.
  return s.substr(begin, end - begin);
}

std::string lineRef(int line) {
  return "line " + std::to_string(line);
}

// Builds the result element by element and cuts it back at "..". "a/../../b": "a" is added and
// removed, the second ".." finds nothing to remove and is kept, floor becomes 2, and "b" makes
// "../b".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Where ".." may no longer remove an element: after the root, or after leading ".."s.
  size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        // The first element has no "/" of its own before it, so the cut is held at floor: "/a/.."
        // goes back to "/", not to an empty text.
        cut = (cut == std::string::npos || cut < floor) ? floor : cut;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(elem);
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  // Without this an empty `dir` would put "/" in front and turn a relative name into a rooted
  // path.
  if (dir.empty()) return cleanPath(name);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).push_back('/');
  joined.append(name);
  return cleanPath(joined);
}

std::string_view fileNameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view directoryPart(std::string_view path) {
  // Keeps the "/", so this part followed by fileNameOf(path) is `path` again.
  return path.substr(0, path.size() - fileNameOf(path).size());
}

std::pair<std::string, std::string> splitPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? std::string("/") : std::string(path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

std::string octalMode(unsigned mode) {
  char text[8];
  // The mask drops the file type bits of a st_mode and leaves at most four digits: 0100640 gives
  // "0640", 04755 gives "4755".
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

}  // namespace tunrig
