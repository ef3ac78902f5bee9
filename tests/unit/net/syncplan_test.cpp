// The sync plan as a table: each state of the hub file's block against each change of the node
// files, with the exact change lines and new text, or the exact refusals. The facts and findings
// come from the real checks of small texts, as audit hands them to the plan.
#include "net/syncplan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/nodeconf.h"
#include "net/wgquick.h"
#include "shell_output.h"

namespace tunrig {
namespace {

struct Keys {
  std::string priv;
  std::string pub;
};

// A fixed key pair for each seed.
Keys keysOf(std::uint8_t seed) {
  KeyBytes priv;
  priv.fill(seed);
  return {encodeKey(priv), encodeKey(derivePublicKey(priv))};
}

const Keys kHubKeys = keysOf(1);
const std::string kHandKey = keysOf(7).pub;
const std::string kOtherHandKey = keysOf(8).pub;

const std::string kHubPlace = "hub/wg0.conf";
const std::string kBegin = std::string(kBlockBeginMarker) + "\n";
const std::string kEnd = std::string(kBlockEndMarker) + "\n";
// Lines 1 to 4.
const std::string kInterface =
    "[Interface]\nAddress = 10.8.0.1/24\nListenPort = 51820\n"
    "PrivateKey = " +
    kHubKeys.priv + "\n";

// A node file, or a peer of the block.
struct NodeFile {
  std::string host;
  std::uint8_t seed;
  std::string address;
  std::string extra = "";  // lines appended to its file
  std::string file = "";   // its name; empty: <host>_wg0.conf
  std::string key() const { return keysOf(seed).pub; }
};

const NodeFile kN1{"n1", 2, "10.8.0.2"};
const NodeFile kN2{"n2", 3, "10.8.0.3"};
const NodeFile kN3{"n3", 4, "10.8.0.10"};  // sorts after 10.8.0.3 as a number only
// n2 before it had new keys made, and a node whose file was removed.
const NodeFile kOldN2{"n2", 5, "10.8.0.3"};
const NodeFile kGone{"gone", 6, "10.8.0.6"};

// The block as it must read, written out here rather than by the code under test.
std::string blockOf(const std::vector<NodeFile>& peers) {
  std::string text = kBegin;
  for (size_t i = 0; i < peers.size(); ++i) {
    if (i > 0) text += "\n";
    text += "# node: " + peers[i].host + "\n[Peer]\nPublicKey = " + peers[i].key() +
            "\nAllowedIPs = " + peers[i].address + "/32\n";
  }
  return text + kEnd;
}

std::string handPeer(const std::string& key, const std::string& allowedIPs) {
  return "[Peer]\n# kept by hand\nPublicKey = " + key + "\nAllowedIPs = " + allowedIPs + "\n";
}

std::string removed(const NodeFile& peer) {
  return "removed " + peer.host + " " + peer.address + " " + peer.key().substr(0, 8) + "…";
}

// Collects the findings of one file as audit places them.
class PlacedFindings final : public LineSink {
 public:
  PlacedFindings(std::string place, std::vector<Finding>& out)
      : place_(std::move(place)), out_(out) {}
  void report(Severity severity, FindingKind kind, int line, std::string text) override {
    out_.push_back({severity, kind, place_, line, std::move(text)});
  }

 private:
  std::string place_;
  std::vector<Finding>& out_;
};

// What audit gives orvo-sync for the hub's text and the node files of `nodes`, which live in
// wireguard_configs/ as <host>_wg0.conf.
AuditedNetwork audited(const std::string& hubText, const std::vector<NodeFile>& nodes) {
  const IpNetwork network = *parseNetwork("10.8.0.0/24");
  AuditedNetwork out;
  PlacedFindings hubSink(kHubPlace, out.findings);
  out.hub = checkHubConf(hubText, network, hubSink);
  HubSettings settings;
  settings.orvoPublicKey = kHubKeys.pub;
  settings.orvoHost = "orvo.example.net";
  for (const NodeFile& node : nodes) {
    Keys keys = keysOf(node.seed);
    std::string text(buildNodeConfig(node.host, *parseAddress(node.address), Routing::WgOnly,
                                     keys.priv, keys.pub, settings)
                         .view());
    text += node.extra;
    std::string name = node.file.empty() ? node.host + "_wg0.conf" : node.file;
    std::string path = "wireguard_configs/" + name;
    PlacedFindings sink(path, out.findings);
    ConfFacts facts = checkNodeConf(text, hubExpectationFrom(*out.hub, network), sink);
    out.nodes.push_back(nodeOfFile(path, name, facts, path));
  }
  return out;
}

std::vector<std::string> shown(const std::vector<Finding>& findings) {
  std::vector<std::string> lines;
  for (const Finding& f : findings) {
    lines.push_back(f.path + ":" + std::to_string(f.line) + ": " + f.text);
  }
  return lines;
}

std::vector<std::string> shown(const std::vector<BlockChange>& changes) {
  std::vector<std::string> lines;
  for (const BlockChange& c : changes) lines.push_back(changeText(c, ChangeTense::Made));
  return lines;
}

// The changes of the node files since the block was last in step with them: the node files as
// the walk finds them, and the block's peers for them.
enum Change { None, Added, Changed, Removed };
const char* const kChangeNames[] = {"none", "added", "changed", "removed"};
const NodeFile kMovedN2{"n2", 3, "10.8.0.9"};
const std::vector<NodeFile> kNodesAfter[] = {{kN1, kN2}, {kN3, kN1, kN2}, {kN1, kMovedN2}, {kN1}};
const std::vector<NodeFile> kBlockAfter[] = {{kN1, kN2}, {kN1, kN2, kN3}, {kN1, kMovedN2}, {kN1}};

// A state of the hub file, with what the plan makes of it for each change: the change lines,
// or the refusals when `refused`. The new text is `before`, the new block, `after`.
struct State {
  const char* name;
  std::string hubText;
  std::string before;
  std::string after;
  bool refused;
  std::array<std::vector<std::string>, 4> outcomes;  // by Change
};

const std::string kHub = kHubPlace + ":";
const std::string kN1Place = "wireguard_configs/n1_wg0.conf:12";

const std::string kTop = kInterface + "\n";
const std::string kHandBefore = handPeer(kHandKey, "192.168.7.0/24") + "\n";
const std::string kHandAfter = "\n" + handPeer(kOtherHandKey, "172.16.0.0/12, fd00:7::/64");
const std::string kOverlapping = handPeer(kHandKey, "10.8.0.0/28") + "\n";  // lines 6 to 9
const std::string kOverlap = kHub + "9: AllowedIPs 10.8.0.0/28 outside the block overlaps the " +
                             "address 10.8.0.2 of " + kN1Place;
const std::string kTwice = kHub + "6: [Peer] outside the block has the public key of " + kN1Place +
                           "; the block would hold it twice";
const std::string kSaveConfig = kHub +
                                "5: SaveConfig = true: wg-quick would write over this file, and "
                                "the block, on the next down; set it to false";
const std::string kAddN1 = "added n1 10.8.0.2", kAddN2 = "added n2 10.8.0.3";
const std::string kAddN3 = "added n3 10.8.0.10", kMoveN2 = "changed n2: AllowedIPs 10.8.0.9/32";

const State kStates[] = {
    {"no block yet",
     kInterface,
     kTop,
     "",
     false,
     {{{kAddN1, kAddN2}, {kAddN1, kAddN2, kAddN3}, {kAddN1, "added n2 10.8.0.9"}, {kAddN1}}}},
    {"block in step",
     kTop + blockOf({kN1, kN2}),
     kTop,
     "",
     false,
     {{{}, {kAddN3}, {kMoveN2}, {removed(kN2)}}}},
    {"block with a node's old key",
     kTop + blockOf({kN1, kOldN2}),
     kTop,
     "",
     false,
     {{{removed(kOldN2), kAddN2},
       {removed(kOldN2), kAddN2, kAddN3},
       {removed(kOldN2), "added n2 10.8.0.9"},
       {removed(kOldN2)}}}},
    {"block with a node's old address",
     kTop + blockOf({{"n1", 2, "10.8.0.7"}, kN2}),
     kTop,
     "",
     false,
     {{{"changed n1: AllowedIPs 10.8.0.2/32"},
       {"changed n1: AllowedIPs 10.8.0.2/32", kAddN3},
       {"changed n1: AllowedIPs 10.8.0.2/32", kMoveN2},
       {removed(kN2), "changed n1: AllowedIPs 10.8.0.2/32"}}}},
    {"block with the peer of a removed node file",
     kTop + blockOf({kN1, kN2, kGone}),
     kTop,
     "",
     false,
     {{{removed(kGone)},
       {removed(kGone), kAddN3},
       {removed(kGone), kMoveN2},
       {removed(kN2), removed(kGone)}}}},
    {"peers by hand outside the block",
     kTop + kHandBefore + blockOf({kN1, kN2}) + kHandAfter,
     kTop + kHandBefore,
     kHandAfter,
     false,
     {{{}, {kAddN3}, {kMoveN2}, {removed(kN2)}}}},
    {"SaveConfig = true",
     kInterface + "SaveConfig = true\n\n" + blockOf({kN1, kN2}),
     "",
     "",
     true,
     {{{kSaveConfig}, {kSaveConfig}, {kSaveConfig}, {kSaveConfig}}}},
    // The hub's own check finds the block's peers inside 10.8.0.0/28: at the block's lines,
    // mended by the new block.
    {"a peer outside the block overlapping the nodes",
     kTop + kOverlapping + blockOf({kN1, kN2}),
     "",
     "",
     true,
     {{{kOverlap + " and 1 more node address"},
       {kOverlap + " and 2 more node addresses"},
       {kOverlap + " and 1 more node address"},
       {kOverlap}}}},
    {"a peer outside the block with a node's key",
     kTop + handPeer(kN1.key(), "10.8.0.2/32") + "\n" + blockOf({kN1, kN2}),
     "",
     "",
     true,
     {{{kTwice}, {kTwice}, {kTwice}, {kTwice}}}},
};

TEST(SyncPlan, EachStateOfTheBlockAgainstEachChangeOfTheNodes) {
  for (const State& state : kStates) {
    for (Change change : {None, Added, Changed, Removed}) {
      SCOPED_TRACE(std::string(state.name) + ", nodes " + kChangeNames[change]);
      SyncPlan plan(state.hubText, kHubPlace, audited(state.hubText, kNodesAfter[change]));
      if (state.refused) {
        EXPECT_EQ(shown(plan.refusals()), state.outcomes[change]);
        continue;
      }
      ASSERT_EQ(shown(plan.refusals()), std::vector<std::string>{});
      HubRewrite rewrite = plan.rewrite(state.hubText);
      EXPECT_EQ(shown(rewrite.changes), state.outcomes[change]);
      EXPECT_EQ(rewrite.text.view(), state.before + blockOf(kBlockAfter[change]) + state.after);
    }
  }
}

// The audit's errors refuse the write, but for those about the lines of the block, which is
// written anew. The hub file's refusals come first, by line, the plan's own among them.
struct FindingCase {
  const char* name;
  std::string hubText;
  std::vector<NodeFile> nodes;
  std::ptrdiff_t auditErrors;  // how many errors the audit hands in
  std::vector<std::string> refusals;
  std::vector<std::string_view> kinds;  // of the refusals
  std::vector<std::string> changes;     // with no refusals
};

const NodeFile kBrokenN2{"n2", 3, "10.8.0.3", "Bogus = 1\n"};  // line 21 of its file
// The block with a line after n1's AllowedIPs.
const std::string kBlockWithBadLine = [] {
  std::string block = blockOf({kN1, kN2});
  return block.insert(block.find("\n# node: n2"), "\nBogus = 1");
}();
// Lines 5 SaveConfig, 7 [Peer] by hand, 11 its bad line, 13 the BEGIN marker.
const std::string kHandWithBadLine =
    kInterface + "SaveConfig = true\n\n" + handPeer(kHandKey, "192.168.7.0/24") + "Bogus = 1\n\n";
const FindingCase kFindingCases[] = {
    {"a line wg refuses inside the block",
     kTop + kBlockWithBadLine,
     {kN1, kN2},
     1,
     {},
     {},
     {"rewrote the block's layout"}},
    {"the hub's, the plan's and a node's errors",
     kHandWithBadLine + blockOf({kN1, kN2}),
     {kN1, kBrokenN2},
     2,
     {kSaveConfig, kHub + "11: unknown key Bogus in [Peer]",
      "wireguard_configs/n2_wg0.conf:21: unknown key Bogus in [Peer]"},
     {"save-config", "unknown-key", "unknown-key"},
     {}},
    // Inside and outside mean nothing then: the block's neighbours go unchecked.
    {"markers that cannot be trusted",
     kInterface + "SaveConfig = true\n" + kEnd + kBegin,
     {kN1},
     0,
     {kHub + "6: END marker before the BEGIN marker at line 7"},
     {"bad-block-markers"},
     {}},
};

TEST(SyncPlan, TheAuditsErrorsRefuseUnlessTheBlockMendsThem) {
  for (const FindingCase& c : kFindingCases) {
    SCOPED_TRACE(c.name);
    AuditedNetwork network = audited(c.hubText, c.nodes);
    EXPECT_EQ(std::count_if(network.findings.begin(), network.findings.end(),
                            [](const Finding& f) { return f.severity == Severity::Error; }),
              c.auditErrors);
    SyncPlan plan(c.hubText, kHubPlace, std::move(network));
    EXPECT_EQ(shown(plan.refusals()), c.refusals);
    std::vector<std::string_view> kinds;
    for (const Finding& f : plan.refusals()) kinds.push_back(kindCode(f.kind));
    EXPECT_EQ(kinds, c.kinds);
    if (!c.refusals.empty()) continue;
    HubRewrite rewrite = plan.rewrite(c.hubText);
    EXPECT_EQ(shown(rewrite.changes), c.changes);
    EXPECT_EQ(rewrite.text.view(), kTop + blockOf(c.nodes));
  }
}

// A node is named after its file: the host part of <host>_<iface>.conf, or the name without
// .conf; shown quoted when it could drive a terminal.
TEST(SyncPlan, NamesEachNodeAfterItsFile) {
  NodeFile edge = kN1, odd = kN2, plain = kN3;
  edge.file = "edge.conf";
  odd.file = std::string("odd\x1b") + "name_wg0.conf";
  plain.file = "plain";
  AuditedNetwork network = audited(kInterface, {edge, odd, plain});
  SyncPlan plan(kInterface, kHubPlace, std::move(network));
  ASSERT_EQ(shown(plan.refusals()), std::vector<std::string>{});
  HubRewrite rewrite = plan.rewrite(kInterface);
  EXPECT_EQ(shown(rewrite.changes),
            (std::vector<std::string>{"added edge 10.8.0.2", "added \"odd\\x1bname\" 10.8.0.3",
                                      "added plain 10.8.0.10"}));
  const NodeFile shownN2{"\"odd\\x1bname\"", 3, "10.8.0.3"};
  EXPECT_EQ(
      rewrite.text.view(),
      kInterface + "\n" + blockOf({{"edge", 2, "10.8.0.2"}, shownN2, {"plain", 4, "10.8.0.10"}}));
}

// The command names the interface after the file and hands wg-quick a path, never a bare name.
TEST(SyncPlan, ApplyCommand) {
  struct Case {
    std::string hubPath;
    std::string command;
    std::string iface;
    std::string file;
  };
  const Case cases[] = {
      {"/etc/wireguard/wg0.conf", "wg syncconf wg0 <(wg-quick strip /etc/wireguard/wg0.conf)",
       "wg0", "/etc/wireguard/wg0.conf"},
      {"hub/wg0.conf", "wg syncconf wg0 <(wg-quick strip hub/wg0.conf)", "wg0", "hub/wg0.conf"},
      {"orvo.conf", "wg syncconf orvo <(wg-quick strip ./orvo.conf)", "orvo", "./orvo.conf"},
      {"/etc/wireguard/wg1", "wg syncconf wg1 <(wg-quick strip /etc/wireguard/wg1)", "wg1",
       "/etc/wireguard/wg1"},
      {"/srv/my hub/it's.conf",
       "wg syncconf $'it\\'s' <(wg-quick strip $'/srv/my hub/it\\'s.conf')", "it's",
       "/srv/my hub/it's.conf"},
  };
  // Stand-ins for wg and wg-quick that print the arguments they get, and what wg reads.
  const std::string stubs =
      "wg() { printf '%s|' \"$#\" \"$1\" \"$2\"; cat \"$3\"; }; "
      "wg-quick() { printf '%s|' \"$#\" \"$@\"; }; ";
  for (const Case& c : cases) {
    EXPECT_EQ(syncConfCommand(interfaceOfHubFile(c.hubPath), c.hubPath), c.command);
    EXPECT_EQ(test::shellOutput("/bin/bash",
                                stubs + syncConfCommand(interfaceOfHubFile(c.hubPath), c.hubPath)),
              "3|syncconf|" + c.iface + "|2|strip|" + c.file + "|")
        << c.hubPath;
  }
}

}  // namespace
}  // namespace tunrig
