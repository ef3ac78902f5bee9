// A new file beside an existing one, into which the text that is to replace it is written before
// it is renamed over the old name: readers, and descriptors opened before, see the old file or
// the new one, never a mix. Part of the file system layer.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tunrig {

// Made with O_EXCL and mode 0600 under a name no one else is likely to pick,
// ".<name>.<pid>.<8 hex digits>.tmp"; removed when it goes away unless it was renamed. The
// directory `dirFd` must stay open while it lives.
class TemporaryFile {
 public:
  // Error: "create a file in <dirPath>: <reason>".
  static Result<std::unique_ptr<TemporaryFile>> create(int dirFd, std::string_view dirPath,
                                                       const std::string& name);
  TemporaryFile(int dirFd, std::string name, int fd)
      : dirFd_(dirFd), name_(std::move(name)), fd_(fd) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Closes the descriptor; false with errno set when the close reported a failed write.
  bool close();
  // Renames it over `name` in its directory; false with errno set when that failed.
  bool renameOver(const std::string& name);

 private:
  int dirFd_;
  std::string name_;
  int fd_;
  bool renamed_ = false;
};

// Removes the temporary files of `name` in the directory `dirFd` whose process is gone: what a
// run killed while it wrote left behind (SIGKILL cannot be made to wait), each a whole copy of
// the file it was to replace. A temporary file of a process that still runs stays, and so does
// anything else; a directory that cannot be listed is left as it is.
void removeStaleTemporaries(int dirFd, const std::string& name);

// Gives the open file `fd` the owner `uid` and group `gid` where it has others, then the mode:
// owner first, since a change of owner clears the set-user and set-group bits that the mode then
// sets. Errors: "chown <path>: <reason>", "chmod <path>: <reason>".
MaybeError setOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode, std::string_view path);

}  // namespace tunrig
