/*
 * Starts the binary under test as a child process with pipes on its standard descriptors, and
 * gives tests helpers to act as user 65534, watch /proc and build expected console text. runTunrig
 * and LiveRun share one path: make the pipes, build ExecWords, fork, and let childExec arrange the
 * child and exec. runTunrig then feeds input and collects output in one poll loop, reaps the child
 * and checks the result for keys and schema faults. LiveRun keeps the pipe ends and the pid as
 * members, so that a test can mix waitFor and send before finish reaps the process.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <grp.h>

#include <gtest/gtest.h>

#include "key_leak.h"
#include "status_schema.h"

namespace tunrig::test {

namespace {

// No run's output holds 8 characters of a private or preshared key of the test's runs.
void expectNoKeyIn(const RunResult& r, const std::string& workDir,
                   const std::vector<std::string>& args) {
  // current_test_info() is null when no test is running, so the lookup by "Suite.Name" is skipped
  // then.
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    keysOfTest(std::string(test->test_suite_name()) + "." + test->name());
  }
  learnKeysAround(workDir, args);
  for (const std::string* output : {&r.out, &r.err}) {
    std::string key = leakedKey(*output);
    if (!key.empty()) {
      ADD_FAILURE() << "an output of tunrig " << (args.empty() ? "" : args[0])
                    << " holds 8 characters of the secret key " << key << ":\n"
                    << *output;
    }
  }
}

// A status document holds to docs/status.schema.json.
void expectSchemaOf(const RunResult& r, const std::vector<std::string>& args) {
  std::string faults = statusSchemaFaults(r.out);
  if (!faults.empty()) {
    ADD_FAILURE() << "the document of tunrig " << (args.empty() ? "" : args[0])
                  << " breaks docs/status.schema.json:\n"
                  << faults << r.out;
  }
}

// Reads the flags first so that setting O_NONBLOCK keeps those already there.
void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The words of one run, made before fork: the child of a process with threads may only make
// system calls, as another thread may have held the allocator's lock at the fork (the
// sanitizers' allocator is not reset in the child), and an allocation there waits forever.
struct ExecWords {
  ExecWords(const std::vector<std::string>& args, const RunOptions& o) {
    for (const std::string& a : o.launcher) words.push_back(a);
    words.push_back(o.binary.empty() ? std::string(TUNRIG_BINARY) : o.binary);
    for (const std::string& a : args) words.push_back(a);
    // A second loop, because argv points into the strings of words: growing the vector may move
    // short strings, whose characters lie inside the string object, and pointers taken earlier
    // would dangle. For the same reason words must not change once argv is built.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// Runs in the forked child and never returns. Exit status 125 means a step before the exec failed,
// 127 that the exec itself failed; a test sees either one as the status of the run.
[[noreturn]] void childExec(const ExecWords& exec, const RunOptions& o, int in, int out, int err) {
  if (o.closeStdin) {
    ::close(0);
  } else {
    ::dup2(in, 0);
  }
  if (o.closeStdout) {
    ::close(1);
  } else if (!o.stdoutPath.empty()) {
    // Opened before the chdir and the umask below, so a relative stdoutPath counts from the test's
    // own directory and its mode follows the test's mask. With closeStdin, open returns 0, the
    // lowest free descriptor; closing it after dup2 leaves descriptor 0 closed again.
    int fd = ::open(o.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) ::_exit(125);
    ::dup2(fd, 1);
    ::close(fd);
  } else {
    ::dup2(out, 1);
  }
  ::dup2(err, 2);
  // Must follow the dup2 calls, since the pipe ends themselves are among the descriptors closed
  // here. The program starts with nothing but 0, 1 and 2 from this range.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  if (!o.workDir.empty() && ::chdir(o.workDir.c_str()) != 0) ::_exit(125);
  if (o.umask) ::umask(*o.umask);
  if (o.uid) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The group is kNobody whatever uid was asked for.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(*o.uid) != 0) {
      ::_exit(125);
    }
  }
  ::signal(SIGPIPE, SIG_DFL);
  // The program gets an empty environment, so nothing set in the test's shell reaches it. execve
  // does not search PATH, so the first word has to be a path.
  char* envp[] = {nullptr};
  ::execve(exec.argv.front(), exec.argv.data(), envp);
  ::_exit(127);
}

}  // namespace

RunResult runTunrig(const std::vector<std::string>& args, const RunOptions& o) {
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these ends out of programs started by other threads at the same moment (see
  // runAtOnce). A stray copy of a write end would hold back the end of file that the loop below
  // waits for.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const ExecWords exec(args, o);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) childExec(exec, o, inPipe[0], outPipe[1], errPipe[1]);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  RunResult result;
  std::string_view pending = o.stdinText;
  int inFd = inPipe[1];
  // A blocking write of a long input could wait for a child that is itself waiting for its full
  // output pipe to be read.
  setNonBlocking(inFd);
  // With no input the pipe is closed at once, and the child reads end of file instead of waiting.
  if (pending.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);
  ::signal(SIGPIPE, SIG_IGN);
  // Ends when both outputs reach end of file, not when the child exits: a descendant that still
  // holds a write end keeps the loop going until the deadline.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The count is cut to whole milliseconds, so 0.9 ms left is 0 and already counts as expired.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    // After EINTR the revents are still the zeros set above, so the loop below skips all entries
    // and the time left is worked out anew.
    if (::poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = ::write(inFd, pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
        // EAGAIN means the pipe is full, and the rest waits for the next POLLOUT. On another
        // error, such as EPIPE from a child that stopped reading, the rest is dropped and the pipe
        // closed; SIGPIPE is ignored, so the write returns instead of killing the test.
        if (w < 0 && errno != EAGAIN) pending = {};
        if (pending.empty()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == outFd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EAGAIN) {
        ::close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  // Closed before waitpid, so that a child still reading its input sees the end of it.
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // The shell's convention: a child killed by SIGKILL (9) gives 137, which is what a run killed
    // at the timeout shows.
    result.status = 128 + WTERMSIG(wstatus);
  }
  expectNoKeyIn(result, o.workDir, args);
  expectSchemaOf(result, args);
  return result;
}

LiveRun::LiveRun(const std::vector<std::string>& args, const RunOptions& o) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const ExecWords exec(args, o);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) childExec(exec, o, inPipe[0], outPipe[1], errPipe[1]);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::signal(SIGPIPE, SIG_IGN);
}

// finish() sets pid_ to -1, so a run already reaped is not signalled again under a pid that may
// belong to another process by now. Otherwise the kill comes first, and finish() then reaps.
LiveRun::~LiveRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

// One poll for output; false once both outputs have ended.
bool LiveRun::readSome(int timeoutMs) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0) return false;
  // A timeout returns true as well: true says an output was still open, not that text arrived.
  if (::poll(fds, n, timeoutMs) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buf[65536];
    ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
    // A reference to the member, so that the -1 below marks that output as ended for later calls.
    int& fd = fds[i].fd == out_ ? out_ : err_;
    if (r > 0) {
      (fd == out_ ? result_.out : result_.err).append(buf, static_cast<size_t>(r));
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  return true;
}

// Searches standard output from the start of the run, so text that came before the call matches at
// once, and so does a prompt already answered.
bool LiveRun::waitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result_.out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !readSome(100)) return false;
  }
  return true;
}

void LiveRun::send(const std::string& text) {
  std::string_view left = text;
  while (!left.empty() && in_ >= 0) {
    ssize_t n = ::write(in_, left.data(), left.size());
    // A child that has gone makes the write fail with EPIPE; the rest of the text is then dropped
    // without a report.
    if (n <= 0) break;
    left.remove_prefix(static_cast<size_t>(n));
  }
}

RunResult LiveRun::finish() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (readSome(100)) {
    // The loop goes on after the kill, to collect what is still in the pipes until both ends
    // close.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      result_.timedOut = true;
    }
  }
  int wstatus = 0;
  ::waitpid(pid_, &wstatus, 0);
  pid_ = -1;
  if (WIFEXITED(wstatus)) {
    result_.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result_.status = 128 + WTERMSIG(wstatus);
  }
  return result_;
}

pid_t tunrigChildOf(pid_t launcher) {
  const std::string children =
      "/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream pids(readFile(children));
    for (pid_t pid; pids >> pid;) {
      const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
      // The arguments in cmdline are separated by NUL bytes, so including one demands the whole
      // first word: a longer name with the same beginning does not match. A child that has forked
      // but not yet called exec still shows the launcher's words and is passed over.
      if (cmdline.starts_with(std::string(TUNRIG_BINARY) + '\0')) return pid;
    }
    ::usleep(1000);
  }
  return -1;
}

bool waitUntilOpen(pid_t pid, const std::string& suffix) {
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // With an error code, a missing fd directory gives an empty loop and another try instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fdDir, ec)) {
      std::error_code linkError;
      if (std::filesystem::read_symlink(e.path(), linkError).string().ends_with(suffix)) {
        return true;
      }
    }
    ::usleep(1000);
  }
  return false;
}

LockHeldByNobody::LockHeldByNobody(const std::string& dir, bool shared) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only system calls between fork and the end: the test process may have threads.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(125);
    }
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // flock waits until the lock is free, and the byte is written only afterwards, so its arrival
    // proves the lock is taken.
    if (fd < 0 || ::flock(fd, shared ? LOCK_SH : LOCK_EX) != 0) ::_exit(126);
    if (::write(ready[1], "1", 1) != 1) ::_exit(127);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child exits early, read returns 0 and held_ stays false. That needs the parent's own
  // write end closed first, or the read would wait forever.
  held_ = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
}

// The kernel drops the lock when the process that holds it ends; waiting for that means the lock
// is free on return. A second call does nothing.
void LockHeldByNobody::release() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  held_ = false;
}

int runAsNobody(const std::vector<std::string>& argv) {
  std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                    "--regid=" + std::to_string(kNobody), "--clear-groups"};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> ptrs;
  for (std::string& w : words) ptrs.push_back(w.data());
  ptrs.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execv(ptrs.front(), ptrs.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

RunResult runInDir(const std::string& workDir, const std::vector<std::string>& args,
                   const std::string& stdinText) {
  RunOptions options;
  options.workDir = workDir;
  options.stdinText = stdinText;
  return runTunrig(args, options);
}

std::vector<RunResult> runAtOnce(int count,
                                 const std::function<std::vector<std::string>(int)>& argsFor,
                                 const RunOptions& options) {
  // Sized before the threads start: each one assigns its own element, and the vector never moves.
  std::vector<RunResult> results(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // i is copied because the loop changes it; the other captures may be references, as all
    // threads are joined before this function returns. argsFor is called from several threads at
    // once.
    threads.emplace_back(
        [&, i] { results[static_cast<size_t>(i)] = runTunrig(argsFor(i), options); });
  }
  for (std::thread& t : threads) t.join();
  return results;
}

RunResult generateAside(const std::string& workDir, const std::string& host,
                        const std::string& ip) {
  RunResult r = runInDir(workDir, {"generate", "--hostname", host, "--ip", ip, "--out", "aside"});
  // After a failed generate nothing is moved, and the caller finds the reason in the result.
  if (r.status != 0) return r;
  std::filesystem::create_directories(workDir + "/wireguard_configs");
  for (const char* suffix : {"_wg0.conf", "_private.key", "_public.key"}) {
    std::filesystem::rename(workDir + "/aside/" + host + suffix,
                            workDir + "/wireguard_configs/" + host + suffix);
  }
  return r;
}

// A file that cannot be opened reads as "", the same as an empty one. Reading to the end of the
// stream also suits /proc files, whose reported size is 0.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

mode_t fileMode(const std::string& path) {
  struct stat st {};
  // stat follows links, so the mode is that of the target. The value for failure has all bits set
  // and cannot equal a masked mode.
  if (::stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

std::string infoLine(const std::string& msg) {
  return "\033[0;32m[INFO]\033[0m " + msg + "\n";
}
std::string warnLine(const std::string& msg) {
  return "\033[1;33m[WARN]\033[0m " + msg + "\n";
}
std::string errorLine(const std::string& msg) {
  return "\033[0;31m[ERROR]\033[0m " + msg + "\n";
}
std::string headLines(const std::string& title) {
  const std::string rule = "\033[0;34m================================\033[0m\n";
  return rule + "\033[0;34m" + title + "\033[0m\n" + rule;
}

}  // namespace tunrig::test
