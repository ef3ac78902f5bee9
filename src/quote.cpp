#include "quote.h"

#include <utf8proc.h>

#include <cstdint>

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

}  // namespace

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
