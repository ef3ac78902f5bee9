// The hub's kernel routes for the sites: the Table as wg-quick reads it, and what ip's
// "route show match" lines say of a route.
#include "net/hubroutes.h"

#include <gtest/gtest.h>

#include <string>

namespace tunrig {
namespace {

// A Table key counts only under [Interface], so the one under [Peer] and the commented-out one
// change nothing. The last Table wins: off followed by 7 must give the name 7 with off cleared
// again. The key matches in any case, and spaces and a trailing # comment fall away, so "
// table=1234 # ours" gives 1234.
TEST(HubRoutes, TheTableAsWgQuickReadsIt) {
  const struct {
    const char* text;
    bool off;
    const char* name;
  } cases[] = {
      {"[Interface]\nAddress = 10.8.0.1/24\n", false, ""},
      {"[Interface]\nTable = auto\n", false, ""},
      {"[Interface]\nTable = off\n", true, ""},
      {"[Interface]\n  table=1234 # ours\n", false, "1234"},
      {"[Interface]\nTable = off\nTable = 7\n", false, "7"},
      {"[Interface]\n[Peer]\nTable = off\n", false, ""},
      {"# Table = off\n[Interface]\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RouteTable table = routeTableOf(c.text);
    EXPECT_EQ(table.off, c.off);
    EXPECT_EQ(table.name, c.name);
  }
}

// A default line alone leaves the route unheld. When several lines cover it, the narrowest
// decides: eth1's /16 gives way to wg0's /24. The device is compared as a whole word, since wg01
// must not pass for wg0.
TEST(HubRoutes, WhatIpShowsOfARoute) {
  const IpNetwork route = *parseNetwork("192.168.10.0/24");
  const IpNetwork host = *parseNetwork("192.168.10.5/32");
  const struct {
    const char* shown;
    const IpNetwork* route;
    RouteHeld held;
    bool exact;
    const char* way;
  } cases[] = {
      {"", &route, RouteHeld::No, false, ""},
      {"default via 198.18.0.254 dev eth0\n", &route, RouteHeld::No, false, ""},
      {"default via 198.18.0.254 dev eth0\n192.168.10.0/24 dev wg0 scope link\n", &route,
       RouteHeld::ByInterface, true, ""},
      {"192.168.0.0/16 dev wg0 scope link\n", &route, RouteHeld::ByInterface, false, ""},
      {"192.168.10.5 dev wg0 scope link\n", &host, RouteHeld::ByInterface, true, ""},
      {"192.168.10.0/24 dev wg01 scope link\n", &route, RouteHeld::OtherWay, false,
       "192.168.10.0/24 dev wg01 scope link"},
      {"192.168.0.0/16 dev eth1 proto kernel scope link src 192.168.0.1\n"
       "192.168.10.0/24 dev wg0 scope link\n",
       &route, RouteHeld::ByInterface, true, ""},
      {"192.168.0.0/16 dev eth1 proto kernel scope link src 192.168.0.1\n", &route,
       RouteHeld::OtherWay, false,
       "192.168.0.0/16 dev eth1 proto kernel scope link src 192.168.0.1"},
      {"blackhole 192.168.10.0/24 proto static\n", &route, RouteHeld::OtherWay, false,
       "blackhole 192.168.10.0/24 proto static"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    RouteLook look = lookAtRoutes(c.shown, *c.route, "wg0");
    EXPECT_EQ(look.held, c.held);
    EXPECT_EQ(look.exact, c.exact);
    EXPECT_EQ(look.way, c.way);
  }
}

}  // namespace
}  // namespace tunrig
