#include "sys/runprogram.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "sys/fsys.h"

namespace tunrig {

namespace {

// One end of a pipe; closes itself.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read;
  Descriptor write;
};

MaybeError openPipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Error{std::string("pipe: ") + std::strerror(errno), errno};
  }
  p.read = Descriptor(fds[0]);
  p.write = Descriptor(fds[1]);
  return std::nullopt;
}

// What the child gets: its standard input from `inFd` (/dev/null when -1), the pipes for its
// output and its error stream, nothing else; signals as a fresh process has them. Its error
// stream is read, never passed on: tunrig writes none of its own.
class SpawnSetup {
 public:
  SpawnSetup(int outFd, int inFd, int errFd) {
    ::posix_spawn_file_actions_init(&actions_);
    if (inFd >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions_, inFd, STDIN_FILENO);
    } else {
      ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&actions_, outFd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions_, errFd, STDERR_FILENO);
    // Every descriptor past the three standard ones: none of ours reaches it.
    constexpr int kFirstPastStandard = 3;
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, kFirstPastStandard);
    ::posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    // A group of its own, so that a run past its limit is killed with all it started.
    ::posix_spawnattr_setpgroup(&attr_, 0);
    ::posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

using Clock = std::chrono::steady_clock;

// The milliseconds left until `deadline`, for poll(2); 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60000));
}

// Our ends of the child's pipes and what goes through them.
struct Channels {
  Descriptor out;          // its standard output
  Descriptor err;          // its standard error
  Descriptor in;           // its standard input, while there is input left
  std::string_view input;  // what is left to write
  std::string* errors = nullptr;
};

// SIGPIPE held for this thread while the child's input is written: a child that closes its
// input early gives EPIPE, not the end of tunrig. One raised meanwhile is taken back.
class HeldPipeSignal {
 public:
  HeldPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  HeldPipeSignal(const HeldPipeSignal&) = delete;
  HeldPipeSignal& operator=(const HeldPipeSignal&) = delete;
  ~HeldPipeSignal() {
    const struct timespec now { 0, 0 };
    while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
};

// One read of a ready pipe into `sink`; false at its end.
bool readInto(Descriptor& fd, std::array<char, 4096>& chunk, MaybeError& failure,
              const std::function<void(std::string_view)>& sink) {
  ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n < 0) failure = Error{std::string("read: ") + std::strerror(errno), errno};
  if (n <= 0) {
    fd.reset();
    return false;
  }
  sink(std::string_view(chunk.data(), static_cast<size_t>(n)));
  return true;
}

// Writes what the ready input pipe takes; closes it when all is written or the child is gone.
void writeSome(Channels& ch) {
  ssize_t n = ::write(ch.in.get(), ch.input.data(), ch.input.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n < 0) {
    ch.in.reset();
    return;
  }
  ch.input.remove_prefix(static_cast<size_t>(n));
  if (ch.input.empty()) ch.in.reset();
}

// Feeds the input and reads the output and error pipes to their ends, as the child uses them;
// false when `deadline` came first.
bool drain(Channels& ch, ProgramResult& result, Clock::time_point deadline, MaybeError& failure) {
  std::array<char, 4096> chunk;
  HeldPipeSignal held;
  auto toOut = [&result](std::string_view part) { result.out.append(part); };
  auto toErr = [&ch](std::string_view part) {
    size_t room = kErrorTextLimit - std::min(kErrorTextLimit, ch.errors->size());
    ch.errors->append(part.substr(0, room));
  };
  bool ended = false;
  while (!failure) {
    std::array<pollfd, 3> p{pollfd{ch.out.get(), POLLIN, 0}, pollfd{ch.err.get(), POLLIN, 0},
                            pollfd{ch.in.get(), POLLOUT, 0}};
    if (ch.out.get() < 0 && ch.err.get() < 0) {
      ended = true;
      break;
    }
    int left = millisecondsUntil(deadline);
    int ready = ::poll(p.data(), p.size(), left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failure = Error{std::string("poll: ") + std::strerror(errno), errno};
      break;
    }
    if (ready == 0 && left == 0) break;  // the deadline
    if (p[2].revents != 0) writeSome(ch);
    if (p[0].revents != 0) readInto(ch.out, chunk, failure, toOut);
    if (p[1].revents != 0) readInto(ch.err, chunk, failure, toErr);
  }
  sodium_memzero(chunk.data(), chunk.size());
  return ended;
}

void takeStatus(int status, ProgramResult& result) {
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  } else {
    result.exitStatus = WEXITSTATUS(status);
  }
}

Error waitError() {
  return Error{std::string("waitpid: ") + std::strerror(errno), errno};
}

// Waits for the child until `deadline`: true when it ended (and was reaped), false when not.
// Until it is reaped its process group stays its own to kill.
Result<bool> waitUntil(pid_t pid, ProgramResult& result, Clock::time_point deadline) {
  std::chrono::milliseconds pause{1};
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return std::unexpected(waitError());
    if (done == pid) {
      takeStatus(status, result);
      return true;
    }
    int left = millisecondsUntil(deadline);
    if (left == 0) return false;
    std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
    pause = std::min(pause * 2, std::chrono::milliseconds(32));
  }
}

// The child and every process of its group, killed; then the child reaped.
MaybeError killGroup(pid_t pid, ProgramResult& result) {
  ::killpg(pid, SIGKILL);
  result.timedOut = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return waitError();
  }
  takeStatus(status, result);
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> firstExistingPath(std::span<const std::string_view> paths) {
  for (std::string_view path : paths) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) == 0) return path;
  }
  return std::nullopt;
}

namespace {

// `feed`: its standard input is a pipe that carries `input`; else /dev/null.
Result<ProgramResult> run(const std::string& path, std::span<const std::string_view> argv,
                          bool feed, std::string_view input, std::string& errors,
                          std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::vector<std::string> words(argv.begin(), argv.end());
  std::vector<char*> argPointers;
  for (std::string& w : words) argPointers.push_back(w.data());
  argPointers.push_back(nullptr);
  char* noEnvironment[] = {nullptr};

  Pipe out, err, in;
  if (auto e = openPipe(out)) return std::unexpected(*e);
  if (auto e = openPipe(err)) return std::unexpected(*e);
  if (feed) {
    if (auto e = openPipe(in)) return std::unexpected(*e);
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  }
  pid_t pid;
  {
    SpawnSetup setup(out.write.get(), in.read.get(), err.write.get());
    int failed = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(),
                               argPointers.data(), noEnvironment);
    if (failed != 0) return std::unexpected(sysError("run", path, failed));
  }
  // Our copies of the child's ends go, so each pipe ends when the child's end does.
  out.write.reset();
  err.write.reset();
  in.read.reset();
  errors.clear();
  Channels ch{std::move(out.read), std::move(err.read), std::move(in.write), input, &errors};
  if (input.empty()) ch.in.reset();
  ProgramResult result;
  MaybeError readFailure;
  bool ended = drain(ch, result, deadline, readFailure);
  // After a failed read the child must not wait for a reader that is gone.
  ch = Channels{};
  Result<bool> exited = ended ? waitUntil(pid, result, deadline) : Result<bool>(false);
  if (!exited) return std::unexpected(exited.error());
  if (!*exited) {
    if (auto e = killGroup(pid, result)) return std::unexpected(*e);
  }
  if (readFailure) return std::unexpected(*readFailure);
  return result;
}

}  // namespace

Result<ProgramResult> runProgram(const std::string& path, std::span<const std::string_view> argv,
                                 std::string& errors, std::chrono::milliseconds limit) {
  return run(path, argv, false, {}, errors, limit);
}

Result<ProgramResult> runProgramWithInput(const std::string& path,
                                          std::span<const std::string_view> argv,
                                          std::string_view input, std::string& errors,
                                          std::chrono::milliseconds limit) {
  return run(path, argv, true, input, errors, limit);
}

std::string limitText(std::chrono::milliseconds limit) {
  auto tenths = (limit.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + " s";
}

}  // namespace tunrig
