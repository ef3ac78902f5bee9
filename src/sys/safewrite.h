// Writing the files of one node into an output directory that other users may be able to change.
// Every entry is looked at before anything is asked or written; then only what was looked at is
// opened, nothing is created where something appeared meanwhile, and a file is rewritten in
// place without ever standing shorter or empty. A link the operator made is followed, and a
// rewritten file keeps its inode, so hard links see the new text.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/fsys.h"

namespace tunrig {

// One file of a set: its entry in the output directory and what it is to hold.
struct SetFile {
  std::string name;  // one path element
  std::string path;  // the directory and the name, as messages show it
  std::string_view content;
  bool secret = false;  // holds a private key: others must not be able to read it
};

// What stood at an entry when it was looked at.
struct EntryState {
  enum class Kind {
    Absent,        // nothing, or nothing whose status can be read
    Plain,         // anything but a symbolic link: a file, a directory, a pipe, ...
    Link,          // a symbolic link to something whose status was read
    DanglingLink,  // a symbolic link that leads to nothing
    BrokenLink,    // a symbolic link whose target's status cannot be read (a loop, no access)
  };
  Kind kind = Kind::Absent;
  struct stat self {};    // the entry itself, a link not followed
  struct stat target {};  // Link: what it leads to

  // The status of the entry can be read, links followed.
  bool exists() const { return kind == Kind::Plain || kind == Kind::Link; }
};

// The output directory, held open: every entry is reached through the directory that was
// checked, even if its path is changed meanwhile.
class OutputDir {
 public:
  // Opens the directory `path` (a link to one is followed). One that others may write to
  // without being sticky is refused: "refusing to write keys into <path>: writable by others".
  static Result<OutputDir> open(const std::string& path);

  // Someone other than the running user can change its entries: it belongs to another user who
  // is not root, or its group or others may write to it.
  bool shared() const { return shared_; }
  int fd() const { return dir_.fd(); }

  // Looks at every file's entry, in order. In a shared directory whatever stands there, a link
  // and the link's target alike, must belong to the running user; the first that does not is
  // refused: "refusing to write <path>: owned by uid <n>".
  Result<std::vector<EntryState>> check(std::span<const SetFile> files) const;

  // What stands at `name` now.
  EntryState look(const std::string& name) const;
  // The check's refusal of `state` at `path`, if any.
  MaybeError judge(const EntryState& state, std::string_view path) const;
  // The refusal of a file that belongs to `owner`, if any.
  MaybeError judgeOwner(uid_t owner, std::string_view path) const;

 private:
  OutputDir(DirHandle dir, bool shared, uid_t self)
      : dir_(std::move(dir)), shared_(shared), self_(self) {}

  DirHandle dir_;
  bool shared_ = false;
  uid_t self_ = 0;
};

// A secret file whose mode was changed so that others cannot read it.
struct ModeChange {
  std::string path;
  mode_t mode;
};

// One file of a set, open for writing. Until it has been written whole it undoes what it did
// when it goes: a file it created is removed, one it made longer gets its old length back.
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

  // Sets aside room for the whole content, so that running out of space or past the file-size
  // limit is found before a byte of the old content is replaced.
  MaybeError reserve();
  // Writes the content from the start and cuts the file to its length.
  MaybeError write();
  MaybeError close();
  // Removes a file this run created, or gives an old one back its old length.
  void undo();

 private:
  const SetFile* file_;
  int dirFd_;
  int fd_;
  std::string createdName_;  // empty unless this run made the file
  off_t oldSize_ = 0;
  bool reserved_ = false;  // it may have been made longer
  bool written_ = false;
};

// The files of a set, opened for writing once they have been checked and the user has agreed.
// Nothing has been truncated or written yet.
class OpenFileSet {
 public:
  // Opens each file as `checked` found it: a new one with O_EXCL, through the link that was
  // checked, or the very file that was checked. Anything else standing there now is refused
  // with the check's message, or "refusing to write <path>: changed since it was checked"; what
  // is not a regular file with "refusing to write <path>: not a regular file" (a directory
  // with the system's "Is a directory").
  static Result<OpenFileSet> open(const OutputDir& dir, std::span<const SetFile> files,
                                  std::span<const EntryState> checked);

  // Takes the permission bits of others off every secret file that others could read, before
  // the secret is in it. Returns the files changed with their new modes.
  Result<std::vector<ModeChange>> protectSecrets();

  // Room for every file first, then each written and closed in turn. A failure before the
  // first write leaves every file as it was; a file written before a failure stays, and the
  // files not written whole are undone.
  MaybeError write();

 private:
  explicit OpenFileSet(std::vector<OpenFile> files) : files_(std::move(files)) {}

  std::vector<OpenFile> files_;
};

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT wait, so that an interrupt ends the run
// only once the whole set is written (or undone); and SIGXFSZ is ignored, so that the file-size
// limit is an error of the write rather than the end of the process.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previousMask_{};
  struct sigaction previousXfsz_ {};
};

}  // namespace tunrig
