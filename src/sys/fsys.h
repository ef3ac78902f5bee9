// The file system, and the system's error texts: "<operation> <path>: <reason>"; paths, their
// status, directories and their listings. This unit, filecontent (a file's whole content read),
// safewrite and openfile (the files generate writes), tempfile (a file that replaces another),
// atomicfile (the hub's file replaced, directory locks) and treewalk are the only ones that call
// the file system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tunrig {

// "<op> <path>: <strerror(err)>", the path as showValue shows it.
Error sysError(std::string_view op, std::string_view path, int err);

// The same file: the same device and inode.
inline bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Status of `path`, links followed; the error names the operation "stat".
Result<struct stat> statPath(const std::string& path);

// Creates `path` and every missing parent with `mode` (less the umask). An existing directory
// is fine. The error names the element that could not be made: "mkdir <element>: <reason>".
MaybeError makeDirs(const std::string& path, mode_t mode);

// A directory opened for listing; closes itself.
class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(int fd) : fd_(fd) {}
  DirHandle(DirHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens the directory `name` relative to `parent` (AT_FDCWD for a path of the caller's),
// following a link only when `followLink`. `displayPath` names it in the error: "open <path>".
Result<DirHandle> openDirectory(int parent, const std::string& name, std::string_view displayPath,
                                bool followLink);

// An entry of a directory listing: its name, and its kind as the listing gives it (a DT_*
// value of readdir(3); DT_UNKNOWN where the file system does not say, and a status is needed).
struct DirEntry {
  std::string name;
  unsigned char type;
};

// The entries of an open directory, "." and ".." left out, in ascending byte order of names.
Result<std::vector<DirEntry>> listDirectory(const DirHandle& dir, std::string_view displayPath);

// The entry `name` of a listing made by listDirectory; nullptr when it has none.
const DirEntry* findEntry(const std::vector<DirEntry>& listing, std::string_view name);

// Status of `name` in `dir` without following a final link; the error names "lstat".
Result<struct stat> lstatAt(const DirHandle& dir, const std::string& name,
                            std::string_view displayPath);

// Where the chain of symbolic links that starts at `name` in the directory `dir` ends: a path
// relative to `dir` (or absolute), whether anything stands there, and how many links led there
// (0 when `name` is no link).
struct LinkChainEnd {
  std::string path;
  bool exists = false;
  int hops = 0;
};

// None when a link cannot be read, or after 40 links in a row (the kernel's own limit).
std::optional<LinkChainEnd> linkChainEnd(int dir, const std::string& name);

}  // namespace tunrig
