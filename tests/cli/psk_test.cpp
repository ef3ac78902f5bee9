// Preshared keys through the real binary: generate --psk writes a fourth file and the key into
// the node file, and the set stays whole; a set made without one takes an old one's file away.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/netaddr.h"
#include "net/nodeconf.h"
#include "run_binary.h"

// RunOptions are named by designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tunrig::test {
namespace {

const std::vector<std::string> kGenerateN1 = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};
const std::string kDir = "wireguard_configs";

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The four files of n1 as they stand; `psk` empty when it has no psk file.
struct NodeFiles {
  std::string conf, priv, pub, psk;
  bool operator==(const NodeFiles&) const = default;
};

NodeFiles readNode(const std::string& dir) {
  const std::string psk = dir + "/n1_psk.key";
  return {readFile(dir + "/n1_wg0.conf"), readFile(dir + "/n1_private.key"),
          readFile(dir + "/n1_public.key"), exists(psk) ? readFile(psk) : std::string()};
}

// The document made from the key files, with the preshared key when there is one.
bool wholeSet(const NodeFiles& f) {
  return f.priv.size() == 44 && f.pub.size() == 44 &&
         buildNodeConfig("n1", *parseAddress("10.8.0.7"), Routing::WgOnly, f.priv, f.pub, f.psk)
                 .view() == f.conf;
}

const std::string kSuccess = infoLine("config written: wireguard_configs/n1_wg0.conf") +
                             infoLine("set permissions: chmod 600 <file>");

TEST(Psk, GenerateWritesTheKeyIntoTheNodeFileAndItsOwnFile) {
  TempDir dir;
  RunResult r = runTunrig(with(kGenerateN1, {"--psk"}), inDir(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_EQ(r.err, "");
  const NodeFiles f = readNode(dir / kDir);
  EXPECT_EQ(f.psk.size(), 44u);  // no line feed
  EXPECT_NE(f.psk, f.priv);
  EXPECT_TRUE(wholeSet(f)) << f.conf;
  EXPECT_NE(f.conf.find("# PublicKey = " + f.pub +
                        "\n# PresharedKey: in n1_psk.key\n"
                        "# AllowedIPs = 10.8.0.7/32\n"),
            std::string::npos)
      << f.conf;
  EXPECT_NE(f.conf.find("PresharedKey = " + f.psk + "\nAllowedIPs = 10.8.0.0/24\n"),
            std::string::npos);
  EXPECT_EQ(fileMode(dir / "wireguard_configs/n1_psk.key"), 0600u);
  // A second node's key is its own.
  ASSERT_EQ(
      runTunrig({"generate", "--hostname", "n2", "--ip", "10.8.0.8", "--psk"}, inDir(dir)).status,
      0);
  EXPECT_NE(readFile(dir / "wireguard_configs/n2_psk.key"), f.psk);
}

// A set made again with or without --psk replaces the old one whole: without, the old psk file
// goes; with, a new key comes.
TEST(Psk, ASetMadeAgainKeepsOrTakesTheKeyFile) {
  struct Case {
    std::vector<std::string> again;
    bool psk;
  };
  const Case cases[] = {{{"--force"}, false}, {{"--yes"}, false}, {{"--force", "--psk"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.again.front() + (c.psk ? " --psk" : ""));
    TempDir dir;
    ASSERT_EQ(runTunrig(with(kGenerateN1, {"--psk"}), inDir(dir)).status, 0);
    const NodeFiles old = readNode(dir / kDir);
    RunResult r = runTunrig(with(kGenerateN1, c.again), inDir(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kSuccess);
    const NodeFiles now = readNode(dir / kDir);
    EXPECT_TRUE(wholeSet(now));
    EXPECT_EQ(now.psk.empty(), !c.psk);
    EXPECT_NE(now.psk, old.psk);
    EXPECT_FALSE(exists(dir / "wireguard_configs/.n1_psk.key.tunrig-old"));
  }
}

// The overwrite question declined: the old set, psk file and all, stays as it was.
TEST(Psk, DeclinedOverwriteKeepsThePskFile) {
  TempDir dir;
  ASSERT_EQ(runTunrig(with(kGenerateN1, {"--psk"}), inDir(dir)).status, 0);
  const NodeFiles old = readNode(dir / kDir);
  RunResult r = runTunrig(kGenerateN1, {.stdinText = "n\n", .workDir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(readNode(dir / kDir) == old);
}

// Past the file-size limit nothing of the old set is lost, its psk file included, whether the
// new set has one or not.
TEST(Psk, FileSizeLimitLeavesTheOldSetWithItsKey) {
  for (bool psk : {true, false}) {
    SCOPED_TRACE(psk);
    TempDir dir;
    ASSERT_EQ(runTunrig(with(kGenerateN1, {"--psk"}), inDir(dir)).status, 0);
    const NodeFiles old = readNode(dir / kDir);
    std::vector<std::string> again = with(kGenerateN1, {"--force"});
    if (psk) again.push_back("--psk");
    RunResult r =
        runTunrig(again, {.workDir = dir.path(), .launcher = {"/usr/bin/prlimit", "--fsize=512"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, errorLine("write wireguard_configs/n1_wg0.conf: File too large"));
    EXPECT_TRUE(readNode(dir / kDir) == old);
    EXPECT_FALSE(exists(dir / "wireguard_configs/.n1_psk.key.tunrig-old"));
  }
}

// The psk file has the private key's refusals: another user's file in a directory others can
// change is refused before anything is written, with --psk or without (when it would go).
TEST(Psk, AnotherUsersPskFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  for (bool psk : {true, false}) {
    SCOPED_TRACE(psk);
    TempDir dir;
    const std::string out = dir / "drop";
    ASSERT_EQ(::mkdir(out.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(out.c_str(), 01777), 0);
    writeFile(out + "/n1_psk.key", "planted");
    ASSERT_EQ(::chown((out + "/n1_psk.key").c_str(), kNobody, kNobody), 0);
    std::vector<std::string> args = with(kGenerateN1, {"--out", out});
    if (psk) args.push_back("--psk");
    RunResult r = runTunrig(args, inDir(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, errorLine("refusing to write " + out + "/n1_psk.key: owned by uid 65534"));
    EXPECT_FALSE(exists(out + "/n1_wg0.conf"));
    EXPECT_EQ(readFile(out + "/n1_psk.key"), "planted");
  }
}

// What stands at the psk file's name and is no file is never removed.
TEST(Psk, ADirectoryAtThePskFileIsNotRemoved) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / kDir).c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "wireguard_configs/n1_psk.key").c_str(), 0755), 0);
  RunResult r = runTunrig(kGenerateN1, inDir(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            errorLine("refusing to remove wireguard_configs/n1_psk.key: not a regular file"));
  EXPECT_FALSE(exists(dir / "wireguard_configs/n1_wg0.conf"));
}

// rotate: --psk gives the node a key, a node that has one gets a new one, --no-psk takes it away;
// each time the files are the set generate would write for the keys they hold.
TEST(Psk, RotateAddsRenewsAndTakesAwayTheKey) {
  TempDir dir;
  ASSERT_EQ(runTunrig(kGenerateN1, inDir(dir)).status, 0);
  const std::string pskPath = "wireguard_configs/n1_psk.key";
  struct Step {
    std::vector<std::string> args;
    std::string said;  // the line after the new key's, if any
    bool psk;
  };
  const Step steps[] = {
      {{"rotate", "n1", "--psk"}, "n1: new preshared key in " + pskPath, true},
      {{"rotate", "n1"}, "n1: new preshared key in " + pskPath, true},
      {{"rotate", "--no-psk", "n1"}, "n1: preshared key taken away", false},
      {{"rotate", "n1"}, "", false},
  };
  std::string lastPsk;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args.back());
    RunResult r = runTunrig(step.args, inDir(dir));
    EXPECT_EQ(r.status, 0) << r.out;
    const NodeFiles f = readNode(dir / kDir);
    EXPECT_EQ(r.out, infoLine("n1: new key " + f.pub.substr(0, 8) + "\xE2\x80\xA6") +
                         (step.said.empty() ? "" : infoLine(step.said)) +
                         infoLine("config written: wireguard_configs/n1_wg0.conf") +
                         infoLine("install it on n1, then run tunrig orvo-sync --apply to put "
                                  "the new key on the hub"));
    EXPECT_TRUE(wholeSet(f)) << f.conf;
    EXPECT_EQ(f.psk.empty(), !step.psk);
    if (step.psk) {
      EXPECT_NE(f.psk, lastPsk);
    }
    lastPsk = f.psk;
    RunResult audit = runTunrig({"audit"}, inDir(dir));
    EXPECT_EQ(audit.status, 0) << audit.out;
  }
  RunResult both = runTunrig({"rotate", "n1", "--psk", "--no-psk"}, inDir(dir));
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, errorLine("--psk and --no-psk: name one of them"));
}

}  // namespace
}  // namespace tunrig::test
