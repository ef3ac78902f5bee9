// The fresh private key in tunrig's memory stays there: while it waits at a prompt no other
// process of the same user may read its memory, and a crash leaves no core file.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

// RunOptions are named by designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kGenerateN1 = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};

// The errno of opening `path` for reading as user 65534, or 0 when that worked.
int openErrorAsNobody(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(255);
    }
    ::_exit(::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : errno);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// The soft and the hard limit of `name` in /proc/PID/limits, as shown there.
std::string limitsOf(pid_t pid, const std::string& name) {
  const std::string limits = readFile("/proc/" + std::to_string(pid) + "/limits");
  size_t at = limits.find(name);
  if (at == std::string::npos) return "";
  std::istringstream fields(limits.substr(at + name.size(), limits.find('\n', at) - at));
  std::string soft, hard;
  fields >> soft >> hard;
  return soft + " " + hard;
}

// Run as user 65534, waiting at the first prompt and at the overwrite question (the new key is
// in memory then). A process that is not dumpable has its /proc files owned by root.
TEST(SecretMemory, NotReadableByTheSameUserWhileAtAPrompt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run tunrig as another user";
  TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path(), .uid = kNobody}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string prompt;
  };
  const Case cases[] = {
      {{"generate"}, "Enter hostname: "},
      {kGenerateN1, "Overwrite? (y/N): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    LiveRun live(c.args, {.workDir = dir.path(), .uid = kNobody});
    ASSERT_TRUE(live.waitFor(c.prompt));
    const std::string proc = "/proc/" + std::to_string(live.pid());
    EXPECT_NE(readFile(proc + "/status").find("\nUid:\t65534\t"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((proc + "/status").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "dumpable: /proc entries belong to the process's own user";
    EXPECT_EQ(openErrorAsNobody(proc + "/mem"), EACCES);
    EXPECT_EQ(limitsOf(live.pid(), "Max core file size"), "0 0");
    live.send("n\n");
    RunResult r = live.finish();
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// SIGABRT at the question, with core files allowed by whoever started it: none is written.
TEST(SecretMemory, AbortWritesNoCoreFile) {
  const std::string pattern = readFile("/proc/sys/kernel/core_pattern");
  if (pattern.empty() || pattern.find_first_of("|/%") != std::string::npos) {
    GTEST_SKIP() << "core files are not written plainly into the working directory here: "
                 << pattern;
  }
  TempDir dir;
  ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path()}).status, 0);
  LiveRun live(kGenerateN1,
               {.workDir = dir.path(), .launcher = {"/usr/bin/prlimit", "--core=unlimited"}});
  ASSERT_TRUE(live.waitFor("Overwrite? (y/N): "));
  ASSERT_EQ(::kill(live.pid(), SIGABRT), 0);
  RunResult r = live.finish();
  EXPECT_EQ(r.status, 128 + SIGABRT);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"wireguard_configs"});
}

}  // namespace
}  // namespace tunrig::test
