#include "base/quote.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace tunrig {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// `digits` lowercase hexadecimal digits of `value` after a backslash and `letter`.
void appendEscape(std::string& out, char letter, std::uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(letter);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

bool isPrintable(utf8proc_int32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// The named escapes of the C family for the control characters that have one.
char namedEscape(utf8proc_int32_t cp) {
  switch (cp) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// Bytes 0x20 to 0x7E: what nearly every value is made of, checked 8 or 16 at a time.
using Bytes16 = signed char __attribute__((vector_size(16)));

bool allPlainAscii16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  // Bytes from 0x80 up are negative as signed chars, so they count as below the blank too.
  Bytes16 bad = (v < 0x20) | (v == 0x7F);
  std::uint64_t halves[2];
  std::memcpy(halves, &bad, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

bool allPlainAscii8(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // A high bit in some byte, some byte below 0x20, some byte equal to 0x7F; each of the two
  // borrow tests is exact for the word as a whole.
  std::uint64_t belowBlank = (w - kOnes * 0x20) & ~w;
  std::uint64_t del = ((w ^ (kOnes * 0x7F)) - kOnes) & ~(w ^ (kOnes * 0x7F));
  return ((w | belowBlank | del) & kHighs) == 0;
}

// All of `s` is plain ASCII. Longer texts are covered by blocks, the last one overlapping the
// one before it rather than leaving a tail.
bool allPlainAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  if (n >= 16) {
    for (size_t at = 0; at + 16 <= n; at += 16) {
      if (!allPlainAscii16(p + at)) return false;
    }
    return n % 16 == 0 || allPlainAscii16(p + n - 16);
  }
  if (n >= 8) return allPlainAscii8(p) && allPlainAscii8(p + n - 8);
  for (char c : s) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The slow way, one character at a time, for text that holds more than plain ASCII.
bool showableByCharacter(std::string_view s) {
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.front());
    if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      s.remove_prefix(1);
      continue;
    }
    if (c < 0x80) return false;
    size_t length = multiByteLength(s);
    if (length == 0 || isC1Control(s) || isLayoutControl(s)) return false;
    s.remove_prefix(length);
  }
  return true;
}

}  // namespace

size_t multiByteLength(std::string_view s) {
  auto at = [s](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  unsigned lead = at(0), second = at(1);
  // The range the second byte must lie in narrows for the leads that would otherwise allow an
  // overlong form, a surrogate or a value past U+10FFFF.
  unsigned low = 0x80, high = 0xBF;
  size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(at(i)))) return 0;
  }
  return length;
}

bool isC1Control(std::string_view s) {
  return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xC2 &&
         static_cast<unsigned char>(s[1]) < 0xA0;
}

bool isLayoutControl(std::string_view s) {
  if (s.size() < 3 || static_cast<unsigned char>(s[0]) != 0xE2) return false;
  auto second = static_cast<unsigned char>(s[1]), third = static_cast<unsigned char>(s[2]);
  // U+2028 to U+202E are E2 80 A8 to E2 80 AE; U+2066 to U+2069 are E2 81 A6 to E2 81 A9.
  return (second == 0x80 && third >= 0xA8 && third <= 0xAE) ||
         (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

bool isShowable(std::string_view s) {
  return allPlainAscii(s) || showableByCharacter(s);
}

std::string showValue(std::string_view s) {
  return isShowable(s) ? std::string(s) : quoteValue(s);
}

std::string_view showValue(std::string_view s, std::string& scratch) {
  if (isShowable(s)) return s;
  scratch = quoteValue(s);
  return scratch;
}

namespace {

// The code point the short JSON escape `\<letter>` stands for; 0 when it is not one of them.
std::uint32_t shortJsonEscape(char letter) {
  switch (letter) {
    case 'b':
      return '\b';
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'f':
      return '\f';
    case 'r':
      return '\r';
    default:
      return 0;
  }
}

// The code point of the well-formed sequence of `length` bytes at the front of `s`.
std::uint32_t codePointOf(std::string_view s, size_t length) {
  auto byte = [s](size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
  };
  std::uint32_t cp = byte(0) & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

}  // namespace

std::string escapeJsonControls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t at = 0; at < json.size();) {
    auto c = static_cast<unsigned char>(json[at]);
    std::string_view rest = json.substr(at);
    size_t length = c >= 0x80 ? multiByteLength(rest) : 1;
    if (c == '\\' && rest.size() >= 2) {
      // An escape is copied whole, so a backslash it holds is never taken for the next one's.
      if (std::uint32_t cp = shortJsonEscape(rest[1])) {
        appendEscape(out, 'u', cp, 4);
      } else {
        out.append(rest.substr(0, 2));
      }
      at += 2;
    } else if (c == 0x7F || (length > 1 && (isC1Control(rest) || isLayoutControl(rest)))) {
      appendEscape(out, 'u', c == 0x7F ? 0x7Fu : codePointOf(rest, length), 4);
      at += length;
    } else {
      out.append(rest.substr(0, length == 0 ? 1 : length));
      at += length == 0 ? 1 : length;
    }
  }
  return out;
}

std::string quoteValue(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.front());
    utf8proc_int32_t cp = c;
    size_t len = 1;
    if (c >= 0x80) {
      auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                static_cast<utf8proc_ssize_t>(s.size()), &cp);
      if (n <= 0) {
        // Not the start of a valid sequence (stray continuation byte, truncated or overlong
        // form, encoded surrogate, beyond U+10FFFF): that one byte is shown, and the next
        // byte is looked at afresh.
        appendEscape(out, 'x', c, 2);
        s.remove_prefix(1);
        continue;
      }
      len = static_cast<size_t>(n);
    }
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (isPrintable(cp)) {
      out.append(s.substr(0, len));
    } else if (char e = namedEscape(cp)) {
      out.push_back('\\');
      out.push_back(e);
    } else if (cp < 0x20 || cp == 0x7F) {
      appendEscape(out, 'x', static_cast<std::uint32_t>(cp), 2);
    } else if (cp < 0x10000) {
      appendEscape(out, 'u', static_cast<std::uint32_t>(cp), 4);
    } else {
      appendEscape(out, 'U', static_cast<std::uint32_t>(cp), 8);
    }
    s.remove_prefix(len);
  }
  out.push_back('"');
  return out;
}

}  // namespace tunrig
