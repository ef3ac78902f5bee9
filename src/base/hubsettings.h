// The hub every node talks to, as fixed when the program is built; tests hand in their own.
#pragma once

#include <string_view>

#include "base/nodenetwork.h"
#include "build_config.h"

namespace tunrig {

struct HubSettings {
  std::string_view orvoPublicKey = build::kOrvoPublicKey;
  std::string_view orvoHost = build::kOrvoHost;
  int port = 51820;
  int keepalive = 25;
  // The network of the nodes; the hub's own address is its first host.
  NodeNetwork network = kBuiltInNetwork;
  // Where the hub keeps its configuration.
  std::string_view hubFilePath = "/etc/wireguard/wg0.conf";
};

}  // namespace tunrig
