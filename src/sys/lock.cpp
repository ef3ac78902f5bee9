/*
 * Takes flock locks on directories by polling, since each try returns at once instead of blocking.
 * A path to a file is first resolved through its links, then the directory holding the result is
 * opened and locked through that descriptor. The lock lives as long as the descriptor inside the
 * returned object, so dropping that object releases it.
 */
#include "sys/lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <cerrno>

#include <algorithm>
#include <memory>

#include "base/quote.h"
#include "base/text.h"

namespace tunrig {

namespace {

// The longest pause between two tries of a lock: a lock set free is taken this late at most.
constexpr std::chrono::milliseconds kLongestPause{32};

void sleepFor(std::chrono::milliseconds pause) {
  timespec left{.tv_sec = 0, .tv_nsec = static_cast<long>(pause.count()) * 1000000};
  // nanosleep stores the time still to go in `left`, so a signal resumes the pause rather than
  // restarting it. The nanoseconds must stay below one second, which 32 ms does.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::string> finalTarget(const std::string& path, std::string_view displayPath) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::unexpected(sysError("open", displayPath, errno));
  return std::string(real.get());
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
    // Checked only after a failed try, so even a limit of zero gets one attempt.
    if (waited >= wait.limit) {
      return std::unexpected(Error{"lock of " + showValue(dir) + " held by another process"});
    }
    if (!told && waited >= wait.notice) {
      console.info("waiting for the lock of " + showValue(dir));
      told = true;
    }
    sleepFor(pause);
    // Pauses run 1, 2, 4, 8, 16, then 32 ms each: about 31 ms in the first five, then some 310
    // tries up to ten seconds.
    pause = std::min(pause * 2, kLongestPause);
  }
}

Result<DirectoryLock> DirectoryLock::ofFileAt(const std::string& path, std::string_view displayPath,
                                              LockMode mode, const LockWait& wait,
                                              Console& console) {
  auto real = finalTarget(path, displayPath);
  if (!real) return std::unexpected(real.error());
  // With /a/x linking to /b/y, the lock is on /b, so users of either name meet at one lock.
  return acquire(splitPath(*real).first, mode, wait, console);
}

bool DirectoryLock::isOf(const struct stat& dir) const {
  struct stat held;
  return ::fstat(dir_.fd(), &held) == 0 && sameInode(held, dir);
}

Result<std::optional<DirectoryLock>> lockOutputDir(const std::string& dir, bool mayGoWithout,
                                                   const LockWait& wait, Console& console) {
  auto lock = DirectoryLock::acquire(dir, LockMode::Exclusive, wait, console);
  if (lock) return std::optional<DirectoryLock>(std::move(*lock));
  // An empty optional is success without a lock; a timeout or other error still fails, whatever
  // `mayGoWithout` says.
  if (lock.error().code == EACCES && mayGoWithout) return std::nullopt;
  return std::unexpected(std::move(lock.error()));
}

}  // namespace tunrig
