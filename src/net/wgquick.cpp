#include "net/wgquick.h"

#include <algorithm>

namespace tunrig {

namespace {

// True for the bytes a shell takes literally in a word.
bool isShellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-+=.,/:@%").find(c) != std::string_view::npos;
}

// `word` as bash reads it back: as it is when every byte is safe, else in $'...' with
// backslash escapes, so that the line stays one line.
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

}  // namespace

std::string_view interfaceOfHubFile(std::string_view hubPath) {
  std::string_view base = hubPath.substr(hubPath.rfind('/') + 1);
  return base.ends_with(".conf") ? base.substr(0, base.size() - 5) : base;
}

bool isInterfaceName(std::string_view name) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_=+.-").find(c) != std::string_view::npos;
  };
  return !name.empty() && name.size() <= 15 && std::all_of(name.begin(), name.end(), allowed);
}

std::string syncConfCommand(std::string_view iface, std::string_view hubPath) {
  std::string file(hubPath);
  if (hubPath.find('/') == std::string_view::npos) file = "./" + file;
  return "wg syncconf " + shellWord(iface) + " <(wg-quick strip " + shellWord(file) + ")";
}

}  // namespace tunrig
