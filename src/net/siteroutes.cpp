/*
 * Turns a route's text into an IpNetwork, puts lists of routes in one order, and finds the first
 * overlap that bars a route. parseRoute is the gate: the overlap checks take networks already
 * parsed and test only where they lie. routeClash sets one route against the node network, the hub
 * and the other nodes, while ownRouteClash compares the routes of a single node with each other.
 * No state is kept between calls.
 */
#include "net/siteroutes.h"

#include <algorithm>

#include "base/quote.h"

namespace tunrig {

namespace {

constexpr int kShortestRoute = 8;

bool before(const IpNetwork& a, const IpNetwork& b) {
  const std::uint32_t x = ipv4Value(a.addr), y = ipv4Value(b.addr);
  return x != y ? x < y : a.prefix < b.prefix;
}

}  // namespace

Result<IpNetwork> parseRoute(std::string_view text) {
  std::optional<IpNetwork> net = parseNetwork(text);
  // The text must come back unchanged from formatNetwork, so a network has a single accepted
  // spelling; a text without '/' is refused even where parseNetwork takes it.
  if (!net || net->addr.v6 || text.find('/') == std::string_view::npos ||
      formatNetwork(*net) != text) {
    return std::unexpected(
        Error{"route " + quoteValue(text) + ": not an IPv4 network (192.168.10.0/24)"});
  }
  const std::string shown = formatNetwork(*net);
  if (net->prefix < kShortestRoute) {
    return std::unexpected(Error{"route " + shown + ": prefix below /8"});
  }
  if (hasHostBits(*net)) {
    return std::unexpected(Error{"route " + shown + ": host bits set; the network is " +
                                 formatNetwork(networkOf(*net))});
  }
  return *net;
}

void sortRoutes(std::vector<IpNetwork>& routes) {
  // std::unique drops only neighbours that are equal; sorting by address and then prefix brings
  // them together first.
  std::sort(routes.begin(), routes.end(), before);
  routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
}

std::string routesText(std::span<const IpNetwork> routes) {
  std::string text;
  for (const IpNetwork& r : routes) text.append(text.empty() ? "" : ", ").append(formatNetwork(r));
  return text;
}

std::optional<RouteClash> routeClash(const IpNetwork& route, const NodeNetwork& network,
                                     std::string_view hubHost,
                                     std::span<const RouteHolder> others) {
  const std::string shown = "route " + formatNetwork(route);
  if (overlaps(route, network.network())) {
    return RouteClash{RouteClashWith::NodeNetwork,
                      shown + " overlaps the node network " + formatNetwork(network.network())};
  }
  // A hub given by a host name does not parse as an address, and this check is then passed over.
  if (std::optional<IpAddress> hub = parseAddress(hubHost); hub && contains(route, *hub)) {
    return RouteClash{RouteClashWith::HubHost,
                      shown + " holds the hub's address " + formatAddress(*hub) +
                          ": the tunnel's own packets would be routed into it"};
  }
  for (const RouteHolder& other : others) {
    if (!overlaps(route, other.route)) continue;
    return RouteClash{RouteClashWith::OtherNode, shown + " overlaps " + formatNetwork(other.route) +
                                                     " of " + other.node + " (" + other.place +
                                                     ")"};
  }
  return std::nullopt;
}

std::optional<std::string> ownRouteClash(std::span<const IpNetwork> routes) {
  for (size_t i = 0; i < routes.size(); ++i) {
    // Each route is compared with those before it, so the message names the later one first. The
    // same route given twice overlaps itself and is a clash too, unless sortRoutes ran before.
    for (size_t j = 0; j < i; ++j) {
      if (overlaps(routes[i], routes[j])) {
        return "route " + formatNetwork(routes[i]) + " overlaps " + formatNetwork(routes[j]) +
               ", also given";
      }
    }
  }
  return std::nullopt;
}

}  // namespace tunrig
