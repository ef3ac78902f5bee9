// What wg makes of a file's [Peer] sections together: the file's own key, two peers with one key,
// AllowedIPs that two peers list or that lie one inside the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_fixture.h"

namespace tunrig {
namespace {

using namespace test;

TEST(WgPeers, WhatWgMakesOfThePeers) {
  // A key other than the hub's keeps the added [Peer] a peer of its own. With the hub's key the
  // two would count as one, and the first case shows that their equal AllowedIPs then give no
  // finding.
  const std::string otherKey = "PublicKey = " + std::string(kBetaPub);
  const Case cases[] = {
      {"two peers with one key",
       {{"PersistentKeepalive = 25",
         "PersistentKeepalive = 25\n[Peer]\n" + kHubPeerKey + "\nAllowedIPs = 10.8.0.0/24"}},
       {"22 error PublicKey also on line 17: wg makes the two [Peer] one, with this one's "
        "AllowedIPs"}},
      {"two peers with the same AllowedIPs",
       {{"PersistentKeepalive = 25",
         "PersistentKeepalive = 25\n[Peer]\n" + otherKey + "\nAllowedIPs = 10.8.0.0/24"}},
       {"23 error AllowedIPs 10.8.0.0/24 also on line 18, in another [Peer]: wg routes it only to "
        "the last [Peer] that lists it"}},
      {"a later peer inside an earlier one's AllowedIPs",
       {{"PersistentKeepalive = 25",
         "PersistentKeepalive = 25\n[Peer]\n" + otherKey + "\nAllowedIPs = 10.8.0.3/32"}},
       {"23 error AllowedIPs 10.8.0.3/32 overlaps 10.8.0.0/24 on line 18, in another [Peer]: wg "
        "routes 10.8.0.3/32 to this [Peer]"}},
      {"an earlier peer inside a later one's AllowedIPs",
       {{"[Peer]", "[Peer]\n" + otherKey + "\nAllowedIPs = 10.8.0.3/32\n[Peer]"}},
       {"21 error AllowedIPs 10.8.0.0/24 overlaps 10.8.0.3/32 on line 18, in another [Peer]: wg "
        "routes 10.8.0.3/32 to that [Peer]"}},
      {"a peer with the file's own key",
       {{"PersistentKeepalive = 25", "PersistentKeepalive = 25\n[Peer]\nPublicKey = " +
                                         std::string(kNodePub) + "\nAllowedIPs = 10.8.0.9/32"}},
       {"22 warning PublicKey is this file's own public key: wg ignores this [Peer]"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

}  // namespace
}  // namespace tunrig
