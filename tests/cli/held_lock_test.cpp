// A directory's lock is anyone's who may open the directory: another local user (uid 65534)
// holding the lock of the output directory or of the hub file's directory makes the operator's
// (root's) generate and orvo-sync wait a while, say so once, and end with status 1; never hang.
// These runs use the program built with a wait of 1.5 s (tests/CMakeLists.txt) instead of 10 s.
// And generate holds its output directory's lock while it writes, so a reader that takes the
// lock finds a whole set.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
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

#ifdef TUNRIG_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::vector<std::string> kGenerateN1 = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

RunOptions shortWait(const TempDir& dir) {
  return {.workDir = dir.path(), .timeoutSeconds = 20, .binary = TUNRIG_SHORT_LOCK_WAIT};
}

std::string waiting(const std::string& dir) {
  return infoLine("waiting for the lock of " + dir);
}

std::string success(const std::string& host) {
  return infoLine("config written: wireguard_configs/" + host + "_wg0.conf") +
         infoLine("set permissions: chmod 600 <file>");
}

// Every file below `dir` with its content.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.emplace_back(e.path().string(), readFile(e.path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class HeldLock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the other user's lock is taken by switching users";
  }
};

TEST_F(HeldLock, WritersWaitAWhileThenEndWithStatusOne) {
  TempDir dir;
  ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path()}).status, 0);
  fs::create_directories(dir / "etc");
  writeFile(dir / "etc/wg0.conf", "[Interface]\nListenPort = 51820\n");
  const std::string hubDir = fs::canonical(dir / "etc").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string locked;  // the directory, as the messages show it
    bool shared;         // held as a reader holds it
  };
  const Case cases[] = {
      {"generate --ip next",
       {"generate", "--hostname", "n2", "--ip", "next"},
       "wireguard_configs",
       false},
      {"generate over an existing set, a reader's lock held", with(kGenerateN1, {"--force"}),
       "wireguard_configs", true},
      {"orvo-sync", {"orvo-sync", "--hub", "etc/wg0.conf", "wireguard_configs"}, hubDir, false},
  };
  const auto before = snapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockHeldByNobody lock(c.locked.starts_with('/') ? c.locked : dir / c.locked, c.shared);
    ASSERT_TRUE(lock.held());
    RunResult r = runTunrig(c.args, shortWait(dir));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              waiting(c.locked) + errorLine("lock of " + c.locked + " held by another process"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// The lock set free while the run waits: the run goes on from there as if it had been free.
TEST_F(HeldLock, RunGoesOnOnceTheLockIsSetFree) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "wireguard_configs").c_str(), 0755), 0);
  LockHeldByNobody lock(dir / "wireguard_configs", false);
  ASSERT_TRUE(lock.held());
  LiveRun live({"generate", "--hostname", "n1", "--ip", "next"}, shortWait(dir));
  ASSERT_TRUE(live.waitFor(waiting("wireguard_configs")));
  lock.release();
  RunResult r = live.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, waiting("wireguard_configs") + infoLine("address 10.8.0.2 (next free)") +
                       success("n1"));
  EXPECT_EQ(r.err, "");
}

// Two keys and the document made from them.
bool wholeSet(const std::string& out) {
  const std::string priv = readFile(out + "/n1_private.key");
  const std::string pub = readFile(out + "/n1_public.key");
  return priv.size() == 44 && pub.size() == 44 &&
         buildNodeConfig("n1", *parseAddress("10.8.0.7"), Routing::WgOnly, priv, pub).view() ==
             readFile(out + "/n1_wg0.conf");
}

// With every write slowed to 50 ms by strace, a reader that asks for the lock while generate
// writes is refused, and one that waits for it finds the new set whole.
TEST_F(HeldLock, GenerateHoldsTheLockWhileItWrites) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  TempDir dir;
  ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path()}).status, 0);
  const std::string out = dir / "wireguard_configs";
  const std::string oldKey = readFile(out + "/n1_private.key");
  LiveRun live(
      with(kGenerateN1, {"--force"}),
      {.workDir = dir.path(),
       .launcher = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=write,pwrite64", "-e",
                    "inject=write,pwrite64:delay_enter=50000"}});
  pid_t pid = tunrigChildOf(live.pid());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitUntilOpen(pid, "/n1_wg0.conf"));
  int reader = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(::flock(reader, LOCK_SH | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::flock(reader, LOCK_SH | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(wholeSet(out));
  EXPECT_NE(readFile(out + "/n1_private.key"), oldKey);
  ::close(reader);
  RunResult r = live.finish();
  EXPECT_EQ(r.out, success("n1"));
  // A sanitized build ends a traced run with 1: its leak check cannot work under ptrace.
  if (!kSanitized) {
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace tunrig::test
