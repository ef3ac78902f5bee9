// The dump of a running interface, its drift from the hub file, and the texts of ages and sizes.
#include "net/live.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net_values.h"
#include "node_values.h"

namespace tunrig {
namespace {

using test::addr;
using test::key;
using test::net;
using test::node;

// Lines as wg 1.0.20210914 prints them for wireguard-go (taken from a real interface).
const std::string kPrivate = "MB9gmy1qTl/SV1Xm3j4T0HOdpIoKXv5GrksFHTNFw3A=";
const std::string kPublic = "6WpyBqVQ/GqdSUw2PKZOtn+XrLy2je58tTyzbB/RMg8=";
const std::string kPeerA = "zbAkiNj0zRBH7kZbrb3a7NYRckkKBIfOaF4Y3VhpblQ=";
const std::string kPeerB = "Ay7ydkIjosBE3+cXt5PCGLzrDmPNwA0lNAQUskgK4Ew=";
const std::string kPreshared = "dkIp4yO6QpJO5CnycrctekaO38oRdubteMIKWWl0k0w=";
// Four fields parted by tabs: private key, public key, listen port and fwmark. The keys must be
// defined above this line, since constants in one file are initialised in the order they are
// written.
const std::string kInterfaceLine = kPrivate + "\t" + kPublic + "\t51999\toff\n";

// A peer line has eight fields: public key, preshared key, endpoint, AllowedIPs, latest handshake,
// bytes received, bytes sent and keepalive. The two peers cover both forms of the optional ones: A
// has no preshared key but has networks and a keepalive, B the reverse, with an IPv6 endpoint in
// brackets.
TEST(ParseDump, TheToolsOwnLines) {
  std::string text =
      kInterfaceLine + kPeerA +
      "\t(none)\t192.0.2.7:41234\t10.8.0.2/32,10.9.0.0/24\t1700000000\t1234\t5678\t25\n" + kPeerB +
      "\t" + kPreshared + "\t[fd00::1]:51820\t(none)\t0\t0\t0\toff\n";
  auto dump = parseDump(text);
  // Has to stop the test on failure, because reading through an expected that holds an error is
  // undefined.
  ASSERT_TRUE(dump.has_value()) << dump.error().message;
  EXPECT_EQ(dump->iface.publicKey, decodeKey(kPublic));
  EXPECT_EQ(dump->iface.listenPort, 51999);
  ASSERT_EQ(dump->peers.size(), 2u);
  const LivePeer& a = dump->peers[0];
  EXPECT_EQ(a.publicKey, decodeKey(kPeerA).value());
  EXPECT_EQ(a.endpoint, "192.0.2.7:41234");
  EXPECT_EQ(a.allowedIPs, (std::vector<IpNetwork>{net("10.8.0.2/32"), net("10.9.0.0/24")}));
  EXPECT_EQ(a.latestHandshake, 1700000000);
  EXPECT_EQ(a.rxBytes, 1234u);
  EXPECT_EQ(a.txBytes, 5678u);
  const LivePeer& b = dump->peers[1];
  EXPECT_EQ(b.endpoint, "[fd00::1]:51820");
  // The word (none) stands for an empty list here and must not be parsed as a network.
  EXPECT_TRUE(b.allowedIPs.empty());
  // wg prints 0 for a peer that has not yet had a handshake, so this is no date in 1970.
  EXPECT_EQ(b.latestHandshake, 0);
}

TEST(ParseDump, InterfacesWithoutPeersOrKeys) {
  struct Case {
    std::string text;
    bool hasKey;
    int port;
  };
  // An interface without a key is valid and reads as no key, not as an error. The fwmark may be
  // off or a hexadecimal number, and the last line need not end in a line feed.
  const Case cases[] = {
      {kInterfaceLine, true, 51999},
      {kPrivate + "\t" + kPublic + "\t51820\t0x1234\n", true, 51820},
      {"(none)\t(none)\t0\toff\n", false, 0},
      {"(none)\t(none)\t0\toff", false, 0},  // no final line feed
  };
  for (const Case& c : cases) {
    auto dump = parseDump(c.text);
    ASSERT_TRUE(dump.has_value()) << c.text << dump.error().message;
    EXPECT_EQ(dump->iface.publicKey.has_value(), c.hasKey) << c.text;
    EXPECT_EQ(dump->iface.listenPort, c.port) << c.text;
    EXPECT_TRUE(dump->peers.empty()) << c.text;
  }
}

// A line that is not what wg prints is refused by its number; no part of it is shown.
TEST(ParseDump, ForeignLinesAreRefusedWithoutShowingThem) {
  // A sound peer line, put before a broken one to show that lines are counted from the interface
  // as 1: the broken line is then the third.
  const std::string peer = kPeerA + "\t" + kPreshared + "\t(none)\t10.8.0.2/32\t0\t0\t0\toff\n";
  struct Case {
    std::string text;
    const char* error;
  };
  // Each row breaks one rule: exactly four fields for the interface and eight for a peer, keys
  // that decode, a port from 0 to 65535, networks without a trailing comma, and plain decimal
  // numbers without a sign or exponent. An empty line after the interface is refused as a peer,
  // not skipped.
  const Case cases[] = {
      {"", "line 1 of the dump is not an interface: the dump is empty"},
      {kPrivate + "\t" + kPublic + "\t51820\n", "line 1 of the dump is not an interface"},
      {kPrivate + "\t" + kPublic + "\t51820\toff\textra\n",
       "line 1 of the dump is not an interface"},
      {kPrivate + "\tnot-a-key\t51820\toff\n", "line 1 of the dump is not an interface"},
      {kPrivate + "\t" + kPublic + "\t65536\toff\n", "line 1 of the dump is not an interface"},
      {kPrivate + "\t" + kPublic + "\t-1\toff\n", "line 1 of the dump is not an interface"},
      {kInterfaceLine + peer + kPreshared + "\t(none)\t(none)\t(none)\t0\t0\t0\n",
       "line 3 of the dump is not a peer"},
      {kInterfaceLine + kPeerA + "\t(none)\t(none)\t10.8.0.300/32\t0\t0\t0\toff\n",
       "line 2 of the dump is not a peer"},
      {kInterfaceLine + kPeerA + "\t(none)\t(none)\t10.8.0.2/32,\t0\t0\t0\toff\n",
       "line 2 of the dump is not a peer"},
      {kInterfaceLine + kPeerA + "\t(none)\t(none)\t(none)\tsoon\t0\t0\toff\n",
       "line 2 of the dump is not a peer"},
      {kInterfaceLine + kPeerA + "\t(none)\t(none)\t(none)\t0\t0\t1e3\toff\n",
       "line 2 of the dump is not a peer"},
      {kInterfaceLine + kPeerA + "\t(none)\t(none)\t(none)\t-5\t0\t0\toff\n",
       "line 2 of the dump is not a peer"},
      {kInterfaceLine + "\n", "line 2 of the dump is not a peer"},
      // Counters past 2^64-1 and a handshake past 2^63-1 are not what wg prints.
      {kInterfaceLine + kPeerA + "\t(none)\t(none)\t(none)\t0\t18446744073709551616\t0\toff\n",
       "line 2 of the dump is not a peer"},
      {kInterfaceLine + kPeerA + "\t(none)\t(none)\t(none)\t0\t0\t18446744073709551616\toff\n",
       "line 2 of the dump is not a peer"},
      {kInterfaceLine + kPeerA + "\t(none)\t(none)\t(none)\t9223372036854775808\t0\t0\toff\n",
       "line 2 of the dump is not a peer"},
  };
  for (const Case& c : cases) {
    auto dump = parseDump(c.text);
    ASSERT_FALSE(dump.has_value()) << c.text;
    // The whole message is compared, so it cannot carry a piece of the line as well. This matters
    // because the first field of a dump is the private key.
    EXPECT_EQ(dump.error().message, c.error) << c.text;
  }
}

// The largest values the dump's fields hold are read as they are.
TEST(ParseDump, TheLargestCountersAndHandshakeAsTheyAre) {
  // These are 2^63-1 for the signed handshake and 2^64-1 for the two unsigned counters. One more
  // in any of them is refused by the test above, so together the tests fix the exact limits.
  auto dump = parseDump(kInterfaceLine + kPeerA +
                        "\t(none)\t(none)\t(none)\t9223372036854775807\t18446744073709551615\t"
                        "18446744073709551615\toff\n");
  ASSERT_TRUE(dump.has_value()) << dump.error().message;
  EXPECT_EQ(dump->peers[0].latestHandshake, INT64_MAX);
  EXPECT_EQ(dump->peers[0].rxBytes, UINT64_MAX);
  EXPECT_EQ(dump->peers[0].txBytes, UINT64_MAX);
}

// The endpoint and the counters are the same for each peer, as the drift tests vary only the key,
// the networks and the handshake.
LivePeer livePeer(std::uint8_t k, std::vector<IpNetwork> allowed, std::int64_t handshake) {
  return LivePeer{key(k), "192.0.2.1:1000", std::move(allowed), handshake, 1, 2};
}

constexpr std::int64_t kNow = 1700000000;

// Lays a peer out as in a file: the section at line, its key one below and all its AllowedIPs two
// below. hubPeer(6, ...) therefore puts them at 6, 7 and 8, and findings about the peer are
// expected to cite 6.
PeerFacts hubPeer(int line, std::uint8_t k, std::vector<const char*> allowed) {
  PeerFacts p;
  p.line = line;
  p.publicKey = Located<KeyBytes>{key(k), line + 1};
  for (const char* a : allowed) p.allowedIPs.push_back({net(a), line + 2});
  return p;
}

// Only text to these tests: it goes in with the view and is expected back between backticks in the
// findings.
constexpr const char* kApply = "wg syncconf wg0 <(wg-quick strip /etc/wireguard/wg0.conf)";

// Runs liveDrift and turns its findings into strings, in the order they come. One with a path
// shows as "path:line: text"; one without, for a peer that the file lacks, shows as its text
// alone.
std::vector<std::string> driftOf(const LiveDump& dump, const ConfFacts& hub) {
  // The view holds a pointer to the facts, so hub must live as long as the view is used.
  HubView view{"/etc/wireguard/wg0.conf", "wg0", kApply, &hub};
  std::vector<std::string> shown;
  for (const DriftFinding& d : liveDrift(dump, view, SecretKeys{})) {
    const Finding& f = d.finding;
    EXPECT_EQ(f.severity, Severity::Error);
    shown.push_back((f.path.empty() ? "" : f.path + ":" + std::to_string(f.line) + ": ") + f.text);
  }
  return shown;
}

// Each drift finding's kind, and the fill byte of the peer's key it concerns where it has one.
std::vector<std::string> driftKindsOf(const LiveDump& dump, const ConfFacts& hub) {
  HubView view{"/etc/wireguard/wg0.conf", "wg0", kApply, &hub};
  std::vector<std::string> kinds;
  for (const DriftFinding& d : liveDrift(dump, view, SecretKeys{})) {
    // The first byte of the key is enough to name a peer here, since the test keys repeat one
    // byte. It is printed as a number, so key(1) gives "allowed-ips-drift 1"; a finding about the
    // interface itself has no peer and gets no number.
    kinds.push_back(std::string(kindCode(d.finding.kind)) +
                    (d.peer ? " " + std::to_string((*d.peer)[0]) : ""));
  }
  return kinds;
}

TEST(LiveDrift, ARunningInterfaceThatIsItsFileHasNoDrift) {
  ConfFacts hub;
  hub.publicKey = Located<KeyBytes>{key(9), 2};
  hub.listenPort = Located<int>{51820, 4};
  // Another order, a host bit set, an item twice: wg holds the same networks.
  hub.peers = {hubPeer(6, 1, {"10.9.0.7/24", "10.8.0.2/32", "10.8.0.2/32"}),
               hubPeer(10, 2, {"10.8.0.3/32"})};
  // One peer has had a handshake and the other none, and neither may count as drift: the file says
  // nothing of handshakes.
  LiveDump dump{LiveInterface{key(9), 51820},
                {livePeer(2, {net("10.8.0.3/32")}, 0),
                 livePeer(1, {net("10.8.0.2/32"), net("10.9.0.0/24")}, kNow)},
                {}};
  EXPECT_EQ(driftOf(dump, hub), std::vector<std::string>{});
}

TEST(LiveDrift, DriftFindingsByTheHubFilesLinesThenTheInterfaces) {
  ConfFacts hub;
  hub.publicKey = Located<KeyBytes>{key(9), 2};
  hub.listenPort = Located<int>{51820, 4};
  hub.peers = {hubPeer(6, 1, {"10.8.0.2/32"}), hubPeer(10, 2, {"10.8.0.3/32"}),
               hubPeer(14, 3, {"10.8.0.9/32"}),  // an earlier twin, which wg drops
               hubPeer(18, 3, {"10.8.0.4/32"})};
  // Findings show a key as its first eight base64 characters and an ellipsis, enough to find it in
  // the file.
  std::string k1 = encodeKey(key(1)).substr(0, 8) + "…";
  std::string k5 = encodeKey(key(5)).substr(0, 8) + "…";
  std::string k8 = encodeKey(key(8)).substr(0, 8) + "…";
  std::string k9 = encodeKey(key(9)).substr(0, 8) + "…";
  // Against the file, the interface has another key and port, a network too many on peer 1, no
  // peer 2, and the extra peers 5 and 6. Peer 6 has no networks, so its finding must say (none)
  // where the others name an address.
  LiveDump dump{LiveInterface{key(8), 51821},
                {livePeer(1, {net("10.8.0.2/32"), net("10.8.0.9/32")}, kNow),
                 livePeer(5, {net("10.8.0.9/32")}, 0), livePeer(3, {net("10.8.0.4/32")}, 0),
                 livePeer(6, {}, 0)},
                {}};
  std::string file = "/etc/wireguard/wg0.conf";
  std::string apply = std::string("`") + kApply + "`";
  // The order is part of what is tested: first findings with a line in the hub file, by rising
  // line (2, 4, 6, 10), then the peers found only on the interface, in the order of the dump.
  const std::vector<std::string> expected = {
      file + ":2: the public key of this PrivateKey is " + k9 + ", but wg0's is " + k8 + "; " +
          apply + " gives wg0 the file's key",
      file + ":4: ListenPort 51820, but wg0 listens on 51821; " + apply +
          " gives wg0 the file's ListenPort",
      file + ":6: peer " + k1 +
          " has AllowedIPs 10.8.0.2/32 here and 10.8.0.2/32, 10.8.0.9/32 on wg0; " + apply +
          " gives wg0 the file's AllowedIPs",
      file + ":10: peer 10.8.0.3/32 (" + encodeKey(key(2)).substr(0, 8) +
          "…) is not on wg0: it comes at the next restart; " + apply + " loads it now",
      "wg0: peer 10.8.0.9/32 (" + k5 + ") is on the interface but not in " + file +
          ": it goes at the next restart; " + apply + " removes it now",
      "wg0: peer (none) (" + encodeKey(key(6)).substr(0, 8) + "…) is on the interface but not in " +
          file + ": it goes at the next restart; " + apply + " removes it now",
  };
  EXPECT_EQ(driftOf(dump, hub), expected);
  EXPECT_EQ(driftKindsOf(dump, hub),
            (std::vector<std::string>{"public-key-drift", "listen-port-drift",
                                      "allowed-ips-drift 1", "peer-not-on-interface 2",
                                      "peer-not-in-file 5", "peer-not-in-file 6"}));
}

TEST(LiveDrift, AnInterfaceWithoutAKeyDiffersFromAFileWithOne) {
  ConfFacts hub;
  hub.publicKey = Located<KeyBytes>{key(9), 3};
  // The file sets no ListenPort, so the interface's 51820 must raise nothing and the key is the
  // only finding.
  LiveDump dump{LiveInterface{std::nullopt, 51820}, {}, {}};
  EXPECT_EQ(
      driftOf(dump, hub),
      std::vector<std::string>{"/etc/wireguard/wg0.conf:3: the public key of this PrivateKey is " +
                               encodeKey(key(9)).substr(0, 8) + "…, but wg0 has none; `" + kApply +
                               "` gives wg0 the file's key"});
}

// Units are cut off, not rounded: 659 s is still 10 min and 86399 s still 23 h. Seconds last up to
// 599, so ages near the rekey time stay exact. A negative age, as when a handshake lies ahead of
// the local clock, shows as 0 s.
TEST(AgeText, SecondsUnderTenMinutesThenTheLargestWholeUnit) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {{0, "0 s"},     {12, "12 s"},    {60, "60 s"},    {143, "143 s"},
                        {599, "599 s"}, {600, "10 min"}, {659, "10 min"}, {3599, "59 min"},
                        {3600, "1 h"},  {86399, "23 h"}, {86400, "1 d"},  {864000, "10 d"},
                        {-3, "0 s"}};
  for (const Case& c : cases) EXPECT_EQ(ageText(c.seconds), c.text) << c.seconds;
}

// Under 150 s a live node shows as down: the warning says why; from 150 s on there is none.
TEST(StaleWarning, UnderTheRekeyTimeAndTheKeepaliveOnly) {
  // The text gives the sum behind the limit: 120 s until the rekey and up to 25 s until the next
  // packet make 145 s, just under the 150 s from which no warning comes.
  auto warning = staleWarning(30);
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->severity, Severity::Warning);
  EXPECT_EQ(kindCode(warning->kind), "stale-under-rekey");
  EXPECT_EQ(warning->path, "");
  EXPECT_EQ(warning->text,
            "--stale 30 is under 150 s: live nodes will show as down; wireguard-go's initiator "
            "rekeys 120 s after a handshake, and a node with PersistentKeepalive = 25 may send "
            "its next packet up to 25 s later, so a live node's last handshake can be about 145 "
            "s old");
  // 149 and 150 are the two sides of the limit: 150 itself is already accepted.
  EXPECT_TRUE(staleWarning(149).has_value());
  EXPECT_FALSE(staleWarning(150).has_value());
  EXPECT_FALSE(staleWarning(86400).has_value());
}

TEST(AbsentHint, TheCommandOnlyWhereTheHubFileMayBeLoaded) {
  // Neither view has facts, so absentHint must manage with a null pointer there. The hint names
  // tunrig's own command, not the text of kApply.
  HubView safe{"wg0.conf", "wg0", kApply, nullptr};
  HubView unsafe{"wg0.conf", "wg1", "", nullptr};
  EXPECT_EQ(absentHint(safe), "not on wg0: run tunrig orvo-sync --apply");
  EXPECT_EQ(absentHint(unsafe), "not on wg1");
}

// The unit is chosen after rounding, so a value never shows as 1024 of a unit that has a larger
// one above it. One decimal is kept only while the rounded value is below ten, and bytes have
// none.
TEST(SizeText, BinaryUnitsOneDecimalBelowTen) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // 10188 / 1024 is 9.949 and shows as 9.9, while one byte more is 9.950 and becomes a plain 10.
  // 1048063 bytes are 1023.499 KiB and stay in KiB. GiB is the largest unit, so 5 TiB shows as
  // 5120 GiB.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1229, "1.2 KiB"},
      {10188, "9.9 KiB"},
      {10189, "10 KiB"},  // 9.95 KiB rounds to 10
      {90112, "88 KiB"},
      {1048063, "1023 KiB"},
      {1048064, "1.0 MiB"},  // 1023.5 KiB would show
                             // as 1024 KiB
      {3565158, "3.4 MiB"},
      {1073741824, "1.0 GiB"},
      {5ull << 40, "5120 GiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tunrig
