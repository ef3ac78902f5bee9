// The hub's kernel routes for the sites: what `wg syncconf` does not do. wg-quick adds a route
// for each allowed network at `up` (`ip -4 route add CIDR dev wg0`, in the hub file's Table,
// none with Table = off); orvo-sync --apply adds the site routes the same way and takes away
// those no peer holds any more. It never replaces a route: one the hub already has some other
// way (its own LAN, say) stays, and is an error that names it. ip runs as wg does: a fixed
// path, no shell, an empty environment, a time limit.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/netaddr.h"

namespace tunrig {

// The routing table the hub file names, as wg-quick reads its [Interface]'s Table: unset or
// "auto" is the main table, "off" none, anything else that table, passed to ip as written.
struct RouteTable {
  bool off = false;
  std::string name;  // empty: the main table
};
RouteTable routeTableOf(std::string_view hubText);

// What `ip -4 route show match CIDR` says of a route: already routed through the interface (a
// route of it that holds the network, as wg-quick looks), routed some other way (the first such
// line but a default route), or neither.
enum class RouteHeld { No, ByInterface, OtherWay };
struct RouteLook {
  RouteHeld held = RouteHeld::No;
  std::string way;     // the line of the other way
  bool exact = false;  // the interface's route is the network itself
};
RouteLook lookAtRoutes(std::string_view shown, const IpNetwork& route, std::string_view iface);

// What the steps did: each line said, "wg0: route 192.168.10.0/24 added" / "removed", and each
// error, "wg0: route 192.168.10.0/24 not added: the hub routes it already: \"192.168.10.0/24 dev
// eth1 proto kernel scope link src 192.168.10.1\"".
struct RouteSteps {
  std::vector<std::string> done;
  std::vector<std::string> errors;
};

// Adds each of `wanted` the interface does not route yet, and removes each of `dropped` (the
// networks no peer holds any more) that is a route of the interface itself.
RouteSteps stepRoutes(const std::string& iface, const RouteTable& table,
                      std::span<const IpNetwork> wanted, std::span<const IpNetwork> dropped,
                      std::chrono::milliseconds limit);

}  // namespace tunrig
