// One file of the set that generate writes, open for writing: written in place, so that its
// inode stays and hard links see the new text, or, when it must not be, into a new file that is
// renamed over it. Part of the file system layer.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/fsys.h"
#include "sys/tempfile.h"

namespace tunrig {

// One file of a set: its entry in the output directory and what it is to hold.
struct SetFile {
  std::string name;  // one path element
  std::string path;  // the directory and the name, as messages show it
  std::string_view content;
  bool secret = false;  // holds a private key: others must not be able to read it
};

// "refusing to write <path>: <why>".
Error writeRefusal(std::string_view path, std::string_view why);

// Until it has been written whole it undoes what it did when it goes: a file it created is
// removed, one it made longer gets its old length back, a new file made to replace it is removed.
class OpenFile {
 public:
  OpenFile(const SetFile& file, int dirFd, int fd) : file_(&file), dirFd_(dirFd), fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  const SetFile& file() const { return *file_; }
  // It was made by this run at `name`, relative to the directory.
  void createdAt(std::string name) { createdName_ = std::move(name); }
  void setOldSize(off_t size) { oldSize_ = size; }

  // From here on the content goes into a new file beside this one (beside what its links lead
  // to), with this one's owner and group and with `mode`, which is renamed over this one once it
  // is written: whoever opened this one before keeps the old text, and the file gets a new
  // inode. This one gets `mode` at once. Errors: "open <dir>: <reason>", "create a file in <dir>:
  // <reason>", "chown <path>: <reason>", "chmod <path>: <reason>", "refusing to write <path>:
  // changed since it was checked".
  MaybeError writeToReplacement(mode_t mode);

  // Sets aside room for the whole content, so that running out of space or past the file-size
  // limit is found before a byte of the old content is replaced.
  MaybeError reserve();
  // Writes the content from the start and cuts the file to its length; a replacement is then
  // synced and renamed over the file, if the file still stands where it stood.
  MaybeError write();
  MaybeError close();
  // Removes a file this run created, or gives an old one back its old length.
  void undo();

 private:
  // Where the content goes: the replacement, if there is one.
  int target() const { return replacement_ ? replacement_->fd() : fd_; }
  // The file that was opened still stands at its name in the replacement's directory.
  bool standsWhereItStood() const;
  MaybeError putReplacementInPlace();

  const SetFile* file_;
  int dirFd_;
  int fd_;
  std::string createdName_;  // empty unless this run made the file
  off_t oldSize_ = 0;
  bool reserved_ = false;  // it may have been made longer
  bool written_ = false;
  // The directory the file stands in, its name there, and the new file that replaces it.
  DirHandle replacementDir_;
  std::string replacedName_;
  std::unique_ptr<TemporaryFile> replacement_;
};

}  // namespace tunrig
