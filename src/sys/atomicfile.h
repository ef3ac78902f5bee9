// Replacing a file that others read while it is being written (the hub's configuration), and the
// lock that makes the writers and readers of one directory take turns. Part of the file system
// layer: with fsys, the only units that call the file system.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/console.h"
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

// Who takes a directory's lock: writers one at a time, readers together but never while a
// writer holds it.
enum class LockMode { Exclusive, Shared };

// How long a lock that another process holds is waited for.
struct LockWait {
  std::chrono::milliseconds notice{1000};  // then the console says so, once
  std::chrono::milliseconds limit{10000};  // then the run gives up
};

// A flock(2) on a directory, held while the object lives: writers of files in one directory
// that take it run one after the other, and readers that take it see none of their work half
// done. Nothing is left in the directory. Anyone who may open the directory may take its lock,
// so a holder is waited for only up to a limit.
class DirectoryLock {
 public:
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;
  ~DirectoryLock() = default;  // closing the directory releases the lock

  // Takes the lock of the directory `dir`, waiting while another process holds it: after
  // `wait.notice` the console says "waiting for the lock of <dir>" (an INFO line, once), and
  // after `wait.limit` the run gives up.
  // Errors: "open <dir>: <reason>", "lock <dir>: <reason>",
  // "lock of <dir> held by another process".
  static Result<DirectoryLock> acquire(const std::string& dir, LockMode mode, const LockWait& wait,
                                       Console& console);

  // The lock of the directory that holds the file `path` names, symbolic links followed; the
  // messages name that directory. The error of a path that leads nowhere names `displayPath`:
  // "open <path>: <reason>".
  static Result<DirectoryLock> ofFileAt(const std::string& path, std::string_view displayPath,
                                        LockMode mode, const LockWait& wait, Console& console);

 private:
  explicit DirectoryLock(DirHandle dir) : dir_(std::move(dir)) {}
  DirHandle dir_;
};

}  // namespace tunrig
