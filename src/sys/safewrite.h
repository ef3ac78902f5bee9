// Writing the files of one node into an output directory that other users may be able to change.
// Every entry is looked at before anything is asked or written; then only what was looked at is
// opened, nothing is created where something appeared meanwhile, and a file is rewritten in
// place without ever standing shorter or empty. A link the operator made is followed, and a
// rewritten file keeps its inode, so hard links see the new text; only a secret file that others
// could read is replaced by a new one (OpenFileSet::protectSecrets).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/console.h"
#include "sys/fsys.h"
#include "sys/openfile.h"

namespace tunrig {

// "refusing to write <path>: owned by uid <n>".
Error ownerRefusal(std::string_view path, uid_t owner);

// Someone but `self` and root can change the entries of the directory whose status is `dir`: it
// belongs to another user who is not root, or its group or others may write to it.
bool othersMayChangeEntries(const struct stat& dir, uid_t self);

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

// A secret file that others could read, and the mode it has now.
struct ModeChange {
  std::string path;
  mode_t mode;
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

  // Keeps the secret out of reach of others. A secret file that others could read is not
  // written in place: a descriptor opened before would read the new text through it, whatever
  // its mode is by then. It gets a new file instead, with its owner and group and its mode less
  // every bit of others, renamed over it once written; the old file, and whoever holds it open,
  // keep the old text. The group keeps what its bits allow, so its earlier descriptors gain
  // nothing that a new open would not give. Files others could not read are written in place.
  // Returns the files that get a new one, with their new modes.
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

// A file of the old set that the new one leaves out (a preshared key file no longer wanted), as
// it stood when it was looked at.
struct LeftOutFile {
  std::string name;  // one path element
  std::string path;  // the directory and the name
  EntryState checked;
};

// What stands at `name` in `dir`, to go with the set; nothing when nothing stands there. It is
// refused as the check refuses a file of the set, and so is what is neither a regular file nor
// a link: "refusing to remove <path>: not a regular file".
Result<std::optional<LeftOutFile>> checkLeftOut(const OutputDir& dir, std::string name,
                                                std::string path);

// Opens every file as it was checked, makes the secret ones unreadable to others (saying so for
// each, "<path>: others could read it; mode now 0640"; `quiet`: without a word) and writes the
// set. `leftOut`, when given, is moved aside under a hidden name before the set is written, put
// back when the set is not written, and removed when it is: the old set goes whole or stays
// whole. Interrupts wait until the set is written or undone, and take effect before any message.
MaybeError writeCheckedSet(const OutputDir& dir, std::span<const SetFile> files,
                           std::span<const EntryState> checked, Console& console,
                           const LeftOutFile* leftOut = nullptr, bool quiet = false);

}  // namespace tunrig
