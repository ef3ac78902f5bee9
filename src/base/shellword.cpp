#include "base/shellword.h"

#include <algorithm>

namespace tunrig {

namespace {

// True for the bytes a shell takes literally in a word.
bool isShellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-+=.,/:@%").find(c) != std::string_view::npos;
}

}  // namespace

// Backslash escapes keep a line feed or a terminal's control byte off the line itself.
std::string shellWord(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), isShellSafe)) return std::string(word);
  std::string out = "$'";
  for (unsigned char c : word) {
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      constexpr char kHex[] = "0123456789abcdef";
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace tunrig
