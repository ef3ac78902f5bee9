// audit's run over a tree: a hub file found among the nodes by its key, wherever the walk meets
// it, gives what naming it as the hub gives.
#include "net/auditwalk.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/keys.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using test::TempDir;

std::vector<std::string> shown(AuditReport report) {
  std::vector<std::string> out;
  for (const Finding& f : std::move(report.findings).release()) {
    out.push_back(std::string(f.severity == Severity::Error ? "E " : "W ") + f.path + ":" +
                  std::to_string(f.line) + " " + f.text);
  }
  out.push_back(std::to_string(report.files) + " files, " + std::to_string(report.nodeCount) +
                " nodes");
  return out;
}

// The hub's file with a peer for a node that is gone (at line 6), and two node files made for
// that hub that it has no peer for, in nodes/ (their Address at line 2).
struct Tree {
  KeyPair hubKeys = *generateKeys();
  TempDir dir;
  HubSettings hub{.orvoPublicKey = hubKeys.pub, .orvoHost = "orvo.example.net"};

  explicit Tree(const std::string& hubName) {
    write(hubName, "[Interface]\nPrivateKey = " + std::string(hubKeys.priv.view()) +
                       "\nAddress = 10.8.0.1/24\nListenPort = 51820\n\n[Peer]\nPublicKey = " +
                       generateKeys()->pub + "\nAllowedIPs = 10.8.0.9/32\n");
    std::filesystem::create_directory(dir / "nodes");
    writeNode("nodes/n1.conf", "10.8.0.2");
    writeNode("nodes/n2.conf", "10.8.0.3");
  }
  void writeNode(const std::string& name, const std::string& address) {
    write(name, "[Interface]\nAddress = " + address +
                    "/24\nPrivateKey = " + std::string(generateKeys()->priv.view()) +
                    "\n\n[Peer]\nPublicKey = " + hubKeys.pub +
                    "\nAllowedIPs = 10.8.0.0/24\nEndpoint = orvo.example.net:51820\n"
                    "PersistentKeepalive = 25\n");
  }
  void write(const std::string& name, const std::string& text) {
    ::chmod(dir.write(name, text).c_str(), 0600);
  }
  AuditReport audit(const std::string& hubPath, bool findHub) const {
    return auditNetwork(dir.path(),
                        AuditOptions{.hubPath = hubPath, .findHub = findHub, .hubSettings = hub});
  }
};

TEST(AuditWalk, AHubFileInTheTreeIsAuditedAsTheHub) {
  // Met before the nodes ("a.conf" < "nodes") and after them ("nodes" < "z.conf").
  for (const char* name : {"a.conf", "z.conf"}) {
    Tree tree(name);
    const std::string hub = tree.dir / name;
    const std::string nodes = tree.dir / "nodes/";
    const std::vector<std::string> asTheHub = {
        "W " + hub + ":6 [Peer] 10.8.0.9/32 matches no node file (stale, or kept by hand)",
        "E " + nodes + "n1.conf:2 the hub has no [Peer] for this node (" + hub + ")",
        "E " + nodes + "n2.conf:2 the hub has no [Peer] for this node (" + hub + ")",
        "3 files, 2 nodes",
    };
    EXPECT_EQ(shown(tree.audit(hub, false)), asTheHub) << name;
    EXPECT_EQ(shown(tree.audit("", true)), asTheHub) << name;
    // Not looked for: the hub's file is one more node, and a node it is not.
    std::vector<std::string> asANode = shown(tree.audit("", false));
    EXPECT_EQ(asANode.back(), "3 files, 3 nodes") << name;
    EXPECT_NE(std::find(asANode.begin(), asANode.end(), "E " + hub + ":0 no [Peer] for the hub"),
              asANode.end())
        << name;
  }
}

}  // namespace
}  // namespace tunrig
