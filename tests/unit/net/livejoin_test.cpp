// The rows of status: the node files joined with the running interface by key, the peers
// without a node file, and the addresses other peers hold; against a fixed clock.
#include "net/livejoin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net_values.h"
#include "node_values.h"

namespace tunrig {
namespace {

using test::key;
using test::net;
using test::node;

LivePeer livePeer(std::uint8_t k, std::vector<IpNetwork> allowed, std::int64_t handshake) {
  return LivePeer{key(k), "192.0.2.1:1000", std::move(allowed), handshake, 1, 2};
}

constexpr std::int64_t kNow = 1700000000;
constexpr const char* kApply = "wg syncconf wg0 <(wg-quick strip /etc/wireguard/wg0.conf)";

PeerFacts hubPeer(int line, std::uint8_t k, const char* allowed) {
  PeerFacts p;
  p.line = line;
  p.publicKey = Located<KeyBytes>{key(k), line + 1};
  p.allowedIPs.push_back({net(allowed), line + 2});
  return p;
}

std::string brief(std::uint8_t k) {
  return encodeKey(key(k)).substr(0, 8) + "…";
}

std::vector<std::string> shownOf(const std::vector<DriftFinding>& findings) {
  std::vector<std::string> shown;
  for (const DriftFinding& d : findings) {
    const Finding& f = d.finding;
    EXPECT_EQ(f.severity, Severity::Error);
    std::string at = f.path.empty() ? "" : f.path + ":" + std::to_string(f.line) + ": ";
    shown.push_back(std::string(kindCode(f.kind)) + " " + at + f.text);
  }
  return shown;
}

TEST(JoinLive, StatesFromTheLatestHandshakeAndTheStaleLimit) {
  LiveDump dump;
  dump.peers = {livePeer(1, {net("10.8.0.2/32")}, kNow - 12),
                livePeer(2, {net("10.8.0.3/32")}, kNow - 181),
                livePeer(3, {net("10.8.0.4/32")}, kNow - 180), livePeer(4, {net("10.8.0.5/32")}, 0),
                livePeer(6, {net("10.8.0.7/32")}, kNow + 5)};  // a clock behind the peer's
  // Out of order, and one without an address: the table is by address, that one last.
  const std::vector<Node> nodes = {node("n5", "10.8.0.6", 5), node("odd", nullptr, 7),
                                   node("n3", "10.8.0.4", 3), node("n1", "10.8.0.2", 1),
                                   node("n2", "10.8.0.3", 2), node("n4", "10.8.0.5", 4),
                                   node("n6", "10.8.0.7", 6)};
  LiveReport report = joinLive(dump, nodes, HubView{}, kNow, 180);
  std::vector<std::pair<std::string, NodeState>> seen;
  for (const NodeStatus& s : report.nodes) seen.emplace_back(s.node->name, s.state);
  const std::vector<std::pair<std::string, NodeState>> expected = {
      {"n1", NodeState::Up},     {"n2", NodeState::Down},   {"n3", NodeState::Up},
      {"n4", NodeState::Never},  {"n5", NodeState::Absent}, {"n6", NodeState::Up},
      {"odd", NodeState::Absent}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(report.nodes[0].peer, &dump.peers[0]);
  EXPECT_EQ(report.nodes[4].peer, nullptr);
  EXPECT_TRUE(report.drift.empty());  // no hub file read: nothing to compare
  EXPECT_TRUE(report.clock.empty());
  // A shorter limit: the handshake of 12 s ago is then down too.
  EXPECT_EQ(joinLive(dump, nodes, HubView{}, kNow, 11).nodes[0].state, NodeState::Down);
}

// A handshake more than a minute ahead of the clock is no proof of life, however recent it
// looks; each such node has one error at its file.
TEST(JoinLive, AHandshakeFromTheFutureIsNeverUp) {
  LiveDump dump;
  dump.peers = {livePeer(1, {net("10.8.0.2/32")}, kNow + 60),
                livePeer(2, {net("10.8.0.3/32")}, kNow + 61),
                livePeer(3, {net("10.8.0.4/32")}, kNow + 365 * 86400),
                livePeer(4, {net("10.8.0.5/32")}, INT64_MAX)};
  const std::vector<Node> nodes = {node("n1", "10.8.0.2", 1), node("n2", "10.8.0.3", 2),
                                   node("n3", "10.8.0.4", 3), node("n4", "10.8.0.5", 4)};
  LiveReport report = joinLive(dump, nodes, HubView{}, kNow, 180);
  std::vector<NodeState> states;
  for (const NodeStatus& s : report.nodes) states.push_back(s.state);
  EXPECT_EQ(states, (std::vector<NodeState>{NodeState::Up, NodeState::Future, NodeState::Future,
                                            NodeState::Future}));
  EXPECT_EQ(stateName(NodeState::Future), "future");
  std::vector<std::string> shown;
  for (const DriftFinding& d : report.clock) {
    const Finding& f = d.finding;
    EXPECT_EQ(f.severity, Severity::Error);
    EXPECT_EQ(f.kind, FindingKind::HandshakeInFuture);
    shown.push_back(f.path + ": " + f.text);
  }
  const std::string wrong = " s in the future: the hub's clock or wg is wrong";
  EXPECT_EQ(shown, (std::vector<std::string>{"n2_wg0.conf: latest handshake is 61" + wrong,
                                             "n3_wg0.conf: latest handshake is 31536000" + wrong,
                                             "n4_wg0.conf: latest handshake is " +
                                                 std::to_string(INT64_MAX - kNow) + wrong}));
}

// A hub file of n1 and n2 in the block (n2's node file gone), the operator's laptop outside it,
// and two peers that only the interface has: one live, one never seen.
struct Unfiled {
  std::vector<Node> nodes = {node("n1", "10.8.0.2", 1)};
  ConfFacts facts;
  HubPeerNames names{BlockLines{8, 20}, {{4, "laptop"}, {9, "n1"}, {13, "n2"}}};
  LiveDump dump;
  Unfiled() {
    facts.peers = {hubPeer(4, 3, "10.8.0.40/32"), hubPeer(9, 1, "10.8.0.2/32"),
                   hubPeer(13, 2, "10.8.0.3/32")};
    dump.peers = {livePeer(1, {net("10.8.0.2/32")}, kNow - 5), livePeer(2, {net("10.8.0.3/32")}, 0),
                  livePeer(3, {net("10.8.0.40/32")}, kNow - 900),
                  livePeer(4, {net("10.8.0.5/32"), net("10.9.0.0/24")}, kNow - 5),
                  livePeer(5, {net("10.8.0.6/32")}, 0)};
  }
  LiveReport join(std::string apply) const {
    HubView hub{"/etc/wireguard/wg0.conf", "wg0", std::move(apply), &facts, &names};
    return joinLive(dump, nodes, hub, kNow, 180);
  }
};

TEST(JoinLive, EveryPeerOnTheInterfaceHasARow) {
  Unfiled u;
  LiveReport report = u.join(kApply);
  struct Seen {
    std::string name;
    NodeState state;
    PeerFiling filing;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const NodeStatus& s : report.nodes) seen.push_back({s.node->name, s.state, s.filing});
  const std::vector<Seen> expected = {
      {"n1", NodeState::Up, PeerFiling::NodeFile},
      {"n2", NodeState::Never, PeerFiling::HubBlock},
      {brief(5), NodeState::Never, PeerFiling::InterfaceOnly},
      {"laptop", NodeState::Down, PeerFiling::HubFile},
      {brief(4), NodeState::Up, PeerFiling::InterfaceOnly},  // two AllowedIPs: no address
  };
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(hasNodeFile(report.nodes[1]));
  const std::string hub = "/etc/wireguard/wg0.conf";
  const std::string sync = ": run tunrig orvo-sync --apply";
  // n2 stands in the block; the live peer only the interface has can connect; the laptop is the
  // operator's, and the peer never seen is the drift's alone.
  EXPECT_EQ(shownOf(report.clock),
            (std::vector<std::string>{
                "peer-without-node-file " + hub +
                    ":13: [Peer] 10.8.0.3/32 (n2, no node file) is on wg0 and can connect" + sync,
                "peer-without-node-file [Peer] 10.8.0.5/32, 10.9.0.0/24 (" + brief(4) +
                    ", no node file) is on wg0 and can connect" + sync}));
  EXPECT_EQ(
      shownOf(report.drift),
      (std::vector<std::string>{"peer-not-in-file wg0: peer 10.8.0.6/32 (" + brief(5) +
                                ") is on the interface but not in " + hub +
                                ": it goes at the next restart; `" + kApply + "` removes it now"}));
  // While others can change the hub file, no command that loads it.
  for (const DriftFinding& d : u.join("").clock) {
    EXPECT_TRUE(d.finding.text.ends_with("is on wg0 and can connect")) << d.finding.text;
  }
  // Each names the peer it concerns, which no node file holds.
  EXPECT_EQ(report.clock[0].peer, key(2));
  EXPECT_EQ(report.clock[1].peer, key(4));
}

// wg sends a node's address to the peer with the longest prefix that holds it: where that is
// another peer, the node's row is marked and its error names both; a peer orvo-sync --apply
// takes off gets the command.
TEST(JoinLive, ANodeWhoseAddressAnotherPeerHolds) {
  std::vector<Node> nodes = {node("n1", "10.8.0.2", 1), node("n2", "10.8.0.3", 2),
                             node("n3", "10.8.0.4", 3), node("n4", "10.8.0.5", 4)};
  ConfFacts facts;
  facts.peers = {hubPeer(4, 8, "10.8.0.0/24")};
  HubPeerNames names{std::nullopt, {{4, "office"}}};
  LiveDump dump;
  dump.peers = {livePeer(1, {net("10.8.0.2/32")}, kNow - 5),
                livePeer(2, {}, kNow - 5),  // its address taken by the peer below
                livePeer(9, {net("10.8.0.3/32")}, kNow - 5), livePeer(8, {net("10.8.0.0/24")}, 0),
                livePeer(4, {net("10.8.0.5/32")}, kNow - 5)};
  nodes[3].off = "disabled";  // an off node's address is nobody's concern
  HubView hub{"wg0.conf", "wg0", kApply, &facts, &names};
  LiveReport report = joinLive(dump, nodes, hub, kNow, 180);
  std::vector<std::string> held;
  for (const NodeStatus& s : report.nodes) {
    if (s.addressHolder != nullptr) held.push_back(s.node->name + " " + s.holderName);
  }
  EXPECT_EQ(held, (std::vector<std::string>{"n2 " + brief(9), "n3 office (" + brief(8) + ")"}));
  EXPECT_EQ(report.nodes[1].addressHolder, &dump.peers[2]);
  std::vector<std::string> shown = shownOf(report.clock);
  std::erase_if(shown, [](const std::string& s) { return !s.starts_with("address-held"); });
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "address-held-by-peer n2_wg0.conf:0: n2's address 10.8.0.3 is held on wg0 by " +
                    brief(9) +
                    ", whose AllowedIPs 10.8.0.3/32 take its traffic; run tunrig orvo-sync --apply",
                "address-held-by-peer n3_wg0.conf:0: n3's address 10.8.0.4 is held on wg0 by "
                "office (" +
                    brief(8) + "), whose AllowedIPs 10.8.0.0/24 take its traffic"}));
}

}  // namespace
}  // namespace tunrig
