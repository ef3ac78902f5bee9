// The hub every node talks to, and the one text of the [Peer] block the hub needs for a node:
// the node file's header shows it as comments, orvo-peer prints it, and orvo-sync writes it
// into the hub's own file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "build_config.h"

namespace tunrig {

// Fixed when the program is built; tests hand in their own.
struct HubSettings {
  std::string_view orvoPublicKey = build::kOrvoPublicKey;
  std::string_view orvoHost = build::kOrvoHost;
  int port = 51820;
  int keepalive = 25;
  // The network of the nodes and the hub's own address in it, kept for the hub.
  std::string_view network = "10.8.0.0/24";
  std::string_view hubAddress = "10.8.0.1";
  // Where the hub keeps its configuration.
  std::string_view hubFilePath = "/etc/wireguard/wg0.conf";
};

// "[Peer]", "PublicKey = <pub>" and "AllowedIPs = <ip>/32", without line feeds. The values are
// inserted as given: the caller has checked them.
std::array<std::string, 3> hubPeerLines(std::string_view pub, std::string_view ip);

}  // namespace tunrig
