#include "sys/treewalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"

namespace tunrig {

namespace {

// A depth-first walk over directory descriptors: entries are opened relative to their parent,
// so no path is ever handed to the system whole and a deep tree is no problem. The directories
// being walked are kept on a list rather than on the call stack, so the depth of a tree is
// bounded by the descriptors the process may hold, not by the stack. One path buffer serves
// every level: a level remembers only where its own path ends, so memory grows with the depth
// and the names listed, never with the square of the depth.
class Walk {
 public:
  explicit Walk(TreeVisitor& visitor) : visitor_(visitor) {}
  void run(DirHandle root, std::string rootPath);

 private:
  // A directory being walked: its sorted entries, the next one to visit, and the length of its
  // path in `path_`.
  struct Level {
    DirHandle dir;
    size_t pathLength;
    std::vector<DirEntry> names;
    // Whether the kinds the listing gives may stand for a status call: only in a directory
    // that may be searched, where such a call would not have failed.
    bool kindsListed;
    struct stat status;
    size_t next = 0;
  };

  void enter(DirHandle dir);
  // Sets `path_` to the entry's path below `level`.
  void setEntryPath(const Level& level, const std::string& name);
  // The subdirectory to walk next, if the entry is one; otherwise the entry is dealt with.
  std::optional<DirHandle> visitEntry(const Level& level, const DirEntry& entry);
  // The entry's kind: the listing's, or its status where the listing does not say.
  std::optional<unsigned char> kindOf(const Level& level, const DirEntry& entry);

  TreeVisitor& visitor_;
  std::vector<Level> open_;
  std::string rootPath_;
  std::string path_;
};

void Walk::run(DirHandle root, std::string rootPath) {
  rootPath_ = std::move(rootPath);
  path_ = rootPath_;
  enter(std::move(root));
  while (!open_.empty()) {
    Level& level = open_.back();
    if (level.next == level.names.size()) {
      visitor_.leaving(level.dir.fd());
      open_.pop_back();
      continue;
    }
    const DirEntry& entry = level.names[level.next++];
    setEntryPath(level, entry.name);
    if (auto sub = visitEntry(level, entry)) {
      visitor_.leaving(level.dir.fd());
      enter(std::move(*sub));
    }
  }
}

// The target's own path is cleaned once, with the first name: "." gives plain names, "./cfg/"
// gives "cfg/<name>". Below it a directory's path is already clean and a name is one plain
// element, so appending is the same as joining and cleaning.
void Walk::setEntryPath(const Level& level, const std::string& name) {
  if (&level == &open_.front()) {
    path_ = joinPath(rootPath_, name);
    return;
  }
  path_.resize(level.pathLength);
  path_.append("/").append(name);
}

void Walk::enter(DirHandle dir) {
  auto names = listDirectory(dir, path_);
  if (!names) {
    visitor_.fault(names.error());
    return;
  }
  struct stat st {};
  if (::fstat(dir.fd(), &st) != 0) {
    visitor_.fault(sysError("stat", path_, errno));
    return;
  }
  visitor_.directory(path_, st);
  bool searchable = ::faccessat(dir.fd(), ".", X_OK, AT_EACCESS) == 0;
  open_.push_back(Level{std::move(dir), path_.size(), std::move(*names), searchable, st});
}

std::optional<unsigned char> Walk::kindOf(const Level& level, const DirEntry& entry) {
  if (level.kindsListed && entry.type != DT_UNKNOWN) return entry.type;
  auto st = lstatAt(level.dir, entry.name, path_);
  if (!st) {
    visitor_.fault(st.error());
    return std::nullopt;
  }
  if (S_ISDIR(st->st_mode)) return DT_DIR;
  return S_ISREG(st->st_mode) ? DT_REG : DT_UNKNOWN;
}

// Most file systems tell each entry's kind in the listing, so an entry costs no status call of
// its own: a third of the calls a network's files took.
std::optional<DirHandle> Walk::visitEntry(const Level& level, const DirEntry& entry) {
  std::optional<unsigned char> kind = kindOf(level, entry);
  if (!kind) return std::nullopt;
  if (*kind == DT_DIR) {
    auto sub = openDirectory(level.dir.fd(), entry.name, path_, /*followLink=*/false);
    if (!sub) {
      visitor_.fault(sub.error());
      return std::nullopt;
    }
    return std::move(*sub);
  }
  if (endsWithIgnoreCase(entry.name, ".conf")) {
    visitor_.file(TreeEntry{level.dir.fd(), entry.name, path_, *kind == DT_REG,
                            level.kindsListed ? &level.names : nullptr, level.status});
  }
  return std::nullopt;
}

}  // namespace

bool walkConfTree(const std::string& target, TreeVisitor& visitor) {
  auto dir = openDirectory(AT_FDCWD, target, target, /*followLink=*/true);
  if (!dir) {
    visitor.fault(dir.error());
    return false;
  }
  Walk(visitor).run(std::move(*dir), target);
  return true;
}

}  // namespace tunrig
