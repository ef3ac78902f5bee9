// The hub every node talks to, as fixed when the program is built; tests hand in their own.
#pragma once

#include <string_view>

#include "build_config.h"

namespace tunrig {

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

}  // namespace tunrig
