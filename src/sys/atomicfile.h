// Replacing a file that others read while it is being written (the hub's configuration). Part of
// the file system layer: with fsys, the only units that call the file system.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/fsys.h"
#include "sys/safewrite.h"

namespace tunrig {

// The existing regular file that replaceFileAtomically replaces, checked by generate's rules
// for a directory that others can change (OutputDir): a symbolic link at the path, and the file
// it leads to, must belong to the running user there, and the file's own directory, where the
// temporary file is made, must belong to the running user or root. The directory is held open:
// the write goes to the file that was checked, wherever the path leads by then.
class ReplaceTarget {
 public:
  // Errors: "open <path>: <reason>", "replace <path>: not a regular file",
  // "refusing to write keys into <dir>: writable by others",
  // "refusing to write <path>: owned by uid <n>", "refusing to write <dir>: owned by uid <n>",
  // "refusing to write <path>: changed since it was checked". `displayPath` names the file.
  static Result<ReplaceTarget> check(const std::string& path, std::string_view displayPath);

  // The status of the file that will be replaced.
  const struct stat& status() const { return file_; }
  // Removes what runs that were killed while they wrote left beside the file
  // (removeStaleTemporaries); meant for a caller that holds the directory's lock.
  void removeStaleTemporaries() const;

 private:
  ReplaceTarget(OutputDir dir, std::string dirPath, std::string name, const struct stat& file)
      : dir_(std::move(dir)), dirPath_(std::move(dirPath)), name_(std::move(name)), file_(file) {}
  friend MaybeError replaceFileAtomically(const ReplaceTarget& target, std::string_view text,
                                          std::string_view displayPath);

  OutputDir dir_;
  std::string dirPath_;  // as messages show it
  std::string name_;
  struct stat file_ {};
};

// Replaces the content of the checked file with `text` so that a reader sees either the old or
// the new content, never a mix, and a crash leaves one of the two: a temporary file beside it
// (O_EXCL, mode 0600) gets the whole text, the old file's owner and mode, and fsync; then it is
// renamed over the old name and the directory is synced. A symbolic link the operator made
// stays and keeps leading to the new file. An owner that cannot be kept is an error (the file
// is then untouched), and so is another file standing at its name by the time of the rename.
// On any failure no temporary file is left behind. The messages name the file `displayPath`,
// shown as showValue shows it.
// Errors: "create a file in <directory>: <reason>", "write <path>: <reason>",
// "chown <path>: <reason>", "chmod <path>: <reason>", "fsync <path>: <reason>",
// "refusing to write <path>: changed since it was checked", "rename <path>: <reason>".
MaybeError replaceFileAtomically(const ReplaceTarget& target, std::string_view text,
                                 std::string_view displayPath);

// What decides who besides its owner can change the file `path` names: the entry itself (a link
// not followed) and the directory it stands in; for a link, also the directory of the file that
// the chain of links ends at. Nothing when the path leads nowhere.
struct FilePlaces {
  struct stat entry {};
  std::string dir;  // as `path` names it
  struct stat dirStatus {};
  std::string targetDir;  // absolute; empty unless `entry` is a link
  struct stat targetDirStatus {};
};
std::optional<FilePlaces> filePlaces(const std::string& path);

}  // namespace tunrig
