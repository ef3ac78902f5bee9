// The checks across files, fed with facts made by hand.
#include "net/netcheck.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net_values.h"

namespace tunrig {
namespace {

using test::addr;
using test::key;
using test::net;

struct Seen {
  Severity severity;
  FindingKind kind;
  int line;
  std::string text;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << (s.severity == Severity::Error ? "error " : "warning ") << kindCode(s.kind) << " "
      << s.line << ": " << s.text;
}

class Capture final : public LineSink {
 public:
  void report(Severity severity, FindingKind kind, int line, std::string text) override {
    seen.push_back(Seen{severity, kind, line, std::move(text)});
  }
  std::vector<Seen> seen;
};

// A node file as the rules leave it: its key at line 9, its address at line 8.
ConfFacts node(std::uint8_t keyFill, const char* address) {
  ConfFacts f;
  f.publicKey = Located<KeyBytes>{key(keyFill), 9};
  f.holdsPrivateKey = true;
  f.addresses.push_back({IpNetwork{addr(address), 24}, 8});
  f.meshAddress = Located<IpAddress>{addr(address), 8};
  f.firstAddressLine = 8;
  return f;
}

PeerFacts hubPeer(int line, std::uint8_t keyFill, std::vector<const char*> allowed) {
  PeerFacts p;
  p.line = line;
  p.publicKey = Located<KeyBytes>{key(keyFill), line + 1};
  for (const char* a : allowed) p.allowedIPs.push_back({*parseNetwork(a), line + 2});
  return p;
}

TEST(NetCheck, SecondNodeWithAnAddressOrKeyNamesTheFirst) {
  NetCheck net;
  Capture first, second, third;
  net.addNode("cfg/a_wg0.conf", node(1, "10.8.0.5"), first);
  net.addNode("cfg/b_wg0.conf", node(2, "10.8.0.5"), second);
  net.addNode("cfg/c_wg0.conf", node(1, "10.8.0.6"), third);
  EXPECT_TRUE(first.seen.empty());
  EXPECT_EQ(second.seen, (std::vector<Seen>{
                             {Severity::Error, FindingKind::AddressUsed, 8,
                              "address 10.8.0.5 already used by cfg/a_wg0.conf:8; move this node "
                              "with tunrig generate --hostname b --ip next --out cfg --force"},
                         }));
  EXPECT_EQ(third.seen, (std::vector<Seen>{
                            {Severity::Error, FindingKind::KeyUsed, 9,
                             "same private key (and public key) as cfg/a_wg0.conf:9"},
                        }));
}

TEST(NetCheck, NodesAgainstTheHubsPeers) {
  ConfFacts hub;
  hub.peers = {
      hubPeer(10, 1, {"10.8.0.5/32"}),                 // node a, exact
      hubPeer(14, 2, {"10.8.0.6/32", "10.9.0.0/24"}),  // node b, more than its address
      hubPeer(18, 9, {"10.8.0.9/32"}),                 // no node has this key: stale
  };
  NetCheck net;
  net.setHub("hub/wg0.conf", hub);
  Capture a, b, c, hubSink;
  net.addNode("a_wg0.conf", node(1, "10.8.0.5"), a);
  net.addNode("b_wg0.conf", node(2, "10.8.0.6"), b);
  net.addNode("c_wg0.conf", node(3, "10.8.0.7"), c);
  net.finish(hubSink);
  EXPECT_TRUE(a.seen.empty());
  EXPECT_EQ(b.seen, (std::vector<Seen>{
                        {Severity::Error, FindingKind::HubPeerAllowedIPs, 8,
                         "the hub's [Peer] for this node has AllowedIPs 10.8.0.6/32, 10.9.0.0/24, "
                         "not 10.8.0.6/32 (hub/wg0.conf:14)"},
                    }));
  EXPECT_EQ(c.seen, (std::vector<Seen>{
                        {Severity::Error, FindingKind::NodeNotOnHub, 8,
                         "the hub has no [Peer] for this node (hub/wg0.conf)"},
                    }));
  EXPECT_EQ(hubSink.seen, (std::vector<Seen>{
                              {Severity::Warning, FindingKind::StalePeer, 18,
                               "[Peer] 10.8.0.9/32 matches no node file (stale, or kept by hand)"},
                          }));
}

// wg loads a peer's AllowedIPs as a set of networks: an item twice, or written once with and once
// without its /32, is the node's address once.
TEST(NetCheck, TheHubPeersAllowedIPsAreTheSetWgLoads) {
  const std::pair<std::vector<const char*>, bool> cases[] = {
      {{"10.8.0.5/32", "10.8.0.5/32"}, true},
      {{"10.8.0.5/32", "10.8.0.5/32", "10.8.0.5/32"}, true},
      {{"10.8.0.5/32", "10.8.0.6/32", "10.8.0.5/32"}, false},
      {{"10.8.0.5/32", "10.8.0.4/31"}, false},
      {{}, false},
  };
  for (const auto& [allowed, sound] : cases) {
    ConfFacts hub;
    hub.peers = {hubPeer(10, 1, allowed)};
    NetCheck net;
    net.setHub("wg0.conf", hub);
    Capture a;
    net.addNode("a_wg0.conf", node(1, "10.8.0.5"), a);
    EXPECT_EQ(a.seen.empty(), sound) << allowed.size();
    if (!sound) {
      ASSERT_EQ(a.seen.size(), 1u);
      EXPECT_EQ(a.seen[0].kind, FindingKind::HubPeerAllowedIPs);
    }
  }
}

// Of two hub peers with one key wg keeps the later; the node is judged by that one, and the
// earlier twin (the hub file's own finding) is not called stale as well.
TEST(NetCheck, LaterOfTwoHubPeersWithOneKeyCounts) {
  ConfFacts hub;
  hub.peers = {hubPeer(10, 1, {"10.8.0.5/32"}), hubPeer(14, 1, {"10.8.0.50/32"})};
  NetCheck net;
  net.setHub("wg0.conf", hub);
  Capture a, hubSink;
  net.addNode("a_wg0.conf", node(1, "10.8.0.5"), a);
  net.finish(hubSink);
  ASSERT_EQ(a.seen.size(), 1u);
  EXPECT_EQ(a.seen[0].text,
            "the hub's [Peer] for this node has AllowedIPs 10.8.0.50/32, not 10.8.0.5/32 "
            "(wg0.conf:14)");
  EXPECT_TRUE(hubSink.seen.empty());
}

// The command that moves a node keeps what generate's defaults would change: the interface, a
// full_tunnel routing, the directory; a file that generate cannot have written gets none.
TEST(NetCheck, TheMoveCommandMakesTheSameFileAgain) {
  ConfFacts fullTunnel = node(2, "10.8.0.5");
  fullTunnel.peers.push_back(hubPeer(10, 7, {"0.0.0.0/0", "::/0"}));
  const std::pair<const char*, const char*> cases[] = {
      {"wireguard_configs/n5_wg0.conf",
       "; move this node with tunrig generate --hostname n5 --ip next --force"},
      {"/etc/wireguard/wireguard_configs/n5_wg1.conf",
       "; move this node with tunrig generate --hostname n5 --ip next --interface wg1 --routing "
       "full_tunnel --out /etc/wireguard/wireguard_configs --force"},
      {"n5_wg0.conf",
       "; move this node with tunrig generate --hostname n5 --ip next --routing "
       "full_tunnel --out . --force"},
      {"my nodes/n5_wg0.conf",
       "; move this node with tunrig generate --hostname n5 --ip next "
       "--routing full_tunnel --out 'my nodes' --force"},
      {"cfg/n5.conf", ""},
  };
  for (const auto& [path, hint] : cases) {
    NetCheck net;
    Capture first, second;
    net.addNode("cfg/a_wg0.conf", node(1, "10.8.0.5"), first);
    bool full = std::string_view(hint).find("full_tunnel") != std::string_view::npos;
    net.addNode(path, full ? fullTunnel : node(2, "10.8.0.5"), second);
    EXPECT_EQ(second.seen, (std::vector<Seen>{{Severity::Error, FindingKind::AddressUsed, 8,
                                               "address 10.8.0.5 already used by cfg/a_wg0.conf:8" +
                                                   std::string(hint)}}))
        << path;
  }
}

// Inside orvo-sync's block a peer without a node file is a node that was removed and can still
// connect: an error that names it by its "# node:" line; outside, one kept by hand: a warning.
TEST(NetCheck, AStalePeerInsideTheBlockIsAnError) {
  ConfFacts hub;
  hub.peers = {hubPeer(6, 9, {"10.8.0.9/32"}), hubPeer(12, 8, {"10.8.0.8/32"}),
               hubPeer(20, 7, {"192.168.7.0/24"})};
  NetCheck net;
  net.setHub("hub/wg0.conf", hub,
             HubBlock{BlockLines{4, 16}, {{6, "n9"}}, "tunrig orvo-sync --hub hub/wg0.conf"});
  Capture hubSink;
  net.finish(hubSink);
  EXPECT_EQ(hubSink.seen,
            (std::vector<Seen>{
                {Severity::Error, FindingKind::StaleBlockPeer, 6,
                 "[Peer] 10.8.0.9/32 of n9 in orvo-sync's block matches no node file: the removed "
                 "node can still connect; run tunrig orvo-sync --hub hub/wg0.conf"},
                {Severity::Error, FindingKind::StaleBlockPeer, 12,
                 "[Peer] 10.8.0.8/32 in orvo-sync's block matches no node file: the removed node "
                 "can still connect; run tunrig orvo-sync --hub hub/wg0.conf"},
                {Severity::Warning, FindingKind::StalePeer, 20,
                 "[Peer] 192.168.7.0/24 matches no node file (stale, or kept by hand)"},
            }));
}

TEST(NetCheck, WithoutAHubFileNothingIsMatched) {
  NetCheck net;
  Capture a, hubSink;
  net.addNode("a_wg0.conf", node(1, "10.8.0.5"), a);
  net.finish(hubSink);
  EXPECT_TRUE(a.seen.empty());
  EXPECT_TRUE(hubSink.seen.empty());
}

// The hub's [Peer] against the node file's preshared key and its psk file's: each pair that
// disagrees is one error at the node file (its PresharedKey line, else its key's), naming which
// was written last (the node file at 1000 s, the psk file at 2000 s, the hub's file at 3000 s).
// A psk file that agrees with the node file is not named again beside it.
TEST(NetCheck, PresharedKeysOfTheNodeItsFileAndTheHubAgree) {
  const std::string peerText = "the hub's [Peer] for this node (hub.conf:10)";
  const std::string run = "; run tunrig orvo-sync";
  const std::string afterNode = "; the hub's file was written after this file" + run;
  const std::string afterFile = "; the hub's file was written after the key file" + run;
  struct Case {
    std::optional<std::uint8_t> node, file, hub;  // the key each holds; nothing: none
    bool fileThere;
    std::vector<Seen> expected;
  };
  auto err = [](int line, std::string text) {
    return Seen{Severity::Error, FindingKind::PskMismatch, line, std::move(text)};
  };
  const Case cases[] = {
      {7, 7, 7, true, {}},
      {std::nullopt, std::nullopt, std::nullopt, false, {}},
      {7,
       7,
       std::nullopt,
       true,
       {err(12, peerText + " has no PresharedKey, but this file has one" + afterNode)}},
      {7,
       8,
       7,
       true,
       {err(12, "a_psk.key and " + peerText + " hold different preshared keys" + afterFile)}},
      {7,
       std::nullopt,
       7,
       false,
       {err(12, "a_psk.key is missing, but " + peerText + " has a PresharedKey" + run)}},
      {std::nullopt,
       std::nullopt,
       7,
       false,
       {err(9, peerText + " has a PresharedKey, but this file has none" + afterNode)}},
      {7,
       7,
       8,
       true,
       {err(12, peerText + " holds another PresharedKey than this file" + afterNode)}},
  };
  for (const Case& c : cases) {
    ConfFacts hub;
    hub.peers = {hubPeer(10, 1, {"10.8.0.5/32"})};
    if (c.hub) hub.peers[0].presharedKey = Located<KeyBytes>{key(*c.hub), 13};
    ConfFacts n = node(1, "10.8.0.5");
    n.peers.push_back(hubPeer(10, 9, {"10.8.0.0/24"}));
    if (c.node) n.peers[0].presharedKey = Located<KeyBytes>{key(*c.node), 12};
    PskFile file{.looked = true,
                 .present = c.fileThere,
                 .fingerprint = {},
                 .written = {2000, 0},
                 .shown = "a_psk.key"};
    if (c.file) file.fingerprint = key(*c.file);
    NetCheck check;
    check.setHub("hub.conf", hub,
                 HubBlock{.lines = {}, .names = {}, .syncCommand = "tunrig orvo-sync"}, {3000, 0});
    Capture seen;
    check.addNode("cfg/a_wg0.conf", n, seen, {}, NodeKeyFile{{1000, 0}, &file});
    EXPECT_EQ(seen.seen, c.expected);
  }
}

}  // namespace
}  // namespace tunrig
