/*
 * Finds the interfaces a host has configuration files for, then settles which one a command works
 * on. nodeInterfaces judges by file names alone and reads no file; its list goes to
 * chooseNodeFile, which answers with an interface or with a refusal and a status.
 */
#include "net/nodefiles.h"

#include <fcntl.h>

#include <algorithm>

#include "base/quote.h"
#include "base/text.h"
#include "net/nodeconf.h"
#include "net/wgquick.h"
#include "sys/fsys.h"

namespace tunrig {

Result<std::vector<std::string>> nodeInterfaces(const std::string& dir, std::string_view host) {
  auto handle = openDirectory(AT_FDCWD, dir, dir, true);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto listing = listDirectory(*handle, dir);
  if (!listing) return std::unexpected(std::move(listing.error()));
  // The "_" keeps host n2 from taking n20_wg0.conf.
  const std::string lead = std::string(host) + "_";
  std::vector<std::string> interfaces;
  for (const DirEntry& entry : *listing) {
    std::string_view name = entry.name;
    if (!name.starts_with(lead) || !name.ends_with(".conf")) continue;
    // The lead ends in "_", so it cannot overlap ".conf": n2_wg0.conf gives 11 - 3 - 5 = 3
    // characters, "wg0". For n2_.conf the name is empty and isInterfaceName decides.
    std::string_view iface = name.substr(lead.size(), name.size() - lead.size() - 5);
    if (isInterfaceName(iface)) interfaces.emplace_back(iface);
  }
  return interfaces;
}

NodeFileChoice chooseNodeFile(const std::string& dir, std::string_view host,
                              const std::vector<std::string>& interfaces,
                              std::optional<std::string_view> wanted) {
  // The full list goes into the answer first, so a refusal carries it too.
  NodeFileChoice choice{{}, interfaces, {}, 0};
  const std::string name(host);
  if (wanted) {
    // A given interface has to be in the list even when the host has just one file; it is not
    // replaced by that one.
    if (std::find(interfaces.begin(), interfaces.end(), *wanted) != interfaces.end()) {
      choice.iface = *wanted;
    } else {
      choice.refusal = "no " + showValue(joinPath(dir, configFileName(host, *wanted)));
      choice.status = 1;
    }
  } else if (interfaces.empty()) {
    choice.refusal = "no configuration file of " + name + " in " + showValue(dir) + " (" +
                     name + "_<interface>.conf)";
    choice.status = 1;
  } else if (interfaces.size() == 1) {
    choice.iface = interfaces.front();
  } else {
    std::string list;
    for (const std::string& iface : interfaces) list += (list.empty() ? "" : ", ") + iface;
    choice.refusal = name + " has configuration files for several interfaces: " + list +
                     "; choose one with --interface";
    choice.status = 2;
  }
  return choice;
}

}  // namespace tunrig
