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
#include <memory>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "sys/lock.h"
#include "sys/openfile.h"
#include "sys/tempfile.h"

namespace tunrig {

namespace {

// The directory of the file as OutputDir::open finds it; a directory that cannot be opened is
// the file's own failure to open.
Result<OutputDir> openFileDirectory(const std::string& dirPath, std::string_view displayPath) {
  auto dir = OutputDir::open(dirPath);
  if (!dir && dir.error().code != 0) {
    return std::unexpected(sysError("open", displayPath, dir.error().code));
  }
  return dir;
}

// What stands at `name` in `dir`, when that is something whose status can be read.
Result<EntryState> lookAt(const OutputDir& dir, const std::string& name,
                          std::string_view displayPath) {
  EntryState state = dir.look(name);
  if (state.exists()) return state;
  struct stat st;
  int err = ::fstatat(dir.fd(), name.c_str(), &st, 0) == 0 ? EIO : errno;
  return std::unexpected(sysError("open", displayPath, err));
}

// The file a link at the path leads to, in its own directory, judged there.
struct Checked {
  OutputDir dir;
  std::string dirPath;
  std::string name;
  struct stat file;
};

Result<Checked> checkLinkTarget(const std::string& path, std::string_view shown,
                                const EntryState& link) {
  auto real = finalTarget(path, shown);
  if (!real) return std::unexpected(real.error());
  auto [dirPath, name] = splitPath(*real);
  auto dir = openFileDirectory(dirPath, shown);
  if (!dir) return std::unexpected(dir.error());
  EntryState there = dir->look(name);
  if (there.kind != EntryState::Kind::Plain || !sameInode(there.self, link.target)) {
    return std::unexpected(writeRefusal(shown, "changed since it was checked"));
  }
  if (auto refused = dir->judge(there, shown)) return std::unexpected(std::move(*refused));
  return Checked{std::move(*dir), dirPath, name, there.self};
}

Result<Checked> checkPath(const std::string& path, std::string_view shown) {
  auto [dirPath, name] = splitPath(path);
  if (name.empty() || name == "." || name == "..") {
    auto st = statPath(path);
    if (!st) return std::unexpected(sysError("open", shown, st.error().code));
    return std::unexpected(Error{"replace " + showValue(shown) + ": not a regular file"});
  }
  auto dir = openFileDirectory(dirPath, shown);
  if (!dir) return std::unexpected(dir.error());
  auto entry = lookAt(*dir, name, shown);
  if (!entry) return std::unexpected(entry.error());
  if (auto refused = dir->judge(*entry, shown)) return std::unexpected(std::move(*refused));
  if (entry->kind == EntryState::Kind::Link) return checkLinkTarget(path, shown, *entry);
  return Checked{std::move(*dir), dirPath, name, entry->self};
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

Result<ReplaceTarget> ReplaceTarget::check(const std::string& path, std::string_view displayPath) {
  auto checked = checkPath(path, displayPath);
  if (!checked) return std::unexpected(checked.error());
  if (!S_ISREG(checked->file.st_mode)) {
    return std::unexpected(Error{"replace " + showValue(displayPath) + ": not a regular file"});
  }
  // Whoever owns the directory could put a file of their own in place of the temporary one
  // before it is renamed.
  struct stat dir;
  if (::fstat(checked->dir.fd(), &dir) != 0) {
    return std::unexpected(sysError("stat", checked->dirPath, errno));
  }
  if (dir.st_uid != ::geteuid() && dir.st_uid != 0) {
    return std::unexpected(ownerRefusal(checked->dirPath, dir.st_uid));
  }
  return ReplaceTarget(std::move(checked->dir), std::move(checked->dirPath),
                       std::move(checked->name), checked->file);
}

void ReplaceTarget::removeStaleTemporaries() const {
  tunrig::removeStaleTemporaries(dir_.fd(), name_);
}

MaybeError replaceFileAtomically(const ReplaceTarget& target, std::string_view text,
                                 std::string_view displayPath) {
  std::string_view shown = displayPath;
  const struct stat& old = target.file_;
  // Opened first: once the new file stands in place, only the sync is left to fail.
  auto dir = openDirectory(target.dir_.fd(), ".", target.dirPath_, /*followLink=*/false);
  if (!dir) return dir.error();
  auto temp = TemporaryFile::create(target.dir_.fd(), target.dirPath_, target.name_);
  if (!temp) return temp.error();
  TemporaryFile& file = **temp;
  // Text, owner and mode before the fsync, so that the synced file is the finished one.
  if (auto err = writeAll(file.fd(), text, shown)) return err;
  if (auto err = setOwnerAndMode(file.fd(), old.st_uid, old.st_gid, old.st_mode & 07777, shown)) {
    return err;
  }
  if (::fsync(file.fd()) != 0) return sysError("fsync", shown, errno);
  if (!file.close()) return sysError("write", shown, errno);
  EntryState now = target.dir_.look(target.name_);
  if (now.kind != EntryState::Kind::Plain || !sameInode(now.self, old)) {
    return writeRefusal(shown, "changed since it was checked");
  }
  if (!file.renameOver(target.name_)) return sysError("rename", shown, errno);
  // The new name is durable only once the directory is.
  if (::fsync(dir->fd()) != 0) return sysError("fsync", target.dirPath_, errno);
  return std::nullopt;
}

std::optional<FilePlaces> filePlaces(const std::string& path) {
  FilePlaces places;
  places.dir = splitPath(path).first;
  if (::lstat(path.c_str(), &places.entry) != 0 ||
      ::stat(places.dir.c_str(), &places.dirStatus) != 0) {
    return std::nullopt;
  }
  if (!S_ISLNK(places.entry.st_mode)) return places;
  auto real = finalTarget(path, path);
  if (!real) return std::nullopt;
  places.targetDir = splitPath(*real).first;
  if (::stat(places.targetDir.c_str(), &places.targetDirStatus) != 0) return std::nullopt;
  return places;
}

}  // namespace tunrig
