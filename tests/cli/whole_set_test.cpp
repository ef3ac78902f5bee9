// A node's files are replaced as one set or not at all: a full file system, the file-size limit
// or an interrupt in the middle of the writes leave either the old set, byte for byte, or the
// whole new one, never a mix and never an empty or shortened file.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/netaddr.h"
#include "net/nodeconf.h"
#include "run_binary.h"

// RunOptions are named by designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kGenerateN1 = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};

std::vector<std::string> generateInto(const std::string& out, std::vector<std::string> more = {}) {
  std::vector<std::string> args = kGenerateN1;
  args.insert(args.end(), {"--out", out});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct NodeFiles {
  std::string conf, priv, pub;
  bool operator==(const NodeFiles&) const = default;
};

NodeFiles readNode(const std::string& dir) {
  return {readFile(dir + "/n1_wg0.conf"), readFile(dir + "/n1_private.key"),
          readFile(dir + "/n1_public.key")};
}

// Two key texts and the document made from them.
bool wholeSet(const NodeFiles& f) {
  return f.priv.size() == 44 && f.pub.size() == 44 &&
         buildNodeConfig("n1", *parseAddress("10.8.0.7"), Routing::WgOnly, f.priv, f.pub).view() ==
             f.conf;
}

bool isRoot() {
  return ::geteuid() == 0;
}

// A tmpfs of `size` at `path`, mounted in a private mount namespace of this test process (and
// so of the runs it starts).
bool mountTmpfs(const std::string& path, const std::string& size) {
  return ::mkdir(path.c_str(), 0755) == 0 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
}

// 8 KiB hold two pages, and each file takes one. What the operator kept of an earlier set is
// there; the new set does not fit, and nothing of the old is lost for trying.
TEST(WholeSet, FullFileSystemLeavesTheOldFilesByteForByte) {
  if (!isRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  ASSERT_EQ(runTunrig(generateInto("made"), {.workDir = dir.path()}).status, 0);
  const NodeFiles old = readNode(dir / "made");
  if (!mountTmpfs(dir / "fs", "8k")) GTEST_SKIP() << "cannot mount a tmpfs in a namespace here";
  struct Case {
    std::vector<std::string> kept;  // the old files that stand in the full file system
    std::string failing;
  };
  const Case cases[] = {
      {{"n1_wg0.conf"}, "n1_public.key"},
      {{"n1_wg0.conf", "n1_private.key"}, "n1_public.key"},
  };
  for (const Case& c : cases) {
    const std::string out = dir / "fs/out";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const std::string& name : c.kept) fs::copy_file(dir / "made/" + name, out + "/" + name);
    RunResult r = runTunrig(generateInto("fs/out", {"--force"}), {.workDir = dir.path()});
    EXPECT_EQ(r.status, 1) << c.kept.size();
    EXPECT_EQ(r.out, errorLine("write fs/out/" + c.failing + ": No space left on device"));
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> kept = c.kept;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
    EXPECT_EQ(readFile(out + "/n1_wg0.conf"), old.conf);
    if (c.kept.size() == 2) {
      EXPECT_EQ(readFile(out + "/n1_private.key"), old.priv);
    }
  }
}

// Past the file-size limit the kernel would take the first bytes and refuse the rest (with
// SIGXFSZ, which ends the process), after the old text was gone.
TEST(WholeSet, FileSizeLimitLeavesTheOldSetByteForByte) {
  for (const char* limit : {"0", "512"}) {
    TempDir dir;
    ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path()}).status, 0);
    const NodeFiles old = readNode(dir / "wireguard_configs");
    RunResult r = runTunrig(
        {"generate", "--hostname", "n1", "--ip", "10.8.0.7", "--force"},
        {.workDir = dir.path(), .launcher = {"/usr/bin/prlimit", std::string("--fsize=") + limit}});
    EXPECT_EQ(r.status, 1) << limit;
    EXPECT_EQ(r.out, errorLine("write wireguard_configs/n1_wg0.conf: File too large")) << limit;
    EXPECT_EQ(r.err, "") << limit;
    EXPECT_TRUE(readNode(dir / "wireguard_configs") == old) << limit;
  }
}

// Every write slowed to 50 ms by strace, the signal sent as soon as the first file is open: it
// takes effect once the set is complete, and the run ends by it without a message.
TEST(WholeSet, InterruptDuringTheWritesWaitsForTheWholeSet) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path()}).status, 0);
    const NodeFiles old = readNode(dir / "wireguard_configs");
    LiveRun live(
        {"generate", "--hostname", "n1", "--ip", "10.8.0.7", "--force"},
        {.workDir = dir.path(),
         .launcher = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=write,pwrite64",
                      "-e", "inject=write,pwrite64:delay_enter=50000"}});
    pid_t pid = tunrigChildOf(live.pid());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntilOpen(pid, "/n1_wg0.conf"));
    ASSERT_EQ(::kill(pid, sig), 0);
    RunResult r = live.finish();
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.out, "");
    NodeFiles now = readNode(dir / "wireguard_configs");
    EXPECT_TRUE(wholeSet(now));
    EXPECT_NE(now.priv, old.priv);
  }
}

// SIGTERM at random moments of runs over an existing set: afterwards the set is always whole,
// the old one or the new one.
TEST(WholeSet, TerminatedAtRandomMomentsLeavesAWholeSet) {
  TempDir dir;
  const std::vector<std::string> args = {"generate", "--hostname", "n1",
                                         "--ip",     "10.8.0.7",   "--force"};
  ASSERT_EQ(runTunrig(args, {.workDir = dir.path()}).status, 0);
  // How long one run takes here, so that the signals spread over the whole of a run.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runTunrig(args, {.workDir = dir.path()}).status, 0);
  auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(11);
  std::uniform_int_distribution<long> delay(0, runTime.count());
  int killed = 0;
  for (int run = 0; run < 100; ++run) {
    LiveRun live(args, {.workDir = dir.path()});
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(live.pid(), SIGTERM);
    RunResult r = live.finish();
    ASSERT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << r.status;
    if (r.status != 0) ++killed;
    ASSERT_TRUE(wholeSet(readNode(dir / "wireguard_configs"))) << "run " << run;
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace tunrig::test
