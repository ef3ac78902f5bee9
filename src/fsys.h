// The file system, and the system's error texts: "<operation> <path>: <reason>". This is the
// only unit that calls the file system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace tunrig {

// "<op> <path>: <strerror(err)>".
Error sysError(std::string_view op, std::string_view path, int err);

// True when the status of `path` can be read, symbolic links followed.
bool pathExists(const std::string& path);

// Status of `path`, links followed; the error names the operation "stat".
Result<struct stat> statPath(const std::string& path);

// Creates `path` and every missing parent with `mode` (less the umask). An existing directory
// is fine. The error names the element that could not be made: "mkdir <element>: <reason>".
MaybeError makeDirs(const std::string& path, mode_t mode);

// Opens `path` for writing, creating it with `mode` (less the umask) or emptying it in place
// (it keeps its mode and owner), writes all of `data` and closes it.
MaybeError writeWholeFile(const std::string& path, std::string_view data, mode_t mode);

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

// The names in an open directory, "." and ".." left out, in ascending byte order.
Result<std::vector<std::string>> listDirectory(const DirHandle& dir, std::string_view displayPath);

// Status of `name` in `dir` without following a final link; the error names "lstat".
Result<struct stat> lstatAt(const DirHandle& dir, const std::string& name,
                            std::string_view displayPath);

// Reads the whole of `name` relative to `dir` (AT_FDCWD for a plain path), following links,
// but only if it is a regular file, so a pipe or device cannot block or flood the reader.
// Errors: "open <path>: <reason>", "read <path>: Is a directory",
// "read <path>: not a regular file", "read <path>: <reason>".
Result<std::string> readRegularFile(int dir, const std::string& name, std::string_view displayPath);

}  // namespace tunrig
