// status --prometheus from a reading made by hand: the families, their samples and labels.
#include "net/liveprometheus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/keys.h"
#include "net_values.h"
#include "node_values.h"

namespace tunrig {
namespace {

using test::key;
using test::net;

// The handshakes are offsets from this fixed clock, so the expected text can hold plain numbers:
// kNow - 12 is written as 1699999988, and kNow - 900 as 1699999100.
constexpr std::int64_t kNow = 1700000000;

// The whole text is compared, so the order of the families, the HELP and TYPE lines, the order of
// the labels and the missing line feed at the end are all part of what is checked.
TEST(StatusPrometheus, PeersNodesAndFindingsEachAFamily) {
  std::vector<Node> nodes = {test::node("n1", "10.8.0.2", 1), test::node("n2", "10.8.0.3", 2),
                             test::node("q\"b\\s\nl", nullptr, 3)};
  // The last two numbers are bytes received, then bytes sent: the first peer's 10 and 20 come out
  // as received 10 and sent 20. Samples keep this order, with key 9 between 1 and 3.
  std::vector<LivePeer> peers = {
      {key(1), "192.0.2.7:41234", {net("10.8.0.2/32"), net("10.9.0.0/24")}, kNow - 12, 10, 20},
      {key(9), "", {}, 0, 0, 0},
      {key(3), "", {net("10.8.0.4/32")}, kNow - 900, 3, 4},
  };
  // The rows point into nodes and peers, so neither vector may grow after this. Key 9 has no row
  // and so gets no friendly_name; n2 has a row but no peer and so appears under tunrig_node_up
  // alone, as 0.
  std::vector<NodeStatus> rows = {{&nodes[0], NodeState::Up, &peers[0]},
                                  {&nodes[1], NodeState::Absent, nullptr},
                                  {&nodes[2], NodeState::Down, &peers[2]}};
  // Findings are counted by kind and severity: "a" and "c" become one sample of 2, and no text,
  // path or line is written.
  std::vector<Finding> findings = {
      {Severity::Error, FindingKind::PeerNotInFile, "", 0, "a"},
      {Severity::Error, FindingKind::PeerNotOnInterface, "hub.conf", 9, "b"},
      {Severity::Error, FindingKind::PeerNotInFile, "", 0, "c"},
      {Severity::Warning, FindingKind::SaveConfig, "hub.conf", 5, "d"},
  };
  SecretKeys secrets;
  // A public key whose fingerprint is in this set must not be printed: the label holds its length
  // instead, 44 being the base64 length of 32 bytes.
  secrets.add(privateKeyFingerprint(key(9)));  // a peer's key that is a private key of the run
  const std::string k1 = encodeKey(key(1)), k3 = encodeKey(key(3));
  const std::string p1 = "{interface=\"wg0\",public_key=\"" + k1 +
                         "\",allowed_ips=\"10.8.0.2/32,10.9.0.0/24\",friendly_name=\"n1\"} ";
  // A peer without AllowedIPs keeps the label with an empty value, while a missing friendly_name
  // drops its label altogether.
  const std::string p9 = "{interface=\"wg0\",public_key=\"(44 characters)\",allowed_ips=\"\"} ";
  // The name as messages show it ("q\"b\\s\nl", quoted), then escaped for the label.
  const std::string p3 = "{interface=\"wg0\",public_key=\"" + k3 +
                         "\",allowed_ips=\"10.8.0.4/32\",friendly_name=\"\\\"q\\\\\\\"b\\\\\\\\s"
                         "\\\\nl\\\"\"} ";
  const std::string expected =
      "# HELP wireguard_sent_bytes_total Bytes sent to the peer.\n"
      "# TYPE wireguard_sent_bytes_total counter\n"
      "wireguard_sent_bytes_total" +
      p1 +
      "20\n"
      "wireguard_sent_bytes_total" +
      p9 +
      "0\n"
      "wireguard_sent_bytes_total" +
      p3 +
      "4\n"
      "# HELP wireguard_received_bytes_total Bytes received from the peer.\n"
      "# TYPE wireguard_received_bytes_total counter\n"
      "wireguard_received_bytes_total" +
      p1 +
      "10\n"
      "wireguard_received_bytes_total" +
      p9 +
      "0\n"
      "wireguard_received_bytes_total" +
      p3 +
      "3\n"
      "# HELP wireguard_latest_handshake_seconds Unix time of the latest handshake with the peer; "
      "0 for none.\n"
      "# TYPE wireguard_latest_handshake_seconds gauge\n"
      "wireguard_latest_handshake_seconds" +
      p1 +
      "1699999988\n"
      "wireguard_latest_handshake_seconds" +
      p9 +
      "0\n"
      "wireguard_latest_handshake_seconds" +
      p3 +
      "1699999100\n"
      "# HELP tunrig_node_up 1 when the node's latest handshake is within the stale limit, else "
      "0.\n"
      "# TYPE tunrig_node_up gauge\n"
      "tunrig_node_up{node=\"n1\",address=\"10.8.0.2\",state=\"up\"} 1\n"
      "tunrig_node_up{node=\"n2\",address=\"10.8.0.3\",state=\"absent\"} 0\n"
      "tunrig_node_up{node=\"\\\"q\\\\\\\"b\\\\\\\\s\\\\nl\\\"\",address=\"\",state=\"down\"} 0\n"
      "# HELP tunrig_findings The findings of the reading, by kind and severity.\n"
      "# TYPE tunrig_findings gauge\n"
      "tunrig_findings{kind=\"peer-not-in-file\",severity=\"error\"} 2\n"
      "tunrig_findings{kind=\"peer-not-on-interface\",severity=\"error\"} 1\n"
      "tunrig_findings{kind=\"save-config\",severity=\"warning\"} 1";
  EXPECT_EQ(statusPrometheus({"wg0", peers, rows, findings}, secrets), expected);
}

// Nothing read (status could not look): the families stand, with the one finding.
// A peer without a node file is a row, not a node: no tunrig_node_up; the hub file's name for it
// is its friendly_name, and one named by its key's start has none.
TEST(StatusPrometheus, PeersWithoutANodeFile) {
  std::vector<Node> nodes = {test::node("n1", "10.8.0.2", 1), test::node("laptop", nullptr, 2),
                             test::node(encodeKey(key(3)).substr(0, 8) + "…", nullptr, 3)};
  std::vector<LivePeer> peers = {
      {key(1), "", {}, kNow, 1, 2}, {key(2), "", {}, kNow, 1, 2}, {key(3), "", {}, 0, 0, 0}};
  // The last field is true just for the row whose name is the start of its key; that row must get
  // no friendly_name, since the key is in the labels already.
  std::vector<NodeStatus> rows = {
      {&nodes[0], NodeState::Up, &peers[0]},
      {&nodes[1], NodeState::Up, &peers[1], PeerFiling::HubFile, nullptr, {}, false},
      {&nodes[2], NodeState::Never, &peers[2], PeerFiling::InterfaceOnly, nullptr, {}, true}};
  std::string text = statusPrometheus({"wg0", peers, rows, {}});
  // The closing brace is part of the search, so friendly_name is shown to be the last label.
  EXPECT_NE(text.find("public_key=\"" + encodeKey(key(2)) +
                      "\",allowed_ips=\"\",friendly_name=\"laptop\"}"),
            std::string::npos)
      << text;
  // Here the brace right after allowed_ips is the proof that no friendly_name follows.
  EXPECT_NE(text.find("public_key=\"" + encodeKey(key(3)) + "\",allowed_ips=\"\"}"),
            std::string::npos)
      << text;
  // n1's sample has to be there, or the two absences below would also hold for an empty family.
  EXPECT_NE(text.find("tunrig_node_up{node=\"n1\""), std::string::npos);
  EXPECT_EQ(text.find("tunrig_node_up{node=\"laptop\""), std::string::npos) << text;
  // Never is the state of the third row alone, so this covers it without spelling out its name.
  EXPECT_EQ(text.find("state=\"never\""), std::string::npos) << text;
}

TEST(StatusPrometheus, NoPeersNoNodesOneFinding) {
  std::vector<Finding> findings = {{Severity::Error, FindingKind::WgShowFailed, "", 0, "x"}};
  std::string text = statusPrometheus({"wg0", {}, {}, findings});
  EXPECT_TRUE(
      text.ends_with("# TYPE tunrig_findings gauge\n"
                     "tunrig_findings{kind=\"wg-show-failed\",severity=\"error\"} 1"))
      << text;
  // The brace limits the search to samples; the family's HELP and TYPE lines hold the bare name.
  EXPECT_EQ(text.find("wireguard_sent_bytes_total{"), std::string::npos);
}

TEST(LabelValue, BackslashQuoteAndLineFeedEscaped) {
  struct Case {
    std::string value, written;
  };
  // A line feed becomes a backslash and an n, while a backslash and an n in the value become two
  // backslashes and an n, so the two stay distinct. Tab, carriage return and UTF-8 pass unchanged,
  // as the exposition format escapes only the three.
  const Case cases[] = {
      {"n1", "n1"},     {"a\"b", "a\\\"b"},   {"a\\b", "a\\\\b"}, {"a\nb", "a\\nb"},
      {"\\n", "\\\\n"}, {"a\tb\r", "a\tb\r"}, {"名前", "名前"},   {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(labelValue(c.value), c.written) << c.value;
}

}  // namespace
}  // namespace tunrig
