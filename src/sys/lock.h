// The lock that makes the writers and readers of one directory take turns, and how long a run
// waits for it. Part of the file system layer.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/console.h"
#include "sys/fsys.h"

namespace tunrig {

// The file `path` names with every link followed, as an absolute path.
// Errors: "open <displayPath>: <reason>".
Result<std::string> finalTarget(const std::string& path, std::string_view displayPath);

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

  // This is the lock of the directory whose status is `dir`: a second lock of that directory
  // taken by this process would wait for this one.
  bool isOf(const struct stat& dir) const;

 private:
  explicit DirectoryLock(DirHandle dir) : dir_(std::move(dir)) {}
  DirHandle dir_;
};

// The lock of the directory `dir` that files are about to be written into, held until they are:
// another writer waits, and a reader that takes the lock never finds half a set. A directory
// this user may write but not read (a drop box) cannot be opened to be locked; when
// `mayGoWithout`, its files are then written without the lock (nothing is returned).
// Errors: those of DirectoryLock::acquire.
Result<std::optional<DirectoryLock>> lockOutputDir(const std::string& dir, bool mayGoWithout,
                                                   const LockWait& wait, Console& console);

}  // namespace tunrig
