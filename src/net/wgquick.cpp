#include "net/wgquick.h"

#include <algorithm>

#include "base/shellword.h"
#include "base/text.h"

namespace tunrig {

std::string_view interfaceOfHubFile(std::string_view hubPath) {
  std::string_view base = fileNameOf(hubPath);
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
