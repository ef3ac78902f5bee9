// Preshared keys across the network through the real binary: orvo-sync carries a node's key into
// the hub's block, and audit holds the node file, its psk file and the hub's block to one key.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/keys.h"
#include "hub_network.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

const std::string kN1 = "wireguard_configs/n1_wg0.conf";
const std::string kN1Psk = "wireguard_configs/n1_psk.key";

std::string pskOf(const Network& net) {
  return readFile(net.path(kN1Psk));
}

// The block's section for n1 with its preshared key.
std::string sectionWithPsk(const Network& net) {
  return "# node: n1\n[Peer]\nPublicKey = " + net.publicKey("n1") +
         "\nPresharedKey = " + pskOf(net) + "\nAllowedIPs = 10.8.0.2/32\n";
}

void replaceIn(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = readFile(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  writeFile(path, text);
}

// Sets a file's time, so that which of two was written last is known.
void writtenAt(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

RunResult audit(const Network& net) {
  RunResult r = runTunrig({"audit", "--hub", kHub}, inDir(net.dir()));
  EXPECT_EQ(r.err, "");
  return r;
}

TEST(PskNetwork, OrvoSyncWritesTheKeyAfterThePublicKey) {
  Network net;
  net.generate("n1", "10.8.0.2", {"--psk"});
  net.generate("n2", "10.8.0.3");
  RunResult r = net.sync({});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, infoLine("added n1 10.8.0.2") + infoLine("added n2 10.8.0.3") +
                       infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(net.hub(), net.interface() + "\n" + kBegin + sectionWithPsk(net) + "\n" +
                           net.section("n2", "10.8.0.3") + kEnd);
  RunResult clean = audit(net);
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(net.sync({}).out, infoLine(kHub + ": up to date"));
  // Another key in both of the node's places: only that changes, and the change shows no key.
  const std::string fresh = generateKeys()->pub;
  replaceIn(net.path(kN1), "PresharedKey = " + pskOf(net), "PresharedKey = " + fresh);
  writeFile(net.path(kN1Psk), fresh);
  RunResult changed = net.sync({});
  EXPECT_EQ(changed.out,
            infoLine("changed n1: PresharedKey") + infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(net.hub(), net.interface() + "\n" + kBegin + sectionWithPsk(net) + "\n" +
                           net.section("n2", "10.8.0.3") + kEnd);
}

// Each pair of the three places that disagrees is one error at the node file, which says which
// of the two was written last (the node file at 1000 s, the psk file at 2000 s, the hub's file at
// 3000 s); orvo-sync refuses while the node file and its psk file disagree.
TEST(PskNetwork, AuditNamesEachPairThatDisagrees) {
  const std::string other = generateKeys()->pub;
  const std::string psk = "wireguard_configs/n1_psk.key";
  const std::string hubPeer = "the hub's [Peer] for this node (hub/wg0.conf:8)";
  const std::string sync = "; run tunrig orvo-sync --hub hub/wg0.conf";
  struct Case {
    const char* what;
    std::string file;  // the file changed: its PresharedKey value becomes another key
    std::vector<std::string> errors;
    bool syncRefuses;
  };
  const Case cases[] = {
      {"the node file's",
       kN1,
       {psk + " does not hold this file's PresharedKey; the key file was written after this "
              "file; make a fresh one with tunrig rotate n1",
        hubPeer +
            " holds another PresharedKey than this file; the hub's file was written after "
            "this file" +
            sync},
       true},
      {"the psk file's",
       kN1Psk,
       {psk + " does not hold this file's PresharedKey; the key file was written after this "
              "file; make a fresh one with tunrig rotate n1",
        psk + " and " + hubPeer +
            " hold different preshared keys; the hub's file was written after the key file" + sync},
       true},
      {"the hub's",
       kHub,
       {hubPeer +
        " holds another PresharedKey than this file; the hub's file was written after "
        "this file" +
        sync},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Network net;
    net.generate("n1", "10.8.0.2", {"--psk"});
    ASSERT_EQ(net.sync({}).status, 0);
    const std::string path = net.path(c.file);
    if (c.file == kN1Psk) {
      writeFile(path, other);
    } else {
      replaceIn(path, "PresharedKey = " + pskOf(net), "PresharedKey = " + other);
    }
    writtenAt(net.path(kN1), 1000);
    writtenAt(net.path(kN1Psk), 2000);
    writtenAt(net.path(kHub), 3000);
    RunResult r = audit(net);
    std::string expected;
    for (const std::string& e : c.errors) expected += errorLine(kN1 + ":19: " + e);
    expected += infoLine("audit: 2 files, 1 nodes, " + std::to_string(c.errors.size()) +
                         " errors, 0 warnings");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
    const std::string hubBefore = net.hub();
    RunResult s = net.sync({});
    EXPECT_EQ(s.status, c.syncRefuses ? 1 : 0) << s.out;
    if (c.syncRefuses) {
      EXPECT_EQ(net.hub(), hubBefore);
    }
  }
}

// A key missing on one side, and a psk file others may read.
TEST(PskNetwork, AMissingKeyOrAnOpenPskFileIsAnError) {
  Network net;
  net.generate("n1", "10.8.0.2", {"--psk"});
  net.generate("n2", "10.8.0.3");
  ASSERT_EQ(net.sync({}).status, 0);
  ::chmod(net.path(kN1Psk).c_str(), 0644);
  writeFile(net.path("wireguard_configs/n2_psk.key"), generateKeys()->pub);
  ::chmod(net.path("wireguard_configs/n2_psk.key").c_str(), 0600);
  writtenAt(net.path(kN1), 1000);
  writtenAt(net.path("wireguard_configs/n2_wg0.conf"), 1000);
  writtenAt(net.path("wireguard_configs/n2_psk.key"), 2000);
  writtenAt(net.path(kHub), 3000);
  RunResult r = audit(net);
  EXPECT_EQ(
      r.out,
      errorLine(kN1 + ":19: " + kN1Psk + ": mode 0644 lets others read the preshared key") +
          errorLine("wireguard_configs/n2_wg0.conf:13: wireguard_configs/n2_psk.key holds a "
                    "preshared key, but this file has no PresharedKey; the key file was written "
                    "after this file; add it to this file with tunrig rotate n2 --psk, or take it "
                    "away with tunrig rotate n2 --no-psk") +
          errorLine("wireguard_configs/n2_wg0.conf:13: the hub's [Peer] for this node "
                    "(hub/wg0.conf:14) has no PresharedKey, but wireguard_configs/n2_psk.key "
                    "holds one; the hub's file was written after the key file; run tunrig "
                    "orvo-sync --hub hub/wg0.conf") +
          infoLine("audit: 3 files, 2 nodes, 3 errors, 0 warnings"));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace tunrig::test
