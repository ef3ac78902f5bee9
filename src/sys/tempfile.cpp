/*
 * Creates a uniquely named file beside the one to be replaced, ready to be written, closed and
 * renamed over it. The object owns both descriptor and directory entry until then, so dropping it
 * at any earlier point removes the file. A killed process never reaches that destructor; the sweep
 * parses the maker's pid back out of the names, so the format written and the format parsed must
 * change together.
 */
#include "sys/tempfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "sys/fsys.h"

namespace tunrig {

namespace {

// A name no one else is likely to pick; O_EXCL makes sure of it.
std::string temporaryName(const std::string& name, unsigned attempt) {
  std::uint32_t noise = 0;
  // GRND_NONBLOCK can fail early in boot; the fallback then still differs per attempt (0 gives
  // 00000000, 1 gives 9e3779b1), so a retry tries another name.
  if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != sizeof noise)
    noise = attempt * 2654435761u;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%ld.%08x.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned>(noise));
  return "." + name + suffix;
}

constexpr std::string_view kTempSuffix = ".tmp";

bool allOf(std::string_view s, std::string_view allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

// The process that made `entry` when it is a temporary file of `name`
// (".<name>.<pid>.<8 hex digits>.tmp"); none otherwise.
std::optional<pid_t> makerOfTemporary(std::string_view entry, const std::string& name) {
  std::string prefix = "." + name + ".";
  if (!entry.starts_with(prefix) || !entry.ends_with(kTempSuffix)) return std::nullopt;
  entry.remove_prefix(prefix.size());
  entry.remove_suffix(kTempSuffix.size());
  // For `wg0.conf`, ".wg0.conf.4711.0a1b2c3d.tmp" is by now "4711.0a1b2c3d", so dot is 4. At most
  // nine digits pass, which keeps stol and the cast to pid_t from overflowing.
  size_t dot = entry.find('.');
  if (dot == std::string_view::npos || dot > 9) return std::nullopt;
  std::string_view pid = entry.substr(0, dot), noise = entry.substr(dot + 1);
  if (!allOf(pid, "0123456789") || noise.size() != 8 || !allOf(noise, "0123456789abcdef")) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// No process has the id `pid` any more. One of another user's answers EPERM: it runs.
bool processGone(pid_t pid) {
  // Signal 0 delivers nothing and only tests existence. A pid since reused by another process
  // counts as running, so its file stays.
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void removeStaleTemporaries(int dirFd, const std::string& name) {
  auto dir = openDirectory(dirFd, ".", ".", /*followLink=*/false);
  if (!dir) return;
  auto names = listDirectory(*dir, ".");
  if (!names) return;
  for (const DirEntry& listed : *names) {
    const std::string& entry = listed.name;
    auto maker = makerOfTemporary(entry, name);
    if (!maker || !processGone(*maker)) continue;
    struct stat st;
    if (::fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dirFd, entry.c_str(), 0);
    }
  }
}

Result<std::unique_ptr<TemporaryFile>> TemporaryFile::create(int dirFd, std::string_view dirPath,
                                                             const std::string& name) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string tempName = temporaryName(name, attempt);
    int fd = ::openat(dirFd, tempName.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) return std::make_unique<TemporaryFile>(dirFd, std::move(tempName), fd);
    // Only a name collision is retried, up to 101 tries in all; any other error ends the loop at
    // once.
    if (errno != EEXIST || attempt == 100) {
      return std::unexpected(sysError("create a file in", dirPath, errno));
    }
  }
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_) ::unlinkat(dirFd_, name_.c_str(), 0);
}

bool TemporaryFile::close() {
  // Forgotten before the result is known: Linux releases the descriptor even when close fails, and
  // a second close could hit a reused number.
  int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

bool TemporaryFile::renameOver(const std::string& name) {
  if (::renameat(dirFd_, name_.c_str(), dirFd_, name.c_str()) != 0) return false;
  // The old name is gone now, so the destructor must not unlink it.
  renamed_ = true;
  return true;
}

MaybeError setOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode, std::string_view path) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return sysError("chown", path, errno);
  if ((now.st_uid != uid || now.st_gid != gid) && ::fchown(fd, uid, gid) != 0) {
    return sysError("chown", path, errno);
  }
  if (::fchmod(fd, mode) != 0) return sysError("chmod", path, errno);
  return std::nullopt;
}

}  // namespace tunrig
