// What this network needs of a node's file and of the hub's: an [Interface] with a PrivateKey and
// a node address, the header generate writes, the hub's [Peer]; the hub's ListenPort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_fixture.h"

namespace tunrig {
namespace {

using namespace test;

// Checks the rules this network adds to a WireGuard file, for a node and for the hub. Most rows
// take a complete sample file, apply a few text edits and compare the full list of findings, so an
// unexpected extra finding fails a row as surely as a missing one. Later tests follow the path
// between the two kinds of file: facts read from the hub's file become a HubExpectation, which the
// node's file is then judged against. The last test builds that expectation from built-in settings
// instead.
TEST(NetPolicy, WhatTheToolsTakeButBreaksANode) {
  // A key that is not the hub's. Put in the hub's [Peer], it makes the node look as if it was made
  // for another hub.
  const std::string otherKey = "PublicKey = " + std::string(kBetaPub);
  const Case cases[] = {
      {"no [Interface]",
       {{"[Interface]", "[Peer]\nPublicKey = " + std::string(kGammaPub)},
        {"Address = 10.8.0.2/24", ""},
        {kPriv, ""}},
       {"0 error no [Interface] section"}},
      {"[Interface] without PrivateKey",
       {{kPriv, ""}},
       {"11 error [Interface] without PrivateKey"}},
      {"[Interface] without Address",
       {{"Address = 10.8.0.2/24", ""}},
       {"11 error [Interface] without Address"}},
      {"an empty Address",
       {{"Address = 10.8.0.2/24", "Address ="}},
       {"12 error Address: none in 10.8.0.0/24"}},
      {"no address in the node network",
       {{"Address = 10.8.0.2/24", "Address = 10.9.0.2/24"}},
       {"12 error Address: none in 10.8.0.0/24"}},
      {"two addresses in the node network",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/24\nAddress = fd00::2/64, 10.8.0.3/24"}},
       {"13 error Address 10.8.0.3/24: a second address in 10.8.0.0/24 (line 12 has one)"}},
      {"the network's address",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.0/24"}},
       {"12 error Address 10.8.0.0/24: the network's own address"}},
      {"the broadcast address",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.255/24"}},
       {"12 error Address 10.8.0.255/24: the broadcast address of 10.8.0.0/24"}},
      {"the hub's address",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.1/24"}},
       {"12 error Address 10.8.0.1/24: the hub's address"}},
      {"the hub's [Peer] without Endpoint",
       {{kEndpoint, ""}},
       {"16 error the hub's [Peer] has no Endpoint"}},
      {"made for another hub",
       {{kHubPeerKey, otherKey}},
       {"17 error made for another hub: the hub's [Peer] has another PublicKey; make the node "
        "again with a tunrig built for this hub"}},
      {"no [Peer] for the hub",
       {{kHubPeerKey, otherKey}, {"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.3/32"}},
       {"0 error no [Peer] for the hub"}},
      {"the hub's [Peer] that routes nothing to the hub",
       {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.3/32"}},
       {"16 error the hub's [Peer] has no AllowedIPs holding the hub's address 10.8.0.1"}},
      {"an Endpoint of another host",
       {{kEndpoint, "Endpoint = 198.18.0.1:51820"}},
       {"19 warning Endpoint 198.18.0.1:51820: not the hub's host orvo.example.net"}},
      {"an Endpoint of another port",
       {{kEndpoint, "Endpoint = ORVO.example.net.:51821"}},
       {"19 warning Endpoint ORVO.example.net.:51821: not the hub's port 51820"}},
      {"a header PublicKey of another key",
       {{kHeaderKey, "# PublicKey: " + std::string(kBetaPub)}},
       {"13 error PrivateKey does not match the header's PublicKey on line 3"}},
      {"a header PublicKey = of another key",
       {{"# PublicKey = " + std::string(kNodePub), "# PublicKey = " + std::string(kBetaPub)}},
       {"13 error PrivateKey does not match the header's PublicKey on line 7"}},
      {"a header AllowedIPs of another address",
       {{"# AllowedIPs = 10.8.0.2/32", "# AllowedIPs = 10.8.0.3/32"}},
       {"12 error Address 10.8.0.2/24 does not match the header's AllowedIPs 10.8.0.3/32 on line "
        "8"}},
      {"a header AllowedIPs with the node's prefix",
       {{"# AllowedIPs = 10.8.0.2/32", "# AllowedIPs = 10.8.0.2/24"}},
       {"12 error Address 10.8.0.2/24 does not match the header's AllowedIPs 10.8.0.2/24 on line "
        "8"}},
      {"the second of two PrivateKeys wins",
       {{kPriv, kPriv + "\nPrivateKey = " + std::string(kHubPriv)}},
       {"0 error no [Peer] for the hub",
        "14 warning PrivateKey given again: wg takes this one, not line 13's",
        "14 error PrivateKey does not match the header's PublicKey on line 3",
        "14 error PrivateKey does not match the header's PublicKey on line 7",
        "18 warning PublicKey is this file's own public key: wg ignores this [Peer]"}},
  };
  // The Endpoint host is compared without regard to case or a final dot: "ORVO.example.net.:51821"
  // is reported for its port alone.
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

TEST(NetPolicy, HubFile) {
  EXPECT_EQ(checkHub(hubFile()), std::vector<std::string>{});
  // Its hooks are not judged.
  EXPECT_EQ(checkHub(edit(hubFile(), "ListenPort = 51820",
                          "ListenPort = 51820\nPostUp = iptables -A FORWARD -i %i -j ACCEPT; x\n"
                          "PostDown = '\"$(nonsense)\nSaveConfig = false")),
            std::vector<std::string>{});
  const std::string alphaKey = "PublicKey = " + std::string(kNodePub);
  const Case cases[] = {
      {"without ListenPort",
       {{"ListenPort = 51820", ""}},
       {"1 error [Interface] without ListenPort: nodes cannot reach the hub"}},
      {"ListenPort 0",
       {{"ListenPort = 51820", "ListenPort = 0"}},
       {"4 error ListenPort 0: a random port, nodes cannot reach the hub"}},
      {"an Address that does not hold the node network",
       {{"Address = 10.8.0.1/24", "Address = 10.8.0.1/32"}},
       {"2 error Address 10.8.0.1/32: does not hold the node network 10.8.0.0/24"}},
      {"no Address in the node network",
       {{"Address = 10.8.0.1/24", "Address = 10.9.0.1/16"}},
       {"2 error Address: none holds the node network 10.8.0.0/24"}},
      {"SaveConfig = true",
       {{"ListenPort = 51820", "ListenPort = 51820\nSaveConfig = true"}},
       {"5 warning SaveConfig true: wg-quick rewrites this file on down and drops its comments"}},
      {"two peers with one key",
       {{"PublicKey = " + std::string(kBetaPub), alphaKey}},
       {"13 error PublicKey also on line 8: wg makes the two [Peer] one, with this one's "
        "AllowedIPs"}},
      {"two peers with one address",
       {{"AllowedIPs = 10.8.0.3/32", "AllowedIPs = 10.8.0.2/32"}},
       {"14 error AllowedIPs 10.8.0.2/32 also on line 9, in another [Peer]: wg routes it only to "
        "the last [Peer] that lists it"}},
      {"the same refusals as a node",
       {{"AllowedIPs = 10.8.0.3/32", "AllowedIPs = 10.8.0.03/32"}},
       {"14 error AllowedIPs 10.8.0.03/32: not an address wg takes (leading zero)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkHub(applyEdits(hubFile(), c.edits)), c.findings) << c.name;
}

TEST(NetPolicy, NodesAgainstTheHubFile) {
  // Dereferenced without a check because the text is a fixed, well-formed network.
  const IpNetwork network = *parseNetwork("10.8.0.0/24");
  Recorder hubFindings;
  // The port is moved from 51820 to 51821 so that the expectations below can only come from this
  // file and not from the usual setting.
  const ConfFacts hubFacts = checkHubConf(
      edit(hubFile(), "ListenPort = 51820", "ListenPort = 51821"), network, hubFindings);
  EXPECT_EQ(hubFindings.lines, std::vector<std::string>{});
  ASSERT_TRUE(hubFacts.meshAddress.has_value());
  EXPECT_EQ(formatAddress(hubFacts.meshAddress->value), "10.8.0.1");
  ASSERT_TRUE(hubFacts.listenPort.has_value());
  EXPECT_EQ(hubFacts.listenPort->value, 51821);
  EXPECT_EQ(hubFacts.listenPort->line, 4);
  ASSERT_EQ(hubFacts.peers.size(), 2u);

  const HubExpectation hub = hubExpectationFrom(hubFacts, network);
  EXPECT_TRUE(hub.fromFile);
  // The hub's [Interface] holds a private key only, so the public key compared here has been
  // derived from it.
  EXPECT_EQ(encodeKey(hub.publicKey), kHubPub);
  EXPECT_EQ(hub.port, 51821);
  // A hub file does not name the host that nodes dial, so host stays empty and the node's Endpoint
  // address is not compared with anything.
  EXPECT_TRUE(hub.host.empty());

  Recorder r;
  // The Endpoint differs from the usual one in its host only, yet the sole finding is about the
  // port: 51820 against the file's 51821. With the port known from the hub's own file a mismatch
  // is an error, while the built-in expectation gives a warning.
  checkNodeConf(edit(nodeFile(), kEndpoint, "Endpoint = 198.18.0.1:51820"), hub, r);
  EXPECT_EQ(r.lines, std::vector<std::string>{"19 error Endpoint 198.18.0.1:51820: not the hub's "
                                              "port 51821 (its ListenPort)"});

  // A hub file with another key: the node was made for another hub.
  Recorder other;
  // Giving the hub file the node's private key changes the public key derived for the hub, so the
  // unchanged node file now points to a different hub.
  const ConfFacts otherFacts =
      checkHubConf(edit(hubFile(), "PrivateKey = " + std::string(kHubPriv), kPriv), network, other);
  Recorder r2;
  checkNodeConf(nodeFile(), hubExpectationFrom(otherFacts, network), r2);
  EXPECT_EQ(
      r2.lines,
      std::vector<std::string>{
          "17 error made for another hub: the hub's [Peer] has another PublicKey; make the node "
          "again with a tunrig built for this hub"});

  // Without a usable key, address or port in the hub file, those checks are left out.
  Recorder broken;
  const ConfFacts brokenFacts =
      checkHubConf("[Interface]\nPrivateKey = x\nAddress = 10.9.0.1/24\n", network, broken);
  const HubExpectation unknown = hubExpectationFrom(brokenFacts, network);
  EXPECT_FALSE(unknown.hasPublicKey);
  EXPECT_FALSE(unknown.hasAddress);
  // Port 0 means that the port is not known, so it must not be compared with an Endpoint; the
  // node's port 1 below draws no finding.
  EXPECT_EQ(unknown.port, 0);
  Recorder r3;
  checkNodeConf(edit(nodeFile(), kEndpoint, "Endpoint = 198.18.0.1:1"), unknown, r3);
  EXPECT_EQ(r3.lines, std::vector<std::string>{});
}

TEST(NetPolicy, BuiltInHub) {
  // Here the host name is known, unlike in an expectation read from a hub file, so a node's
  // Endpoint can be checked for host as well as port.
  const HubExpectation hub = builtInHub(testHub());
  EXPECT_EQ(encodeKey(hub.publicKey), kHubPub);
  EXPECT_TRUE(hub.hasPublicKey);
  EXPECT_EQ(formatAddress(hub.address), "10.8.0.1");
  EXPECT_EQ(formatNetwork(hub.network), "10.8.0.0/24");
  EXPECT_EQ(hub.host, "orvo.example.net");
  EXPECT_EQ(hub.port, 51820);
  EXPECT_FALSE(hub.fromFile);

  // Only the key differs from the settings used above. A key that cannot be used does not stop
  // builtInHub; it clears hasPublicKey, which callers must look at before they rely on publicKey.
  HubSettings badKey = testHub();
  badKey.orvoPublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=";
  EXPECT_FALSE(builtInHub(badKey).hasPublicKey);
}

}  // namespace
}  // namespace tunrig
