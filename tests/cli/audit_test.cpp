// The audit command through the real binary, on networks made with the real generate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/keys.h"
#include "build_config.h"
#include "file_probes.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

// Line numbers in a file that generate writes.
constexpr int kAddressLine = 12;
constexpr int kPrivateKeyLine = 13;

RunResult audit(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "audit");
  RunOptions options;
  options.workDir = dir.path();
  RunResult r = runTunrig(args, options);
  EXPECT_EQ(r.err, "");
  return r;
}

void generate(const TempDir& dir, const std::string& host, const std::string& ip) {
  RunOptions options;
  options.workDir = dir.path();
  RunResult r = runTunrig({"generate", "--hostname", host, "--ip", ip, "--force"}, options);
  ASSERT_EQ(r.status, 0) << r.out;
}

std::string summary(int files, int nodes, int errors, int warnings) {
  return infoLine("audit: " + std::to_string(files) + " files, " + std::to_string(nodes) +
                  " nodes, " + std::to_string(errors) + " errors, " + std::to_string(warnings) +
                  " warnings");
}

std::string conf(const TempDir& dir, const std::string& host) {
  return dir / ("wireguard_configs/" + host + "_wg0.conf");
}

TEST(Audit, NetworkMadeByGenerateIsSound) {
  TempDir dir;
  generate(dir, "n1", "10.8.0.2");
  generate(dir, "n2", "10.8.0.3");
  RunResult r = audit(dir, {});
  EXPECT_EQ(r.out, summary(2, 2, 0, 0));
  EXPECT_EQ(r.status, 0);
}

TEST(Audit, TwoNodesWithOneAddressStandAtTheLater) {
  TempDir dir;
  generate(dir, "n1", "10.8.0.7");
  ASSERT_EQ(generateAside(dir.path(), "n2", "10.8.0.7").status, 0);
  RunResult r = audit(dir, {"wireguard_configs"});
  EXPECT_EQ(r.out,
            errorLine("wireguard_configs/n2_wg0.conf:" + std::to_string(kAddressLine) +
                      ": address 10.8.0.7 already used by wireguard_configs/n1_wg0.conf:" +
                      std::to_string(kAddressLine) +
                      "; move this node with tunrig generate --hostname n2 --ip next --force") +
                summary(2, 2, 1, 0));
  EXPECT_EQ(r.status, 1);
}

TEST(Audit, ModesAndKeyFilesBesideTheNode) {
  TempDir dir;
  generate(dir, "n1", "10.8.0.2");
  generate(dir, "n2", "10.8.0.3");
  generate(dir, "n3", "10.8.0.4");
  ASSERT_EQ(::chmod(conf(dir, "n1").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((dir / "wireguard_configs/n1_private.key").c_str(), 0640), 0);
  ASSERT_EQ(::unlink((dir / "wireguard_configs/n2_public.key").c_str()), 0);
  // n3's private key file holds n2's key, with a final line feed as `wg genkey >` writes it.
  writeFile(dir / "wireguard_configs/n3_private.key",
            readFile(dir / "wireguard_configs/n2_private.key") + "\n");
  // Written later by the clock: a coarse file-system clock may give both files one time.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "wireguard_configs/n3_private.key").c_str(), later, 0), 0);
  RunResult r = audit(dir, {});
  const std::string at = ":" + std::to_string(kPrivateKeyLine) + ": ";
  EXPECT_EQ(r.out,
            errorLine("wireguard_configs/n1_wg0.conf: mode 0644 lets others read the private key") +
                warnLine("wireguard_configs/n1_wg0.conf" + at +
                         "wireguard_configs/n1_private.key: mode 0640 lets the group read the "
                         "private key") +
                warnLine("wireguard_configs/n2_wg0.conf" + at +
                         "wireguard_configs/n2_public.key is missing") +
                errorLine("wireguard_configs/n3_wg0.conf" + at +
                          "wireguard_configs/n3_private.key does not hold this file's PrivateKey; "
                          "the key file was written after this file; make a fresh set with "
                          "tunrig generate --hostname n3 --ip next --force") +
                summary(3, 3, 2, 2));
  EXPECT_EQ(r.status, 1);
}

// A directory of many nodes is read and checked on several threads: its findings must still be
// each file's own, file by file in the order of their names, whatever thread read which file,
// also for a file too large to be read with the others, one that cannot be read, and one whose
// mode and key file are wrong.
TEST(Audit, ManyNodesGiveEachFilesOwnFindingsInOrder) {
  TempDir dir;
  std::vector<std::string> hosts;
  for (int i = 0; i < 40; ++i) {
    hosts.push_back("n" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    generate(dir, hosts.back(), "10.8.0." + std::to_string(i + 2));
  }
  const std::string large = conf(dir, "n17");
  writeFile(large, readFile(large) + std::string(80 * 1024, '#') + "\nBogus = 1\n");
  ASSERT_EQ(::chmod(conf(dir, "n05").c_str(), 0644), 0);
  writeFile(dir / "wireguard_configs/n29_public.key", "not a key\n");
  ASSERT_EQ(::unlink(conf(dir, "n33").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", conf(dir, "n33").c_str()), 0);

  std::string expected;
  int errors = 0;
  int warnings = 0;
  for (const std::string& host : hosts) {
    if (host == "n33") {  // alone, it would be a target that is not there
      expected += errorLine(
          "wireguard_configs/n33_wg0.conf: open wireguard_configs/n33_wg0.conf: "
          "No such file or directory");
      ++errors;
      continue;
    }
    RunResult alone = audit(dir, {"wireguard_configs/" + host + "_wg0.conf"});
    const size_t last = alone.out.rfind('\n', alone.out.size() - 2);
    expected += alone.out.substr(0, last == std::string::npos ? 0 : last + 1);
    int files = 0, nodes = 0, e = 0, w = 0;
    ASSERT_EQ(std::sscanf(alone.out.c_str() + (last == std::string::npos ? 0 : last + 1),
                          "%*s audit: %d files, %d nodes, %d errors, %d warnings", &files, &nodes,
                          &e, &w),
              4)
        << alone.out;
    errors += e;
    warnings += w;
  }
  ASSERT_GE(errors, 4) << expected;  // each changed file has one of its own at least

  RunResult tree = audit(dir, {});
  EXPECT_EQ(tree.out, expected + summary(40, 39, errors, warnings));
  EXPECT_EQ(tree.status, 1);
}

TEST(Audit, TargetsThatCannotBeAudited) {
  TempDir dir;
  RunResult missing = audit(dir, {});
  EXPECT_EQ(missing.out, errorLine("stat wireguard_configs: No such file or directory; tunrig "
                                   "generate writes the node files to wireguard_configs, or to "
                                   "the directory its --out names") +
                             summary(0, 0, 1, 0));
  EXPECT_EQ(missing.status, 1);

  RunResult device = audit(dir, {"/dev/null"});
  EXPECT_EQ(device.out, errorLine("target must be file or directory"));
  EXPECT_EQ(device.status, 2);

  RunResult bad = audit(dir, {"--bogus"});
  EXPECT_EQ(bad.out, errorLine("flag provided but not defined: -bogus"));
  EXPECT_EQ(bad.status, 2);

  generate(dir, "n1", "10.8.0.2");
  RunResult noHub = audit(dir, {"--hub", "wg0.conf"});
  EXPECT_EQ(noHub.out,
            errorLine("wg0.conf: open wg0.conf: No such file or directory; name the hub's own "
                      "configuration file with --hub FILE (the hub keeps it in "
                      "/etc/wireguard/wg0.conf)") +
                summary(2, 1, 1, 0));
  EXPECT_EQ(noHub.status, 1);

  // An entry that is not a regular file is reached and counted, but never read.
  ASSERT_EQ(::mkfifo((dir / "wireguard_configs/pipe.conf").c_str(), 0600), 0);
  RunResult fifo = audit(dir, {});
  EXPECT_EQ(fifo.out, errorLine("wireguard_configs/pipe.conf: read wireguard_configs/pipe.conf: "
                                "not a regular file") +
                          summary(2, 1, 1, 0));
  EXPECT_EQ(fifo.status, 1);
}

// A hub file for the nodes in `dir`: its own key pair, and the nodes' files rewritten to name it.
class HubNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keys = generateKeys();
    ASSERT_TRUE(keys.has_value());
    hubPriv_ = std::string(keys->priv.view());
    hubPub_ = keys->pub;
    generate(dir_, "n1", "10.8.0.2");
    generate(dir_, "n2", "10.8.0.3");
    for (const char* host : {"n1", "n2"}) {
      std::string text = readFile(conf(dir_, host));
      replaceAll(text, std::string(build::kOrvoPublicKey), hubPub_);
      writeFile(conf(dir_, host), text);
    }
  }

  std::string peer(const std::string& host, const std::string& allowed) {
    std::string pub = readFile(dir_ / ("wireguard_configs/" + host + "_public.key"));
    return "\n[Peer]\nPublicKey = " + pub + "\nAllowedIPs = " + allowed + "\n";
  }

  // The n-th of a few public keys that are not the hub's own (which its file may not list): the
  // hub's first 41 characters, then a letter other than the hub key's there, then "A=". Keys
  // made from the hub's alone would be the hub's once in a thousand runs.
  std::string otherKey(int n) const {
    const char taken = hubPub_[41];
    char letter = static_cast<char>('A' + n);
    if (taken >= 'A' && taken <= letter) ++letter;
    return hubPub_.substr(0, 41) + letter + "A=";
  }

  void writeHub(const std::string& peers) {
    writeFile(dir_ / "hub.conf", "[Interface]\nPrivateKey = " + hubPriv_ +
                                     "\nAddress = 10.8.0.1/24\nListenPort = 51820\n" + peers);
    ASSERT_EQ(::chmod((dir_ / "hub.conf").c_str(), 0600), 0);
  }

  TempDir dir_;
  std::string hubPriv_;
  std::string hubPub_;
};

TEST_F(HubNetwork, HubInStepWithItsNodesIsSound) {
  writeHub(peer("n1", "10.8.0.2/32") + peer("n2", "10.8.0.3/32"));
  RunResult r = audit(dir_, {"--hub", "hub.conf"});
  EXPECT_EQ(r.out, summary(3, 2, 0, 0));
  EXPECT_EQ(r.status, 0);
}

TEST_F(HubNetwork, HubBehindItsNodesAndAStalePeer) {
  // Lines: 1-4 interface, 5 empty, 6 [Peer] of n1, ...; 10 [Peer] for a node that is gone.
  writeHub(peer("n1", "10.8.0.2/32, 10.8.0.9/32") + "\n[Peer]\nPublicKey = " + otherKey(0) +
           "\nAllowedIPs = 10.8.0.4/32\n");
  RunResult r = audit(dir_, {"--hub", "hub.conf"});
  const std::string addressAt = ":" + std::to_string(kAddressLine) + ": ";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(errorLine("wireguard_configs/n1_wg0.conf" + addressAt +
                                 "the hub's [Peer] for this node has AllowedIPs 10.8.0.2/32, "
                                 "10.8.0.9/32, not 10.8.0.2/32 (hub.conf:6)")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(errorLine("wireguard_configs/n2_wg0.conf" + addressAt +
                                 "the hub has no [Peer] for this node (hub.conf)")),
            std::string::npos)
      << r.out;
  // The hub file's findings come first.
  EXPECT_EQ(r.out.rfind(warnLine("hub.conf:10: [Peer] 10.8.0.4/32 matches no node file (stale, "
                                 "or kept by hand)"),
                        0),
            0u)
      << r.out;
}

TEST_F(HubNetwork, HubFileInsideTheTreeIsAuditedAsTheHubOnly) {
  writeHub(peer("n1", "10.8.0.2/32") + peer("n2", "10.8.0.3/32"));
  ASSERT_EQ(::rename((dir_ / "hub.conf").c_str(), (dir_ / "wireguard_configs/hub.conf").c_str()),
            0);
  RunResult r = audit(dir_, {"--hub", "wireguard_configs/hub.conf", "wireguard_configs"});
  EXPECT_EQ(r.out, summary(3, 2, 0, 0));
  EXPECT_EQ(r.status, 0);
}

// Findings past the budget wait in a temporary file and come back in the order they have in
// memory: the hub file's first, though the stale peers are found last; each file's by line,
// those at one line in the order found, the mode's (found after the file) at line 0 first. Where
// no temporary file can be made, they stay in memory.
TEST_F(HubNetwork, FindingsPastTheBudgetComeBackInTheirOrder) {
  std::string stale;
  for (int i = 0; i < 6; ++i)
    stale += "\n[Peer]\nPublicKey = " + otherKey(i) + "\nAllowedIPs = 10.8.0." +
             std::to_string(20 + i) + "/32\nFwMark = x\n";
  writeHub(peer("n1", "10.8.0.2/32") + stale);
  std::string junk;
  for (int i = 0; i < 40; ++i) junk += "Bogus" + std::to_string(i % 7) + " = 1\nDNS = ,\n";
  writeFile(conf(dir_, "n1"), readFile(conf(dir_, "n1")) + junk);
  ASSERT_EQ(::chmod(conf(dir_, "n1").c_str(), 0644), 0);
  writeFile(conf(dir_, "n2"), readFile(conf(dir_, "n2")) + junk + "[Peer]\n" + junk);

  RunResult inMemory = audit(dir_, {"--hub", "hub.conf"});
  EXPECT_EQ(inMemory.status, 1);
  EXPECT_EQ(inMemory.out.rfind(warnLine("hub.conf:10: [Peer] 10.8.0.20/32 matches no node file "
                                        "(stale, or kept by hand)"),
                               0),
            0u)
      << inMemory.out;
  EXPECT_GT(std::count(inMemory.out.begin(), inMemory.out.end(), '\n'), 200) << inMemory.out;

  RunOptions options;
  options.workDir = dir_.path();
  options.binary = TUNRIG_SMALL_FINDING_BUDGET;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved = tmpdir ? tmpdir : "";
  for (const std::string& dir : {std::string(), dir_ / "no-such-dir", std::string("relative")}) {
    if (dir.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", dir.c_str(), 1);
    }
    RunResult spooled = runTunrig({"audit", "--hub", "hub.conf"}, options);
    EXPECT_EQ(spooled.out, inMemory.out) << dir;
    EXPECT_EQ(spooled.status, inMemory.status) << dir;
    EXPECT_EQ(spooled.err, "") << dir;
  }
  if (tmpdir) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace tunrig::test
