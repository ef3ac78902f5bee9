#include "sys/runprogram.h"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// What the child gets: /dev/null, the two pipes, nothing else; signals as a fresh process has them.
class SpawnSetup {
 public:
  SpawnSetup(int outFd, int errFd) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, outFd, STDOUT_FILENO);
    // The child's own error stream goes into a pipe of ours, read for wg's error text: tunrig's
    // standard error is never written, and the child never sees it.
    ::posix_spawn_file_actions_adddup2(&actions_, errFd, STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    ::posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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

// Reads both pipes to their ends, as the child writes them, so neither can fill up and stall it.
MaybeError drain(Descriptor& out, Descriptor& err, ProgramResult& result) {
  std::array<char, 4096> chunk;
  MaybeError failure;
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      failure = Error{std::string("poll: ") + std::strerror(errno), errno};
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Descriptor& from = i == 0 ? out : err;
      ssize_t n = ::read(from.get(), chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        from.reset();
        continue;
      }
      std::string_view got(chunk.data(), static_cast<size_t>(n));
      if (i == 0) {
        result.out.append(got);
      } else if (result.err.size() < kMaxErrorText) {
        result.err.append(got.substr(0, kMaxErrorText - result.err.size()));
      }
    }
  }
  sodium_memzero(chunk.data(), chunk.size());
  return failure;
}

MaybeError waitFor(pid_t pid, ProgramResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{std::string("waitpid: ") + std::strerror(errno), errno};
  }
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  } else {
    result.exitStatus = WEXITSTATUS(status);
  }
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

Result<ProgramResult> runProgram(const std::string& path, std::span<const std::string_view> argv) {
  std::vector<std::string> words(argv.begin(), argv.end());
  std::vector<char*> argPointers;
  for (std::string& w : words) argPointers.push_back(w.data());
  argPointers.push_back(nullptr);
  char* noEnvironment[] = {nullptr};

  Pipe out, err;
  if (auto e = openPipe(out)) return std::unexpected(*e);
  if (auto e = openPipe(err)) return std::unexpected(*e);
  pid_t pid;
  {
    SpawnSetup setup(out.write.get(), err.write.get());
    int failed = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(),
                               argPointers.data(), noEnvironment);
    if (failed != 0) return std::unexpected(sysError("run", path, failed));
  }
  // Our copies of the write ends go, so the reads end when the child's do.
  out.write.reset();
  err.write.reset();
  ProgramResult result;
  MaybeError readFailure = drain(out.read, err.read, result);
  // After a failed read the child must not wait for a reader that is gone.
  out.read.reset();
  err.read.reset();
  if (auto e = waitFor(pid, result)) return std::unexpected(*e);
  if (readFailure) return std::unexpected(*readFailure);
  return result;
}

}  // namespace tunrig
