// A node file made for the built-in hub with a fresh key, for tests that need node files with
// chosen addresses.
#pragma once

#include <string>

#include "base/keys.h"
#include "build_config.h"

namespace tunrig::test {

// `address` is the Address line's value, as written ("10.8.0.7/24"); `network` the hub peer's
// AllowedIPs.
inline std::string nodeFileWith(const std::string& address,
                                const std::string& network = "10.8.0.0/24") {
  auto keys = generateKeys();
  return "[Interface]\nAddress = " + address + "\nPrivateKey = " + std::string(keys->priv.view()) +
         "\n\n[Peer]\nPublicKey = " + std::string(build::kOrvoPublicKey) +
         "\nAllowedIPs = " + network + "\nEndpoint = " + std::string(build::kOrvoHost) +
         ":51820\nPersistentKeepalive = 25\n";
}

}  // namespace tunrig::test
