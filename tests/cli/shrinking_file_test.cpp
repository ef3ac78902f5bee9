// A large file is read through a mapping; if someone cuts it shorter while it is being checked,
// the pages it lost would end the process with SIGBUS. The run must instead finish and report
// the file as an error.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "run_binary.h"

namespace tunrig::test {
namespace {

const std::string kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// About 1.4 MB: well above the size from which files are mapped, and printing far more than a
// pipe holds, so the run blocks on its output long before it reaches the end of the file.
std::string largeConfig() {
  std::string text = "[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2/24\n";
  for (int i = 0; i < 20000; ++i) {
    text += "[Peer]\nPublicKey = " + kKey + "\nAllowedIPs = 10.8.0.0/24\n";
  }
  return text;
}

TEST(ShrinkingFile, CutShortWhileCheckedIsReportedNotACrash) {
  TempDir dir;
  const std::string path = dir / "hub.conf";
  writeFile(path, largeConfig());

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::signal(SIGPIPE, SIG_DFL);
    const char* binary = TUNRIG_BINARY;
    char* const argv[] = {const_cast<char*>(binary), const_cast<char*>("validate"),
                          const_cast<char*>(path.c_str()), nullptr};
    char* const envp[] = {nullptr};
    ::execve(binary, argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);

  // Wait until the pipe is full: the run has mapped the file and is blocked writing.
  int queued = 0;
  for (int i = 0; i < 500 && queued < 60000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::ioctl(out[0], FIONREAD, &queued);
  }
  ASSERT_GE(queued, 60000) << "the run never filled its output pipe";
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);

  std::string output;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string lost = errorLine(path + ": read " + path + ": file shrank while it was read");
  ASSERT_GE(output.size(), lost.size());
  EXPECT_EQ(output.substr(output.size() - lost.size()), lost);
  EXPECT_EQ(output.find(infoLine("file is valid")), std::string::npos);
}

}  // namespace
}  // namespace tunrig::test
