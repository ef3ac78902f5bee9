#include "sys/tempfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <utility>

#include "sys/fsys.h"

namespace tunrig {

namespace {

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

}  // namespace

Result<std::unique_ptr<TemporaryFile>> TemporaryFile::create(int dirFd, std::string_view dirPath,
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

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_) ::unlinkat(dirFd_, name_.c_str(), 0);
}

bool TemporaryFile::close() {
  int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

bool TemporaryFile::renameOver(const std::string& name) {
  if (::renameat(dirFd_, name_.c_str(), dirFd_, name.c_str()) != 0) return false;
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
