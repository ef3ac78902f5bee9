// The audit across files on files handed in as read: the order of the findings, what is
// counted, and the hub's file met again among the nodes.
#include "net/networkaudit.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/keys.h"
#include "sys/findingfile.h"

namespace tunrig {
namespace {

ReadFile readFile(const std::string& text, ino_t inode, mode_t mode) {
  ReadFile file;
  file.content = FileContent(text);
  file.status.st_dev = 1;
  file.status.st_ino = inode;
  file.status.st_mode = S_IFREG | mode;
  return file;
}

// Takes the findings out of `list`; its counts stay.
std::vector<std::string> shown(FindingsByFile& list) {
  std::vector<std::string> out;
  for (const Finding& f : std::move(list).release()) {
    out.push_back(std::string(f.severity == Severity::Error ? "E " : "W ") + f.path + ":" +
                  std::to_string(f.line) + " " + f.text);
  }
  return out;
}

// A hub with one peer that no node has (at line 6), and a node file made for that hub at
// 10.8.0.2 (its Address at line 2) that the hub has no peer for.
struct Network {
  KeyPair hubKeys = *generateKeys();
  KeyPair nodeKeys = *generateKeys();
  KeyPair goneKeys = *generateKeys();
  std::string hub =
      "[Interface]\nPrivateKey = " + std::string(hubKeys.priv.view()) +
      "\nAddress = 10.8.0.1/24\nListenPort = 51820\n\n[Peer]\nPublicKey = " + goneKeys.pub +
      "\nAllowedIPs = 10.8.0.9/32\n";
  std::string node =
      "[Interface]\nAddress = 10.8.0.2/24\nPrivateKey = " + std::string(nodeKeys.priv.view()) +
      "\n\n[Peer]\nPublicKey = " + hubKeys.pub +
      "\nAllowedIPs = 10.8.0.0/24\nEndpoint = orvo.example.net:51820\n"
      "PersistentKeepalive = 25\n";
};

TEST(NetworkAudit, HubFileFirstThenTheFilesInTheOrderHandedIn) {
  Network net;
  NetworkAudit audit(AuditOptions{.hubPath = "hub.conf", .keepNodes = true});
  audit.hub("hub.conf", readFile(net.hub, 10, 0644));
  audit.node(AT_FDCWD, "n1.conf", "cfg/n1.conf", readFile(net.node, 11, 0640));
  // The hub's own file met again in the tree: audited as the hub only.
  audit.node(AT_FDCWD, "hub.conf", "cfg/hub.conf", readFile(net.hub, 10, 0644));
  audit.fault(Error{"open cfg/sub: Permission denied"});
  audit.node(AT_FDCWD, "gone.conf", "cfg/gone.conf",
             std::unexpected(Error{"open cfg/gone.conf: No such file or directory"}));
  AuditReport report = std::move(audit).finish();
  EXPECT_EQ(shown(report.findings),
            (std::vector<std::string>{
                "E hub.conf:0 mode 0644 lets others read the private key",
                // Found only once every node was seen, yet among the hub file's findings.
                "W hub.conf:6 [Peer] 10.8.0.9/32 matches no node file (stale, or kept by hand)",
                "W cfg/n1.conf:0 mode 0640 lets the group read the private key",
                "E cfg/n1.conf:2 the hub has no [Peer] for this node (hub.conf)",
                "E :0 open cfg/sub: Permission denied",
                "E cfg/gone.conf:0 open cfg/gone.conf: No such file or directory",
            }));
  EXPECT_EQ(report.findings.errors(), 4);
  EXPECT_EQ(report.findings.warnings(), 2);
  EXPECT_EQ(report.files, 3);
  EXPECT_EQ(report.nodeCount, 1);
  ASSERT_EQ(report.nodes.size(), 1u);
  EXPECT_EQ(report.nodes[0].path, "cfg/n1.conf");
  // The node as the writers take it: named after its file's host, its key and address as values.
  EXPECT_EQ(report.nodes[0].name, "n1");
  EXPECT_EQ(report.nodes[0].publicKey, decodeKey(net.nodeKeys.pub));
  ASSERT_TRUE(report.nodes[0].address.has_value());
  EXPECT_EQ(formatAddress(report.nodes[0].address->value), "10.8.0.2");
  EXPECT_EQ(report.nodes[0].address->line, 2);
  ASSERT_TRUE(report.hubFacts.has_value());
  EXPECT_EQ(report.hubFacts->peers.size(), 1u);
}

// The system's temporary file, counting what is written to it.
class CountedStore final : public FindingStore {
 public:
  std::optional<std::uint64_t> append(std::string_view bytes) override {
    ++appends;
    return file_->append(bytes);
  }
  bool read(std::uint64_t offset, std::span<char> into) const override {
    return file_->read(offset, into);
  }
  int appends = 0;

 private:
  std::unique_ptr<FindingStore> file_ = openFindingFile();
};

TEST(NetworkAudit, FindingsPastTheBudgetInTheStoreKeepTheirOrder) {
  Network net;
  auto run = [&](FindingSpill spill) {
    NetworkAudit audit(AuditOptions{.hubPath = "hub.conf", .spill = spill});
    audit.hub("hub.conf", readFile(net.hub, 10, 0644));
    audit.node(AT_FDCWD, "n1.conf", "cfg/n1.conf", readFile(net.node, 11, 0640));
    audit.fault(Error{"open cfg/sub: Permission denied"});
    AuditReport report = std::move(audit).finish();
    return shown(report.findings);
  };
  CountedStore store;
  const std::vector<std::string> spooled = run(FindingSpill{&store, 0});
  EXPECT_GE(store.appends, 4);  // each finding as it came, and the hub's once more at its end
  EXPECT_EQ(spooled, run(FindingSpill{}));
  EXPECT_EQ(spooled.size(), 5u);
}

TEST(NetworkAudit, HubPeersLeftUnmatchedAndAHubThatCannotBeRead) {
  Network net;
  // As orvo-sync runs it: the hub's peers are its own to write.
  NetworkAudit unmatched(AuditOptions{.hubPath = "hub.conf", .matchHubPeers = false});
  unmatched.hub("hub.conf", readFile(net.hub, 10, 0600));
  unmatched.node(AT_FDCWD, "n1.conf", "n1.conf", readFile(net.node, 11, 0600));
  AuditReport quiet = std::move(unmatched).finish();
  EXPECT_EQ(shown(quiet.findings), std::vector<std::string>{});
  EXPECT_TRUE(quiet.nodes.empty());  // kept only when asked for

  NetworkAudit audit(AuditOptions{});
  audit.hubUnreadable("hub.conf", Error{"open hub.conf: Permission denied"});
  audit.node(AT_FDCWD, "n1.conf", "n1.conf", readFile(net.node, 11, 0600));
  AuditReport report = std::move(audit).finish();
  // The node is checked against the built-in hub instead.
  const std::vector<std::string> lines = shown(report.findings);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines.front(), "E hub.conf:0 open hub.conf: Permission denied");
  EXPECT_FALSE(report.hubFacts.has_value());
  EXPECT_EQ(report.files, 2);
  EXPECT_EQ(report.nodeCount, 1);
}

}  // namespace
}  // namespace tunrig
