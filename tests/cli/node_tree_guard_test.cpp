// A node file's peer goes into the hub's file, so the walk of the node tree keeps the rule
// generate keeps in a shared directory: another local user (uid 65534) who can put files into
// the tree (a sticky folder open to all, a folder its group may write, a directory of its own)
// makes a node of its own there with the real generate; root's orvo-sync refuses it and writes
// nothing, and audit says why. Root's own files in a sticky folder stay fine.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hub_network.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

const std::string kForeign =
    ": owned by uid 65534, in a directory others can write: its peer would reach the hub";
const std::string kReach = " put node files in it: their peers would reach the hub";

// uid 65534 makes the node evil at 10.8.0.50 in `dir` (below the test's directory), for the
// test's hub.
void attackerGenerates(const Network& net, const std::string& dir) {
  RunOptions options;
  options.workDir = net.path(dir);
  options.uid = kNobody;
  RunResult r =
      runTunrig({"generate", "--hostname", "evil", "--ip", "10.8.0.50", "--out", "."}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  std::string conf = net.path(dir + "/evil_wg0.conf");
  std::string text = readFile(conf);
  replaceAll(text, std::string(build::kOrvoPublicKey), net.hubKeys().pub);
  writeFile(conf, text);  // rewritten in place: still uid 65534's
  struct stat st {};
  ASSERT_EQ(::stat(conf.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, kNobody);
}

TEST(NodeTreeGuard, AnotherUsersNodeFileNeverReachesTheHub) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* what;
    const char* setup;  // a shell command in the test's directory, as root
    std::string dir;    // where the attacker runs generate
    std::string findings;
    int errors;
  };
  const Case cases[] = {
      {"a sticky folder open to all", "chmod 1777 wireguard_configs", "wireguard_configs",
       "wireguard_configs/evil_wg0.conf" + kForeign, 1},
      {"a folder its group may write",
       "chgrp 65534 wireguard_configs && chmod 2775 wireguard_configs", "wireguard_configs",
       "wireguard_configs: directory mode 2775 lets others" + kReach + "\n" +
           "wireguard_configs/evil_wg0.conf" + kForeign,
       2},
      {"a directory of its own", "mkdir wireguard_configs/sub && chown 65534 wireguard_configs/sub",
       "wireguard_configs/sub",
       "wireguard_configs/sub: directory owned by uid 65534, who can" + kReach + "\n" +
           "wireguard_configs/sub/evil_wg0.conf" + kForeign,
       2},
  };
  for (const Case& c : cases) {
    Network net;
    net.generate("n1", "10.8.0.2");
    ASSERT_EQ(net.sync({}).status, 0);
    ASSERT_EQ(std::system(("cd '" + net.dir().path() + "' && " + c.setup).c_str()), 0) << c.what;
    attackerGenerates(net, c.dir);
    const std::string before = net.hub();
    std::string errors;
    for (size_t at = 0, end; at < c.findings.size(); at = end + 1) {
      end = c.findings.find('\n', at);
      if (end == std::string::npos) end = c.findings.size();
      errors += errorLine(c.findings.substr(at, end - at));
    }
    const std::string count = std::to_string(c.errors);

    RunResult audit = runTunrig({"audit", "--hub", kHub, "wireguard_configs"}, inDir(net.dir()));
    EXPECT_EQ(audit.out,
              errors + infoLine("audit: 3 files, 1 nodes, " + count + " errors, 0 warnings"))
        << c.what;
    EXPECT_EQ(audit.status, 1) << c.what;
    for (const char* check : {"--check", "--check=false"}) {
      RunResult sync = net.sync({check});
      std::string verdict =
          std::string(check) == "--check" ? "would not be written" : "not written";
      EXPECT_EQ(sync.out, errors + errorLine(kHub + ": " + verdict + ": " + count + " errors"))
          << c.what;
      EXPECT_EQ(sync.status, 1) << c.what;
    }
    EXPECT_EQ(net.hub(), before) << c.what;

    // The attacker's file named alone is judged as the walk judges it.
    const std::string evil = c.dir + "/evil_wg0.conf";
    RunResult one = runTunrig({"audit", evil}, inDir(net.dir()));
    EXPECT_EQ(one.out,
              errors + infoLine("audit: 1 files, 0 nodes, " + count + " errors, 0 warnings"))
        << c.what;
    EXPECT_EQ(one.status, 1) << c.what;
    RunResult syncOne = net.sync({evil});
    EXPECT_EQ(syncOne.out, errors + errorLine(kHub + ": not written: " + count + " errors"))
        << c.what;
    EXPECT_EQ(syncOne.status, 1) << c.what;
    EXPECT_EQ(net.hub(), before) << c.what;

    // --ip next takes no address from such a tree: the first thing refused is named.
    RunResult next = runTunrig({"generate", "--hostname", "n3", "--ip", "next"}, inDir(net.dir()));
    EXPECT_EQ(next.out, errorLine(c.findings.substr(0, c.findings.find('\n')))) << c.what;
    EXPECT_EQ(next.status, 1) << c.what;
    EXPECT_FALSE(fs::exists(net.path("wireguard_configs/n3_wg0.conf"))) << c.what;
  }
}

// Root's own node files in a sticky folder open to all are written and read as ever.
TEST(NodeTreeGuard, RootsOwnFilesInAStickyFolderStayFine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Network net;
  net.generate("n1", "10.8.0.2");
  ASSERT_EQ(::chmod(net.path("wireguard_configs").c_str(), 01777), 0);
  net.generate("n2", "10.8.0.3");
  RunResult sync = net.sync({});
  EXPECT_EQ(sync.status, 0) << sync.out;
  EXPECT_NE(net.hub().find(net.section("n2", "10.8.0.3")), std::string::npos) << net.hub();
  RunResult audit = runTunrig({"audit", "--hub", kHub, "wireguard_configs"}, inDir(net.dir()));
  EXPECT_EQ(audit.out, infoLine("audit: 3 files, 2 nodes, 0 errors, 0 warnings"));
  EXPECT_EQ(audit.status, 0);
  RunResult next = runTunrig({"generate", "--hostname", "n3", "--ip", "next"}, inDir(net.dir()));
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(next.out.starts_with(infoLine("address 10.8.0.4 (next free)"))) << next.out;
  // Named alone, it is judged as the walk judges it (for this test's hub the built-in hub key
  // is another's, which audit says).
  RunResult one = runTunrig({"audit", "wireguard_configs/n2_wg0.conf"}, inDir(net.dir()));
  EXPECT_EQ(one.out.find("uid"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("audit: 1 files, 1 nodes, 1 errors"), std::string::npos) << one.out;
}

}  // namespace
}  // namespace tunrig::test
