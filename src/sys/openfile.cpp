#include "sys/openfile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/text.h"

namespace tunrig {

namespace {

bool pastFileSizeLimit(size_t length) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  return length > limit.rlim_cur;
}

// The directory `parent` (relative to the output directory, or absolute) as messages show it.
std::string shownDirectory(const SetFile& file, const std::string& parent) {
  if (parent.starts_with('/')) return parent;
  return joinPath(splitPath(file.path).first, parent);
}

}  // namespace

Error writeRefusal(std::string_view path, std::string_view why) {
  return Error{"refusing to write " + showValue(path) + ": " + std::string(why)};
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : file_(other.file_),
      dirFd_(other.dirFd_),
      fd_(std::exchange(other.fd_, -1)),
      createdName_(std::move(other.createdName_)),
      oldSize_(other.oldSize_),
      reserved_(other.reserved_),
      written_(other.written_),
      replacementDir_(std::move(other.replacementDir_)),
      replacedName_(std::move(other.replacedName_)),
      replacement_(std::move(other.replacement_)) {}

OpenFile::~OpenFile() {
  if (fd_ < 0) return;
  if (!written_) undo();
  ::close(fd_);
}

MaybeError OpenFile::writeToReplacement(mode_t mode) {
  const std::string& path = file_->path;
  struct stat old;
  if (::fstat(fd_, &old) != 0) return sysError("stat", path, errno);
  auto end = linkChainEnd(dirFd_, file_->name);
  if (!end || !end->exists) return writeRefusal(path, "changed since it was checked");
  auto [parent, name] = splitPath(end->path);
  std::string shownDir = shownDirectory(*file_, parent);
  int dir = ::openat(dirFd_, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return sysError("open", shownDir, errno);
  replacementDir_ = DirHandle(dir);
  replacedName_ = name;
  if (!standsWhereItStood()) return writeRefusal(path, "changed since it was checked");
  auto temp = TemporaryFile::create(dir, shownDir, name);
  if (!temp) return temp.error();
  replacement_ = std::move(*temp);
  if (auto err = setOwnerAndMode(replacement_->fd(), old.st_uid, old.st_gid, mode, path)) {
    return err;
  }
  // The old file loses the same bits at once: no new open of it by others, whatever happens to
  // the set.
  if (::fchmod(fd_, mode) != 0) return sysError("chmod", path, errno);
  return std::nullopt;
}

bool OpenFile::standsWhereItStood() const {
  struct stat opened, there;
  return ::fstat(fd_, &opened) == 0 &&
         ::fstatat(replacementDir_.fd(), replacedName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameInode(opened, there);
}

MaybeError OpenFile::reserve() {
  size_t length = file_->content.size();
  if (length == 0) return std::nullopt;
  // The kernel would let the first bytes through and refuse the rest, after the old ones were
  // already gone.
  if (pastFileSizeLimit(length)) return sysError("write", file_->path, EFBIG);
  reserved_ = true;
  int err = ::posix_fallocate(target(), 0, static_cast<off_t>(length));
  // A file system that cannot reserve is written without.
  if (err == 0 || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) return std::nullopt;
  return sysError("write", file_->path, err);
}

MaybeError OpenFile::write() {
  const int fd = target();
  std::string_view data = file_->content;
  off_t at = 0;
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return sysError("write", file_->path, n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  if (::ftruncate(fd, at) != 0) return sysError("write", file_->path, errno);
  if (replacement_) {
    if (auto err = putReplacementInPlace()) return err;
  }
  written_ = true;
  return std::nullopt;
}

// Synced before the rename, so that a crash never leaves the name with an empty file where the
// old one was whole.
MaybeError OpenFile::putReplacementInPlace() {
  const std::string& path = file_->path;
  if (::fsync(replacement_->fd()) != 0) return sysError("write", path, errno);
  if (!replacement_->close()) return sysError("write", path, errno);
  if (!standsWhereItStood()) return writeRefusal(path, "changed since it was checked");
  if (!replacement_->renameOver(replacedName_)) return sysError("rename", path, errno);
  return std::nullopt;
}

MaybeError OpenFile::close() {
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return sysError("close", file_->path, errno);
  return std::nullopt;
}

void OpenFile::undo() {
  // A replacement not yet renamed removes itself; the file itself was not touched.
  if (replacement_) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return;
  if (createdName_.empty()) {
    if (reserved_ && st.st_size > oldSize_) {
      // Nothing more can be done if this fails; the failure being reported came first.
      [[maybe_unused]] int ignored = ::ftruncate(fd_, oldSize_);
    }
    return;
  }
  // Only if what stands there is still the file this run made.
  struct stat there;
  if (::fstatat(dirFd_, createdName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      sameInode(there, st)) {
    ::unlinkat(dirFd_, createdName_.c_str(), 0);
  }
}

}  // namespace tunrig
