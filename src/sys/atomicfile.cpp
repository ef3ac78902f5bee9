#include "sys/atomicfile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "base/quote.h"

namespace tunrig {

namespace {

// The file `path` names with every link followed, as an absolute path.
Result<std::string> finalTarget(const std::string& path, std::string_view displayPath) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::unexpected(sysError("open", displayPath, errno));
  return std::string(real.get());
}

// "/a/b/c" as "/a/b" and "c"; "/c" as "/" and "c".
std::pair<std::string, std::string> splitAbsolute(const std::string& path) {
  size_t slash = path.rfind('/');
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// A name no one else is likely to pick; O_EXCL makes sure of it.
std::string temporaryName(const std::string& name, unsigned attempt) {
  std::uint32_t noise = 0;
  if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != sizeof noise)
    noise = attempt * 2654435761u;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%ld.%08x.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned>(noise));
  return "." + name + suffix;
}

// The temporary file beside the target: removed when it goes away unless it was renamed.
class TemporaryFile {
 public:
  TemporaryFile(int dirFd, std::string name, int fd)
      : dirFd_(dirFd), name_(std::move(name)), fd_(fd) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlinkat(dirFd_, name_.c_str(), 0);
  }

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Closes the descriptor; false with errno set when the close reported a failed write.
  bool close() {
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }
  void markRenamed() { renamed_ = true; }

 private:
  int dirFd_;
  std::string name_;
  int fd_;
  bool renamed_ = false;
};

Result<std::unique_ptr<TemporaryFile>> createTemporary(int dirFd, const std::string& dirPath,
                                                       const std::string& name) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string tempName = temporaryName(name, attempt);
    int fd = ::openat(dirFd, tempName.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) return std::make_unique<TemporaryFile>(dirFd, std::move(tempName), fd);
    if (errno != EEXIST || attempt == 100) {
      return std::unexpected(sysError("create a file in", dirPath, errno));
    }
  }
}

// The longest pause between two tries of a lock: a lock set free is taken this late at most.
constexpr std::chrono::milliseconds kLongestPause{32};

void sleepFor(std::chrono::milliseconds pause) {
  timespec left{.tv_sec = 0, .tv_nsec = static_cast<long>(pause.count()) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

MaybeError writeAll(int fd, std::string_view text, std::string_view path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// Owner first: a change of owner clears the set-user and set-group bits that the mode then sets.
// Both before the fsync, so that the synced file is the finished one.
MaybeError copyOwnerAndMode(int fd, const struct stat& old, std::string_view path) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return sysError("chown", path, errno);
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return sysError("chown", path, errno);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return sysError("chmod", path, errno);
  return std::nullopt;
}

}  // namespace

MaybeError replaceFileAtomically(const std::string& path, std::string_view text,
                                 std::string_view displayPath) {
  std::string_view shown = displayPath;
  auto real = finalTarget(path, shown);
  if (!real) return real.error();
  struct stat old;
  if (::stat(real->c_str(), &old) != 0) return sysError("open", shown, errno);
  if (!S_ISREG(old.st_mode)) {
    return Error{"replace " + showValue(shown) + ": not a regular file"};
  }
  auto [dirPath, name] = splitAbsolute(*real);
  auto dir = openDirectory(AT_FDCWD, dirPath, dirPath, /*followLink=*/false);
  if (!dir) return dir.error();

  auto temp = createTemporary(dir->fd(), dirPath, name);
  if (!temp) return temp.error();
  TemporaryFile& file = **temp;
  if (auto err = writeAll(file.fd(), text, shown)) return err;
  if (auto err = copyOwnerAndMode(file.fd(), old, shown)) return err;
  if (::fsync(file.fd()) != 0) return sysError("fsync", shown, errno);
  if (!file.close()) return sysError("write", shown, errno);
  if (::renameat(dir->fd(), file.name().c_str(), dir->fd(), name.c_str()) != 0) {
    return sysError("rename", shown, errno);
  }
  file.markRenamed();
  // The new name is durable only once the directory is.
  if (::fsync(dir->fd()) != 0) return sysError("fsync", dirPath, errno);
  return std::nullopt;
}

Result<DirectoryLock> DirectoryLock::acquire(const std::string& dir, LockMode mode,
                                             const LockWait& wait, Console& console) {
  auto handle = openDirectory(AT_FDCWD, dir, dir, /*followLink=*/true);
  if (!handle) return std::unexpected(handle.error());
  const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  // A blocking flock cannot be given a limit; trying again after a pause that doubles up to
  // kLongestPause costs a few hundred system calls in a wait of ten seconds.
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(handle->fd(), operation) == 0) return DirectoryLock(std::move(*handle));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(sysError("lock", dir, errno));
    auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= wait.limit) {
      return std::unexpected(Error{"lock of " + showValue(dir) + " held by another process"});
    }
    if (!told && waited >= wait.notice) {
      console.info("waiting for the lock of " + showValue(dir));
      told = true;
    }
    sleepFor(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

Result<DirectoryLock> DirectoryLock::ofFileAt(const std::string& path, std::string_view displayPath,
                                              LockMode mode, const LockWait& wait,
                                              Console& console) {
  auto real = finalTarget(path, displayPath);
  if (!real) return std::unexpected(real.error());
  return acquire(splitAbsolute(*real).first, mode, wait, console);
}

}  // namespace tunrig
