// The networks behind a node (a site): their one form, their order, and what each must not
// overlap. A route is an IPv4 network in its canonical text, /8 to /32, no host bits set; it may
// not overlap the node network, another node's route, or hold the hub's built-in host where that
// is an address: the tunnel's own packets to the hub would be routed into the tunnel.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/netaddr.h"
#include "base/nodenetwork.h"

namespace tunrig {

// The route `text` names, exactly as formatNetwork writes it. Errors:
// "route "x": not an IPv4 network (192.168.10.0/24)", "route 10.0.0.0/7: prefix below /8",
// "route 192.168.10.1/24: host bits set; the network is 192.168.10.0/24".
Result<IpNetwork> parseRoute(std::string_view text);

// Routes in address order, a shorter prefix first at the same address, each once.
void sortRoutes(std::vector<IpNetwork>& routes);
// "192.168.10.0/24, 192.168.20.0/24"
std::string routesText(std::span<const IpNetwork> routes);

// A route another node's file holds.
struct RouteHolder {
  std::string node;   // "site1"
  std::string place;  // "<path>:<line>", the line of its routes
  IpNetwork route;
};

// What a route overlaps; which decides the status of a refusal.
enum class RouteClashWith { NodeNetwork, HubHost, OtherNode };

struct RouteClash {
  RouteClashWith with;
  std::string text;
};

// The first thing `route` must not overlap, in that order: the node network ("route
// 10.0.0.0/8 overlaps the node network 10.8.0.0/24"), the hub's host where `hubHost` is an IPv4
// address ("route 203.0.113.0/24 holds the hub's address 203.0.113.7: the tunnel's own packets
// would be routed into it"), another node's route ("route 192.168.10.0/25 overlaps
// 192.168.10.0/24 of site1 (<place>)").
std::optional<RouteClash> routeClash(const IpNetwork& route, const NodeNetwork& network,
                                     std::string_view hubHost, std::span<const RouteHolder> others);

// Two routes of one node that overlap: "route 192.168.10.0/25 overlaps 192.168.10.0/24, also
// given"; nothing when they do not.
std::optional<std::string> ownRouteClash(std::span<const IpNetwork> routes);

}  // namespace tunrig
