#include "sys/atomicfile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "sys/tempfile.h"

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

  auto temp = TemporaryFile::create(dir->fd(), dirPath, name);
  if (!temp) return temp.error();
  TemporaryFile& file = **temp;
  // Text, owner and mode before the fsync, so that the synced file is the finished one.
  if (auto err = writeAll(file.fd(), text, shown)) return err;
  if (auto err = setOwnerAndMode(file.fd(), old.st_uid, old.st_gid, old.st_mode & 07777, shown)) {
    return err;
  }
  if (::fsync(file.fd()) != 0) return sysError("fsync", shown, errno);
  if (!file.close()) return sysError("write", shown, errno);
  if (!file.renameOver(name)) return sysError("rename", shown, errno);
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
