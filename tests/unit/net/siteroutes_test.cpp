// The networks behind a node: the one form a route takes, and what it may not overlap.
#include "net/siteroutes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tunrig {
namespace {

// Checks the rules for a route: parseRoute judges its form, routeClash compares it with the node
// network, the hub's address and the routes of other nodes, and ownRouteClash compares one node's
// routes with each other. Refusals are compared by their full message, so the tests fix the
// wording along with the verdict. net builds the networks for the clash tests and uses the parse
// result unchecked, so its argument has to be well formed.
IpNetwork net(std::string_view text) {
  return *parseNetwork(text);
}

TEST(SiteRoutes, TheFormIsACanonicalIPv4NetworkFrom8To32) {
  const struct {
    const char* text;
    const char* error;  // empty: taken
  } cases[] = {
      {"192.168.10.0/24", ""},
      {"10.0.0.0/8", ""},
      {"192.168.10.5/32", ""},
      {"192.168.10.1/24", "route 192.168.10.1/24: host bits set; the network is 192.168.10.0/24"},
      {"0.0.0.0/0", "route 0.0.0.0/0: prefix below /8"},
      {"10.0.0.0/7", "route 10.0.0.0/7: prefix below /8"},
      {"192.168.10.5", "route \"192.168.10.5\": not an IPv4 network (192.168.10.0/24)"},
      {"192.168.010.0/24", "route \"192.168.010.0/24\": not an IPv4 network (192.168.10.0/24)"},
      {"192.168.10.0/024", "route \"192.168.10.0/024\": not an IPv4 network (192.168.10.0/24)"},
      {"192.168.10.0/33", "route \"192.168.10.0/33\": not an IPv4 network (192.168.10.0/24)"},
      {"fd00::/64", "route \"fd00::/64\": not an IPv4 network (192.168.10.0/24)"},
      {" 192.168.10.0/24", "route \" 192.168.10.0/24\": not an IPv4 network (192.168.10.0/24)"},
      {"", "route \"\": not an IPv4 network (192.168.10.0/24)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto route = parseRoute(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(route.has_value()) << route.error().message;
      // An accepted text comes back unchanged, which holds only if nothing was normalised.
      EXPECT_EQ(formatNetwork(*route), c.text);
    } else {
      ASSERT_FALSE(route.has_value());
      EXPECT_EQ(route.error().message, c.error);
    }
  }
}

TEST(SiteRoutes, OverlapsAreNamed) {
  const NodeNetwork network{0x0a080000, 24};  // 10.8.0.0/24
  const std::vector<RouteHolder> others = {
      {"site1", "d/site1_wg0.conf:2", net("192.168.10.0/24")},
      {"site2", "d/site2_wg0.conf:2", net("172.16.5.7/32")},
  };
  const struct {
    const char* route;
    const char* hubHost;
    // nullopt when nothing clashes; text is then not compared.
    std::optional<RouteClashWith> with;
    const char* text;
  } cases[] = {
      {"192.168.20.0/24", "203.0.113.7", std::nullopt, ""},
      {"10.8.0.0/16", "hub.example", RouteClashWith::NodeNetwork,
       "route 10.8.0.0/16 overlaps the node network 10.8.0.0/24"},
      {"10.8.0.5/32", "hub.example", RouteClashWith::NodeNetwork,
       "route 10.8.0.5/32 overlaps the node network 10.8.0.0/24"},
      {"10.0.0.0/8", "hub.example", RouteClashWith::NodeNetwork,
       "route 10.0.0.0/8 overlaps the node network 10.8.0.0/24"},
      {"203.0.113.0/24", "203.0.113.7", RouteClashWith::HubHost,
       "route 203.0.113.0/24 holds the hub's address 203.0.113.7: the tunnel's own packets would "
       "be routed into it"},
      {"203.0.113.7/32", "203.0.113.7", RouteClashWith::HubHost,
       "route 203.0.113.7/32 holds the hub's address 203.0.113.7: the tunnel's own packets would "
       "be routed into it"},
      // A host name is not resolved: only an address is known to be the hub.
      {"203.0.113.0/24", "hub.example", std::nullopt, ""},
      {"192.168.10.0/24", "hub.example", RouteClashWith::OtherNode,
       "route 192.168.10.0/24 overlaps 192.168.10.0/24 of site1 (d/site1_wg0.conf:2)"},
      {"192.168.10.128/25", "hub.example", RouteClashWith::OtherNode,
       "route 192.168.10.128/25 overlaps 192.168.10.0/24 of site1 (d/site1_wg0.conf:2)"},
      {"192.168.0.0/16", "hub.example", RouteClashWith::OtherNode,
       "route 192.168.0.0/16 overlaps 192.168.10.0/24 of site1 (d/site1_wg0.conf:2)"},
      {"172.16.5.7/32", "hub.example", RouteClashWith::OtherNode,
       "route 172.16.5.7/32 overlaps 172.16.5.7/32 of site2 (d/site2_wg0.conf:2)"},
      {"172.16.5.6/32", "hub.example", std::nullopt, ""},
      {"172.16.5.0/24", "hub.example", RouteClashWith::OtherNode,
       "route 172.16.5.0/24 overlaps 172.16.5.7/32 of site2 (d/site2_wg0.conf:2)"},
      {"192.168.11.0/24", "hub.example", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto clash = routeClash(net(c.route), network, c.hubHost, others);
    // Past this line both have a value or neither has, so the dereferences below are valid.
    ASSERT_EQ(clash.has_value(), c.with.has_value());
    if (!clash) continue;
    EXPECT_EQ(clash->with, *c.with);
    EXPECT_EQ(clash->text, c.text);
  }
}

TEST(SiteRoutes, OneNodesRoutesInOrderAndApart) {
  std::vector<IpNetwork> routes = {net("192.168.20.0/24"), net("10.9.0.0/16"),
                                   net("192.168.20.0/24"), net("10.9.0.0/24")};
  EXPECT_EQ(ownRouteClash(routes), "route 192.168.20.0/24 overlaps 192.168.20.0/24, also given");
  // Sorting also drops repeats, here from four routes to three, so a route given twice is found
  // only if ownRouteClash runs before it. At the same address the shorter prefix comes first.
  sortRoutes(routes);
  EXPECT_EQ(routesText(routes), "10.9.0.0/16, 10.9.0.0/24, 192.168.20.0/24");
  EXPECT_EQ(ownRouteClash(routes), "route 10.9.0.0/24 overlaps 10.9.0.0/16, also given");
  const std::vector<IpNetwork> apart = {net("10.9.0.0/24"), net("10.9.1.0/24")};
  EXPECT_EQ(ownRouteClash(apart), std::nullopt);
}

}  // namespace
}  // namespace tunrig
