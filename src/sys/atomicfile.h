// Replacing a file that others read while it is being written (the hub's configuration), and the
// lock that makes two writers of one directory take turns. Part of the file system layer: with
// fsys, the only units that call the file system.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/fsys.h"

namespace tunrig {

// Replaces the content of the existing regular file `path` with `text` so that a reader sees
// either the old or the new content, never a mix, and a crash leaves one of the two: a
// temporary file beside it (O_EXCL, mode 0600) gets the whole text, the old file's owner and
// mode, and fsync; then it is renamed over the old name and the directory is synced. When
// `path` is a symbolic link, the file it points to is replaced and the link stays. A missing
// file is an error (nothing is created), and so is an owner that cannot be kept (the file is
// then untouched). On any failure no temporary file is left behind. The messages name the file
// `displayPath`, shown as showValue shows it.
// Errors: "open <path>: <reason>", "replace <path>: not a regular file",
// "create a file in <directory>: <reason>", "write <path>: <reason>", "chown <path>: <reason>",
// "chmod <path>: <reason>", "fsync <path>: <reason>", "rename <path>: <reason>".
MaybeError replaceFileAtomically(const std::string& path, std::string_view text,
                                 std::string_view displayPath);

// An exclusive flock(2) on a directory, held while the object lives: writers of files in one
// directory that take it run one after the other. Nothing is left in the directory.
class DirectoryLock {
 public:
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;
  ~DirectoryLock() = default;  // closing the directory releases the lock

  // Waits until the lock of the directory `dir` is free and takes it.
  // Errors: "open <dir>: <reason>", "lock <dir>: <reason>".
  static Result<DirectoryLock> acquire(const std::string& dir);

  // The lock of the directory that holds the file `path` names, symbolic links followed. The
  // error names `displayPath`: "open <path>: <reason>".
  static Result<DirectoryLock> ofFileAt(const std::string& path, std::string_view displayPath);

 private:
  explicit DirectoryLock(DirHandle dir) : dir_(std::move(dir)) {}
  DirHandle dir_;
};

}  // namespace tunrig
