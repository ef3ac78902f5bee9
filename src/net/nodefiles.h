// The files of one node in an output directory, found by its name: the configuration files
// "<host>_<iface>.conf", one per interface, and the host's two key files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tunrig {

// The interfaces of the host's configuration files in `dir` (a name "<host>_<iface>.conf" whose
// interface is a name wg-quick takes), in byte order. Errors: those of opening and listing `dir`.
Result<std::vector<std::string>> nodeInterfaces(const std::string& dir, std::string_view host);

// Which of the host's configuration files a command works on.
struct NodeFileChoice {
  std::string iface;                    // empty when refused
  std::vector<std::string> interfaces;  // all of them
  std::string refusal;                  // why none was chosen
  int status = 0;                       // 1: none there; 2: the command line must choose
};

// `wanted` (the --interface given) or the host's one file: "no configuration file of n2 in
// wireguard_configs" and "no wireguard_configs/n2_wg1.conf" are status 1; "n2 has configuration
// files for several interfaces: wg0, wg1; choose one with --interface" is status 2.
NodeFileChoice chooseNodeFile(const std::string& dir, std::string_view host,
                              const std::vector<std::string>& interfaces,
                              std::optional<std::string_view> wanted);

}  // namespace tunrig
