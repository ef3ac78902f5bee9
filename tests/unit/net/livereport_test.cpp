// The table, the counts and the JSON document of status, from states made by hand.
#include "net/livereport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/quote.h"
#include "net_values.h"
#include "node_values.h"

namespace tunrig {
namespace {

using test::addr;
using test::key;

// Puts the node's path under a directory, so that n1 has wireguard_configs/n1_wg0.conf as its file
// in the JSON.
Node node(std::string name, const char* address, std::uint8_t k) {
  return test::node(std::move(name), address, k, "wireguard_configs/");
}

constexpr std::int64_t kNow = 1700000000;

// One row for each of up, down and never, and two absent ones. The rows hold pointers to the
// members above them, so states must stay declared last, a copied Fixture would still point into
// the first one, and a test may change a node in place but not add one.
struct Fixture {
  std::vector<Node> nodes = {node("n1", "10.8.0.2", 1), node("n2", "10.8.0.3", 2),
                             node("n3", "10.8.0.4", 3), node("wide-名前", "10.8.0.10", 4),
                             node("n5", nullptr, 5)};
  // The byte counts are chosen to come out even in the table: 1258291 / 1048576 is 1.2 MiB,
  // 3565158 / 1048576 is 3.4 MiB, 90112 / 1024 is 88 KiB and 92160 / 1024 is 90 KiB. The third
  // peer has no handshake, endpoint or traffic.
  std::vector<LivePeer> peers = {
      {key(1), "192.0.2.7:41234", {}, kNow - 12, 1258291, 3565158},
      {key(2), "[fd00::9]:51000", {}, kNow - 419, 90112, 92160},
      {key(3), "", {}, 0, 0, 0},
  };
  std::vector<NodeStatus> states = {
      {&nodes[0], NodeState::Up, &peers[0]},    {&nodes[1], NodeState::Down, &peers[1]},
      {&nodes[2], NodeState::Never, &peers[2]}, {&nodes[3], NodeState::Absent, nullptr},
      {&nodes[4], NodeState::Absent, nullptr},
  };
};

// The absent rows' note is longer than any handshake text, yet rx still starts two blanks after
// "handshake 419 s ago": the note does not widen the column. n3 has no endpoint and ends at its tx
// value, without padding.
TEST(StatusTable, ColumnsAlignedOverTheTableWithoutTrailingBlanks) {
  Fixture f;
  // The wide name takes 9 columns on a terminal (each of its two ideographs two) in 11 bytes.
  const std::vector<std::string> expected = {
      "n1         10.8.0.2   up      handshake 12 s ago   rx 1.2 MiB  tx 3.4 "
      "MiB  "
      "from 192.0.2.7:41234",
      "n2         10.8.0.3   down    handshake 419 s ago  rx 88 KiB   tx 90 "
      "KiB   "
      "from [fd00::9]:51000",
      "n3         10.8.0.4   never   no handshake         rx 0 B      tx 0 B",
      "wide-名前  10.8.0.10  absent  not on wg0: run tunrig orvo-sync --apply",
      "n5         -          absent  not on wg0: run tunrig orvo-sync --apply",
  };
  EXPECT_EQ(statusTable(f.states, kNow, "tunrig audit", "not on wg0: run tunrig orvo-sync --apply"),
            expected);
}

// A name is shown as every message shows a value; columns that no node fills take no room.
TEST(StatusTable, NamesQuotedAndEmptyColumnsLeftOut) {
  // The width is taken from the name as shown: quotes and the four characters of the escape make
  // it 13 columns, so n2 is followed by 11 blanks of padding and the gap of 2.
  std::vector<Node> nodes = {node("bad\x1b[31m", "10.8.0.2", 1), node("n2", "10.8.0.3", 2)};
  std::vector<NodeStatus> states = {{&nodes[0], NodeState::Absent, nullptr},
                                    {&nodes[1], NodeState::Absent, nullptr}};
  const std::vector<std::string> expected = {"\"bad\\x1b[31m\"  10.8.0.2  absent",
                                             "n2             10.8.0.3  absent"};
  EXPECT_EQ(statusTable(states, kNow), expected);
  // No rows give no lines at all, not a heading or an empty line.
  EXPECT_EQ(statusTable({}, kNow), std::vector<std::string>{});
  // An absent node's note stands where the handshake would, though no node fills that column.
  EXPECT_EQ(statusTable(states, kNow, "tunrig audit", "not on wg0"),
            (std::vector<std::string>{"\"bad\\x1b[31m\"  10.8.0.2  absent  not on wg0",
                                      "n2             10.8.0.3  absent  not on wg0"}));
}

// A site's routes come last on its row, and as "routes" in its JSON; a node without has neither.
TEST(StatusTable, ASitesRoutesOnItsRowAndInItsJson) {
  Fixture f;
  // The rows point at these nodes, so routes set here after the Fixture was built are seen by the
  // table and the JSON.
  f.nodes[2].state.routes = {*parseNetwork("192.168.10.0/24"), *parseNetwork("192.168.20.0/24")};
  const std::vector<std::string> table = statusTable(f.states, kNow);
  // The endpoint column, which n1 and n2 fill, stands between.
  EXPECT_EQ(table[2], "n3         10.8.0.4   never   no handshake         rx 0 B      tx 0 B" +
                          std::string(28, ' ') + "routes 192.168.10.0/24, 192.168.20.0/24");
  // Without a note, an absent row ends at its state, and the routes of another row add no blanks
  // to it.
  EXPECT_EQ(table[4], "n5         -          absent");
  StatusDocument doc{"wg0", "/etc/wireguard/wg0.conf", kNow, 180, f.states,
                     {},    countStatus(f.states, {}), {}};
  auto j = nlohmann::json::parse(statusJson(doc));
  EXPECT_EQ(j["nodes"][2]["routes"], nlohmann::json({"192.168.10.0/24", "192.168.20.0/24"}));
  // A node without routes has no such key, unlike a missing address, which is written as null.
  EXPECT_FALSE(j["nodes"][0].contains("routes"));
}

// A node in the future shows how far ahead, never "0 s ago"; the summary and the JSON count it.
TEST(StatusTable, AHandshakeInTheFutureShowsHowFarAhead) {
  std::vector<Node> nodes = {node("n1", "10.8.0.2", 1)};
  std::vector<LivePeer> peers = {{key(1), "", {}, kNow + 365 * 86400, 5, 6}};
  std::vector<NodeStatus> states = {{&nodes[0], NodeState::Future, &peers[0]}};
  // The distance is shown in days here, 31536000 s / 86400 being 365.
  EXPECT_EQ(
      statusTable(states, kNow),
      std::vector<std::string>{"n1  10.8.0.2  future  handshake 365 d ahead  rx 5 B  tx 6 B"});
  StatusCounts c = countStatus(states, {});
  // The future count is named only when it isn't zero; the summaries of the other tests, with no
  // such node, leave it out.
  EXPECT_EQ(summaryText(c), "status: 1 nodes, 0 up, 0 down, 0 never, 0 absent, 1 future, 0 errors");
  auto j = nlohmann::json::parse(statusJson({"wg0", "wg0.conf", kNow, 180, states, {}, c}));
  EXPECT_EQ(j["nodes"][0]["state"], "future");
  EXPECT_EQ(j["counts"]["future"], 1);
}

// No control character, DEL, C1 control, bidirectional control or separator reaches the
// document raw: each is a \u escape, and the text parsed back is the name itself. "file" is the
// path itself; "shown", only where that differs, the path as messages show it.
TEST(StatusJson, ControlsAreUnicodeEscapesAndFileIsThePathItself) {
  // Each name ends in, or holds, one character that must not reach the document raw, with the
  // escape expected for it.
  struct Case {
    std::string name;
    std::string escaped;  // in the document
  };
  const std::vector<Case> cases = {
      {"a\x01", "\\u0001"},         {"a\t", "\\u0009"},           {"a\n", "\\u000a"},
      {"a\x1b[2J", "\\u001b"},      {"a\x7f", "\\u007f"},         {"a\xc2\x85", "\\u0085"},
      {"a\xc2\x9b", "\\u009b"},     {"a\xe2\x80\xa8", "\\u2028"}, {"a\xe2\x80\xa9", "\\u2029"},
      {"a\xe2\x80\xaa", "\\u202a"}, {"a\xe2\x80\xae", "\\u202e"}, {"a\xe2\x81\xa6", "\\u2066"},
      {"a\xe2\x81\xa9", "\\u2069"},
  };
  for (const Case& c : cases) {
    std::vector<Node> nodes = {node(c.name, "10.8.0.2", 1), node("n2", "10.8.0.3", 2)};
    // Both are copies, taken before the next line overwrites the path.
    const std::string file = nodes[0].path, shown = showValue(file);
    nodes[0].path = shown;
    // A node holds its raw path in file only when that differs from the shown one in path; the
    // JSON's "file" must come out raw either way.
    if (shown != file) nodes[0].file = file;
    std::vector<NodeStatus> states = {{&nodes[0], NodeState::Absent, nullptr},
                                      {&nodes[1], NodeState::Absent, nullptr}};
    std::vector<Finding> findings = {{Severity::Error, FindingKind::BadKey, shown, 0, "x"}};
    std::string text =
        statusJson({"wg0", "hub/" + c.name + ".conf", kNow, 180, states, findings, {}});
    EXPECT_NE(text.find(c.escaped), std::string::npos) << c.escaped;
    // A line feed is let through because the document itself is laid out in lines. One left raw
    // inside a string is still caught, since the parse below would reject it.
    for (size_t i = 0; i < text.size(); ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      ASSERT_FALSE((b < 0x20 && b != '\n') || b == 0x7F) << c.escaped << " at " << i;
      // Some of the characters take several bytes, so the rest of the text is tested from each
      // offset, not just the single byte.
      std::string_view rest = std::string_view(text).substr(i);
      ASSERT_FALSE(isC1Control(rest) || isLayoutControl(rest)) << c.escaped << " at " << i;
    }
    // With exceptions off, a text that is not JSON gives a discarded value, so the failure can
    // print the document.
    auto j = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text;
    EXPECT_EQ(j["nodes"][0]["name"], c.name);
    EXPECT_EQ(j["nodes"][0]["file"], file);
    if (shown == file) {
      EXPECT_FALSE(j["nodes"][0].contains("shown")) << c.escaped;  // a tab is shown as it is
    } else {
      EXPECT_EQ(j["nodes"][0]["shown"], shown) << c.escaped;
    }
    // The hub's path is written raw like "file", while a finding's path stays in the form messages
    // show.
    EXPECT_EQ(j["hub"], "hub/" + c.name + ".conf");
    EXPECT_EQ(j["findings"][0]["path"], shown);
    // The second node is the same in each case: an ordinary name beside the odd one gets no
    // "shown".
    EXPECT_EQ(j["nodes"][1]["file"], "wireguard_configs/n2_wg0.conf");
    EXPECT_FALSE(j["nodes"][1].contains("shown"));
  }
}

// A peer without a node file is a marked row, counted apart from the nodes; a node whose address
// another peer holds is marked with that peer. The JSON says which rows have a node file.
TEST(StatusTable, PeersWithoutANodeFileAndAHeldAddressAreMarked) {
  std::vector<Node> nodes = {node("n1", "10.8.0.2", 1), node("n2", "10.8.0.3", 2),
                             node("laptop", "10.8.0.40", 3)};
  // These two nodes stand for peers that no node file holds; with no path, their "file" is null in
  // the JSON.
  nodes[1].path.clear();
  nodes[2].path.clear();
  std::vector<LivePeer> peers = {{key(1), "", {}, kNow - 5, 0, 0},
                                 {key(2), "", {}, kNow - 5, 0, 0},
                                 {key(3), "", {}, 0, 0, 0}};
  // The fifth and sixth fields of n1's row are the peer that holds its address and that peer's
  // name. The table shows the name, the JSON the peer's public key.
  std::vector<NodeStatus> states = {
      {&nodes[0], NodeState::Up, &peers[0], PeerFiling::NodeFile, &peers[1], "n2"},
      {&nodes[1], NodeState::Up, &peers[1], PeerFiling::HubBlock, nullptr, {}},
      {&nodes[2], NodeState::Never, &peers[2], PeerFiling::HubFile, nullptr, {}}};
  EXPECT_EQ(statusTable(states, kNow),
            (std::vector<std::string>{
                "n1      10.8.0.2   up     handshake 5 s ago  rx 0 B  tx 0 B  (address held by n2)",
                "n2      10.8.0.3   up     handshake 5 s ago  rx 0 B  tx 0 B  (no node file)",
                "laptop  10.8.0.40  never  no handshake       rx 0 B  tx 0 B  (no node file; the "
                "hub file's own)"}));
  // Two rows are up and one never, yet the summary has 1 up and 0 never: rows without a node file
  // are left out of the state counts as well as of the nodes.
  StatusCounts c = countStatus(states, {});
  EXPECT_EQ(summaryText(c),
            "status: 1 nodes, 1 up, 0 down, 0 never, 0 absent, 2 peers without a node file, 0 "
            "errors");
  auto j = nlohmann::json::parse(statusJson({"wg0", "wg0.conf", kNow, 180, states, {}, c}));
  EXPECT_EQ(j["nodes"][0]["has_node_file"], true);
  EXPECT_EQ(j["nodes"][0]["address_held_by"], encodeKey(key(2)));
  EXPECT_EQ(j["nodes"][1]["has_node_file"], false);
  EXPECT_TRUE(j["nodes"][1]["file"].is_null());
  EXPECT_FALSE(j["nodes"][1].contains("address_held_by"));
  EXPECT_EQ(j["counts"]["nodes"], 1);
  EXPECT_EQ(j["counts"]["without_node_file"], 2);
  // Without the laptop one such peer remains, which the summary must put in the singular.
  states.pop_back();
  EXPECT_TRUE(
      summaryText(countStatus(states, {})).ends_with(", 1 peer without a node file, 0 errors"));
}

TEST(StatusCounts, EachStateAndEachSeverity) {
  Fixture f;
  // The kind is the same in all three, so severity alone decides the count: 2 errors and 1
  // warning.
  std::vector<Finding> findings = {{Severity::Error, FindingKind::BadKey, "", 0, "a"},
                                   {Severity::Warning, FindingKind::BadKey, "hub.conf", 3, "b"},
                                   {Severity::Error, FindingKind::BadKey, "hub.conf", 4, "c"}};
  StatusCounts c = countStatus(f.states, findings);
  EXPECT_EQ(summaryText(c), "status: 5 nodes, 1 up, 1 down, 1 never, 2 absent, 2 errors");
  // Warnings are counted although the summary line doesn't mention them.
  EXPECT_EQ(c.warnings, 1);
  EXPECT_EQ(summaryText(countStatus({}, {})),
            "status: 0 nodes, 0 up, 0 down, 0 never, 0 absent, 0 errors");
}

TEST(StatusJson, ParsedBackItHoldsEveryNodeAndFinding) {
  Fixture f;
  // The row of n5 points at this node, so the new name reaches the document. JSON must be valid
  // UTF-8, so the two bytes cannot be written as they are.
  f.nodes[4].name = "bad\xff\xfename";  // not UTF-8
  std::vector<Finding> findings = {
      {Severity::Error, FindingKind::BadKey, "", 0, "wg0: peer on the interface"},
      {Severity::Warning, FindingKind::SaveConfig, "/hub.conf", 3, "SaveConfig"}};
  // The first concerns n2, the second a peer of no node file.
  const std::vector<FindingSubject> subjects = {{&f.nodes[1], std::nullopt}, {nullptr, key(7)}};
  StatusDocument doc{"wg0",    "/etc/wireguard/wg0.conf",       kNow,    180, f.states,
                     findings, countStatus(f.states, findings), subjects};
  std::string text = statusJson(doc);
  // The order of the first keys and the two-blank indent are checked on the text, because the
  // parsed object sorts its keys and would hide a change.
  ASSERT_TRUE(text.starts_with("{\n  \"schema\": 1,\n  \"interface\": \"wg0\",\n"));
  ASSERT_TRUE(text.ends_with("\n}"));
  auto j = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << text;
  EXPECT_EQ(j["interface"], "wg0");
  EXPECT_EQ(j["hub"], "/etc/wireguard/wg0.conf");
  EXPECT_EQ(j["time"], kNow);
  EXPECT_EQ(j["stale_seconds"], 180);
  // This stops the test on a short array; indexing past the end of a non-const one would add nulls
  // instead of failing.
  ASSERT_EQ(j["nodes"].size(), 5u);
  const auto& n1 = j["nodes"][0];
  EXPECT_EQ(n1["name"], "n1");
  EXPECT_EQ(n1["file"], "wireguard_configs/n1_wg0.conf");
  EXPECT_EQ(n1["address"], "10.8.0.2");
  EXPECT_EQ(n1["public_key"], encodeKey(key(1)));
  EXPECT_EQ(n1["state"], "up");
  EXPECT_EQ(n1["latest_handshake"], kNow - 12);
  EXPECT_EQ(n1["endpoint"], "192.0.2.7:41234");
  EXPECT_EQ(n1["rx_bytes"], 1258291);
  EXPECT_EQ(n1["tx_bytes"], 3565158);
  const auto& n3 = j["nodes"][2];
  EXPECT_EQ(n3["state"], "never");
  // A handshake of 0 and an empty endpoint mean there was none, so they become null. The byte
  // counts of a peer on the interface stay numbers, even at 0.
  EXPECT_TRUE(n3["latest_handshake"].is_null());
  EXPECT_TRUE(n3["endpoint"].is_null());
  EXPECT_EQ(n3["rx_bytes"], 0);
  const auto& n5 = j["nodes"][4];
  EXPECT_EQ(n5["name"], "bad\xef\xbf\xbd\xef\xbf\xbdname");  // U+FFFD for each bad byte
  EXPECT_EQ(n5["state"], "absent");
  EXPECT_TRUE(n5["address"].is_null());
  // An absent node has no peer to read from, so its count is null, which keeps it apart from n3's
  // real 0.
  EXPECT_TRUE(n5["rx_bytes"].is_null());
  EXPECT_EQ(j["nodes"][3]["name"], "wide-名前");
  ASSERT_EQ(j["findings"].size(), 2u);
  EXPECT_EQ(j["findings"][0],
            nlohmann::json::parse(R"({"kind":"bad-key","severity":"error","path":null,
                                      "line":null,"text":"wg0: peer on the interface",
                                      "node":"n2","address":"10.8.0.3","public_key":")" +
                                  encodeKey(key(2)) + "\"}"));
  // With a key but no node, the finding still tells which peer it concerns, while name and address
  // are null.
  EXPECT_EQ(j["findings"][1], nlohmann::json::parse(R"({"kind":"save-config","severity":"warning",
                                      "path":"/hub.conf","line":3,"text":"SaveConfig",
                                      "node":null,"address":null,"public_key":")" +
                                                    encodeKey(key(7)) + "\"}"));
  // No "future" or "without_node_file" key is expected here: with no such rows, those counts are
  // left out rather than written as 0.
  EXPECT_EQ(j["counts"], nlohmann::json::parse(R"({"nodes":5,"up":1,"down":1,"never":1,
                                                   "absent":2,"errors":1,"warnings":1})"));
}

}  // namespace
}  // namespace tunrig
