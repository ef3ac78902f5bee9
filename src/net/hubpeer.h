// The one text of the [Peer] block the hub needs for a node:
// the node file's header shows it as comments, orvo-peer prints it, and orvo-sync writes it
// into the hub's own file.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/hubsettings.h"

namespace tunrig {

// "[Peer]", "PublicKey = <pub>" and "AllowedIPs = <ip>/32", without line feeds; a site's routes,
// when given ("192.168.10.0/24, 192.168.20.0/24"), after its /32. The values are inserted as
// given: the caller has checked them.
std::array<std::string, 3> hubPeerLines(std::string_view pub, std::string_view ip,
                                        std::string_view routes = {});

}  // namespace tunrig
