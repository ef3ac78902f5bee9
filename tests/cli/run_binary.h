// Runs the real tunrig binary the way a shell would and captures what it did.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"  // TempDir, where a test keeps the files of its runs

namespace tunrig::test {

struct RunOptions {
  std::string stdinText;        // fed to standard input, then closed
  std::string workDir;          // working directory; empty: the test's own
  std::optional<mode_t> umask;  // file-creation mask for the child
  std::optional<uid_t> uid;     // run as this user (and its group 65534) when root
  bool closeStdin = false;      // start with descriptor 0 closed
  bool closeStdout = false;     // start with descriptor 1 closed
  std::string stdoutPath;       // send standard output to this file instead of a pipe
  int timeoutSeconds = 60;      // killed after this; timedOut is set
  // Run the binary through this program and its words (tests/cli/hostile_launch).
  std::vector<std::string> launcher;
  // The binary to run; empty: tunrig. TUNRIG_SHORT_LOCK_WAIT is tunrig with short lock waits.
  std::string binary;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output (empty when stdoutPath was used)
  std::string err;  // standard error
  bool timedOut = false;
};

RunResult runTunrig(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs in the directory `workDir`, with `stdinText` as standard input.
RunResult runInDir(const std::string& workDir, const std::vector<std::string>& args,
                   const std::string& stdinText = "");

// Starts `count` runs at once, run i with the words `argsFor(i)`, and returns their results in
// that order once all have ended.
std::vector<RunResult> runAtOnce(int count,
                                 const std::function<std::vector<std::string>(int)>& argsFor,
                                 const RunOptions& options = {});

// A run the test takes part in while it goes: it waits for output, answers when it chooses, acts
// in between and may signal the process. Standard input stays open until finish() (stdinText
// is not used).
class LiveRun {
 public:
  explicit LiveRun(const std::vector<std::string>& args, const RunOptions& options = {});
  ~LiveRun();  // a run never finished is killed
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // The process started (the launcher, if one was given).
  pid_t pid() const { return pid_; }
  // Reads output until it holds `text`; false when the output ended or 10 s passed first.
  bool waitFor(const std::string& text);
  void send(const std::string& text);
  // Closes standard input, reads to the end of the output and reaps the process.
  RunResult finish();

 private:
  bool readSome(int timeoutMs);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  RunResult result_;
};

// The tunrig process that `launcher` started as its child (strace may start short-lived children
// of its own first, to see what the kernel offers); -1 when none appeared within 10 s.
pid_t tunrigChildOf(pid_t launcher);

// Waits until `pid` holds open a file whose path ends in `suffix`; false when 10 s passed first.
bool waitUntilOpen(pid_t pid, const std::string& suffix);

// The flock(2) lock of a directory, taken as another local user (uid and group 65534) would take
// it, in a process of its own that holds it until release() or the end of the object. Needs root.
class LockHeldByNobody {
 public:
  LockHeldByNobody(const std::string& dir, bool shared);
  ~LockHeldByNobody() { release(); }
  LockHeldByNobody(const LockHeldByNobody&) = delete;
  LockHeldByNobody& operator=(const LockHeldByNobody&) = delete;
  // The lock was taken.
  bool held() const { return held_; }
  void release();

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Runs `argv` (a program and its words) as user and group 65534 with no other groups, as a
// local user other than the operator would; returns its exit status.
int runAsNobody(const std::vector<std::string>& argv);

// Options that only set the working directory.
inline RunOptions inDir(const TempDir& dir) {
  RunOptions options;
  options.workDir = dir.path();
  return options;
}

// Makes the node `host` at `ip` with generate in `workDir`/aside and moves its three files into
// `workDir`/wireguard_configs: a node made elsewhere and copied in, the way two nodes come to
// share an address that generate itself never hands out twice. Returns generate's run.
RunResult generateAside(const std::string& workDir, const std::string& host, const std::string& ip);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
mode_t fileMode(const std::string& path);  // permission bits only

// Escape sequences of the console, for building expected output.
std::string infoLine(const std::string& msg);
std::string warnLine(const std::string& msg);
std::string errorLine(const std::string& msg);
std::string headLines(const std::string& title);

constexpr uid_t kNobody = 65534;

}  // namespace tunrig::test
