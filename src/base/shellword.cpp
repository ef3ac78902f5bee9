#include "base/shellword.h"

#include <algorithm>

#include "base/quote.h"

namespace tunrig {

namespace {

// True for the bytes a shell takes literally in a word.
bool isShellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-+=.,/:@%").find(c) != std::string_view::npos;
}

// "\xNN": two hex digits always, so a digit after the byte is not read into it.
void appendHexEscape(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  out.append("\\x").push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

// Backslash escapes keep a line feed or a terminal's control byte off the line itself, and the
// bytes of a C1 control, of a bidirectional control or line separator, or of what is not UTF-8
// out of a terminal that reads UTF-8.
std::string shellWord(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), isShellSafe)) return std::string(word);
  std::string out = "$'";
  for (size_t at = 0; at < word.size();) {
    auto c = static_cast<unsigned char>(word[at]);
    if (c >= 0x80) {
      // A C1 control's first byte is escaped here, its second as the stray byte it then is.
      std::string_view rest = word.substr(at);
      size_t length = multiByteLength(rest);
      if (length == 0 || isC1Control(rest)) {
        appendHexEscape(out, c);
        ++at;
      } else if (isLayoutControl(rest)) {
        for (char byte : rest.substr(0, length))
          appendHexEscape(out, static_cast<unsigned char>(byte));
        at += length;
      } else {
        out.append(rest.substr(0, length));
        at += length;
      }
      continue;
    }
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      appendHexEscape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++at;
  }
  out.push_back('\'');
  return out;
}

}  // namespace tunrig
