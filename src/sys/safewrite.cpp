#include "sys/safewrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <cerrno>

#include <optional>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "sys/console.h"

namespace tunrig {

namespace {

constexpr mode_t kNewFileMode = 0600;

// Without O_NONBLOCK a named pipe nobody reads would hang the open; with it, that open fails
// with ENXIO. O_NOCTTY: a terminal standing there must not become ours.
constexpr int kWriteFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;

// The same entry, and still its owner's.
bool sameEntry(const struct stat& a, const struct stat& b) {
  return sameInode(a, b) && a.st_uid == b.st_uid;
}

// What was opened (if anything) is not what was checked: whatever stands there now is judged as
// the check would have judged it, and the file that was opened by its owner.
Error swapped(const OutputDir& dir, const SetFile& file, const struct stat* opened) {
  if (auto refused = dir.judge(dir.look(file.name), file.path)) return *refused;
  if (opened != nullptr) {
    if (auto refused = dir.judgeOwner(opened->st_uid, file.path)) return *refused;
  }
  return writeRefusal(file.path, "changed since it was checked");
}

// An open that failed: someone else's entry standing there now is refused as the check would
// have refused it; anything else is the system's reason.
Error openFailure(const OutputDir& dir, const SetFile& file, int err) {
  if (auto refused = dir.judge(dir.look(file.name), file.path)) return *refused;
  return sysError("open", file.path, err);
}

// Only a regular file takes the set; a directory keeps the system's own message.
MaybeError notRegular(const SetFile& file, const struct stat& opened) {
  if (S_ISREG(opened.st_mode)) return std::nullopt;
  if (S_ISDIR(opened.st_mode)) return sysError("open", file.path, EISDIR);
  return writeRefusal(file.path, "not a regular file");
}

// What was checked and is neither a regular file nor a directory is refused before it is
// opened: opening a pipe, a socket or a device could block, wake something up or fail in the
// device's own words (a socket: "No such device or address").
MaybeError checkedNotRegular(const SetFile& file, const EntryState& checked) {
  const struct stat& st = checked.kind == EntryState::Kind::Link ? checked.target : checked.self;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
  return writeRefusal(file.path, "not a regular file");
}

// The writes block as usual once the open is done.
void makeBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// Where the chain of links that starts at `name` ends in nothing, relative to `dir`; none when
// it leads to something after all, or cannot be read. The file is made there itself, so that it
// can be made with O_EXCL like any other new file and removed again if the set fails.
std::optional<std::string> danglingTarget(int dir, const std::string& name) {
  auto end = linkChainEnd(dir, name);
  if (!end || end->exists || end->hops == 0) return std::nullopt;
  return std::move(end->path);
}

// A new file at `where` (the entry's name, or where its dangling link leads).
Result<OpenFile> createNew(const OutputDir& dir, const SetFile& file, const std::string& where) {
  int fd =
      ::openat(dir.fd(), where.c_str(), kWriteFlags | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode);
  if (fd < 0) return std::unexpected(openFailure(dir, file, errno));
  OpenFile opened(file, dir.fd(), fd);
  opened.createdAt(where);
  makeBlocking(fd);
  return opened;
}

// A new file where the checked dangling link leads, made only while that link still stands.
Result<OpenFile> createThroughLink(const OutputDir& dir, const SetFile& file,
                                   const EntryState& checked) {
  auto where = danglingTarget(dir.fd(), file.name);
  if (!where) return std::unexpected(swapped(dir, file, nullptr));
  auto opened = createNew(dir, file, *where);
  if (!opened) return opened;
  struct stat made;
  if (::fstat(opened->fd(), &made) != 0) return std::unexpected(sysError("stat", file.path, errno));
  EntryState now = dir.look(file.name);
  if (now.kind != EntryState::Kind::Link || !sameEntry(now.self, checked.self) ||
      !sameInode(now.target, made)) {
    return std::unexpected(swapped(dir, file, &made));  // what was made is undone as it goes
  }
  return opened;
}

// The file that was checked, through the link that was checked if there was one.
Result<OpenFile> openExisting(const OutputDir& dir, const SetFile& file,
                              const EntryState& checked) {
  bool viaLink = checked.kind != EntryState::Kind::Plain;
  if (checked.exists()) {
    if (auto err = checkedNotRegular(file, checked)) return std::unexpected(std::move(*err));
  }
  int fd = ::openat(dir.fd(), file.name.c_str(), kWriteFlags | (viaLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(openFailure(dir, file, errno));
  OpenFile opened(file, dir.fd(), fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(sysError("stat", file.path, errno));
  opened.setOldSize(st.st_size);
  EntryState now = dir.look(file.name);
  bool same = now.kind == checked.kind && sameEntry(now.self, checked.self) &&
              (viaLink ? sameEntry(now.target, st) && sameEntry(checked.target, st)
                       : sameInode(now.self, st));
  if (!same) return std::unexpected(swapped(dir, file, &st));
  if (auto err = notRegular(file, st)) return std::unexpected(std::move(*err));
  makeBlocking(fd);
  return opened;
}

Result<OpenFile> openChecked(const OutputDir& dir, const SetFile& file, const EntryState& checked) {
  switch (checked.kind) {
    case EntryState::Kind::Absent:
      return createNew(dir, file, file.name);
    case EntryState::Kind::DanglingLink:
      return createThroughLink(dir, file, checked);
    default:
      return openExisting(dir, file, checked);
  }
}

}  // namespace

Error ownerRefusal(std::string_view path, uid_t owner) {
  return writeRefusal(path, "owned by uid " + std::to_string(owner));
}

bool othersMayChangeEntries(const struct stat& dir, uid_t self) {
  return (dir.st_uid != self && dir.st_uid != 0) || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

Result<OutputDir> OutputDir::open(const std::string& path) {
  // O_PATH: entries are looked up through it, which needs only search permission, as a path
  // would.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  DirHandle dir(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(sysError("stat", path, errno));
  // Without the sticky bit anyone may remove or rename what we write there.
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return std::unexpected(
        Error{"refusing to write keys into " + showValue(path) + ": writable by others"});
  }
  uid_t self = ::geteuid();
  return OutputDir(std::move(dir), othersMayChangeEntries(st, self), self);
}

EntryState OutputDir::look(const std::string& name) const {
  EntryState state;
  if (::fstatat(fd(), name.c_str(), &state.self, AT_SYMLINK_NOFOLLOW) != 0) return state;
  if (!S_ISLNK(state.self.st_mode)) {
    state.kind = EntryState::Kind::Plain;
  } else if (::fstatat(fd(), name.c_str(), &state.target, 0) == 0) {
    state.kind = EntryState::Kind::Link;
  } else {
    state.kind = errno == ENOENT ? EntryState::Kind::DanglingLink : EntryState::Kind::BrokenLink;
    state.target = {};
  }
  return state;
}

MaybeError OutputDir::judgeOwner(uid_t owner, std::string_view path) const {
  if (shared_ && owner != self_) return ownerRefusal(path, owner);
  return std::nullopt;
}

MaybeError OutputDir::judge(const EntryState& state, std::string_view path) const {
  if (state.kind == EntryState::Kind::Absent) return std::nullopt;
  if (auto refused = judgeOwner(state.self.st_uid, path)) return refused;
  if (state.kind == EntryState::Kind::Link) return judgeOwner(state.target.st_uid, path);
  return std::nullopt;
}

Result<std::vector<EntryState>> OutputDir::check(std::span<const SetFile> files) const {
  std::vector<EntryState> states;
  states.reserve(files.size());
  for (const SetFile& file : files) {
    EntryState state = look(file.name);
    if (auto refused = judge(state, file.path)) return std::unexpected(std::move(*refused));
    states.push_back(state);
  }
  return states;
}

Result<OpenFileSet> OpenFileSet::open(const OutputDir& dir, std::span<const SetFile> files,
                                      std::span<const EntryState> checked) {
  std::vector<OpenFile> opened;
  opened.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    auto file = openChecked(dir, files[i], checked[i]);
    if (!file) return std::unexpected(std::move(file.error()));  // the others undo themselves
    opened.push_back(std::move(*file));
  }
  return OpenFileSet(std::move(opened));
}

Result<std::vector<ModeChange>> OpenFileSet::protectSecrets() {
  std::vector<ModeChange> changes;
  for (OpenFile& file : files_) {
    if (!file.file().secret) continue;
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) {
      return std::unexpected(sysError("stat", file.file().path, errno));
    }
    if ((st.st_mode & S_IROTH) == 0) continue;
    mode_t mode = st.st_mode & 07777 & ~S_IRWXO;
    if (auto err = file.writeToReplacement(mode)) return std::unexpected(std::move(*err));
    changes.push_back(ModeChange{file.file().path, mode});
  }
  return changes;
}

MaybeError OpenFileSet::write() {
  for (OpenFile& file : files_) {
    if (auto err = file.reserve()) return err;
  }
  for (OpenFile& file : files_) {
    if (auto err = file.write()) return err;
  }
  for (OpenFile& file : files_) {
    if (auto err = file.close()) return err;
  }
  return std::nullopt;
}

HeldSignals::HeldSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
  ::sigprocmask(SIG_BLOCK, &held, &previousMask_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &previousXfsz_);
}

HeldSignals::~HeldSignals() {
  ::sigaction(SIGXFSZ, &previousXfsz_, nullptr);
  // A signal that came meanwhile takes effect here.
  ::sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

namespace {

// A left-out file moved aside under a hidden name in its directory while the set is written: put
// back when it goes, unless it was removed.
class SetAside {
 public:
  static Result<SetAside> take(const OutputDir& dir, const LeftOutFile& file);
  SetAside(SetAside&& other) noexcept
      : dirFd_(other.dirFd_), file_(other.file_), hidden_(std::move(other.hidden_)) {
    other.file_ = nullptr;
  }
  SetAside& operator=(SetAside&&) = delete;
  ~SetAside();
  // The set is written: the old file goes for good.
  MaybeError remove();

 private:
  SetAside(int dirFd, const LeftOutFile& file, std::string hidden)
      : dirFd_(dirFd), file_(&file), hidden_(std::move(hidden)) {}
  int dirFd_;
  const LeftOutFile* file_;  // none once removed or handed on
  std::string hidden_;
};

Result<SetAside> SetAside::take(const OutputDir& dir, const LeftOutFile& file) {
  std::string hidden = "." + file.name + ".tunrig-old";
  if (::renameat2(dir.fd(), file.name.c_str(), dir.fd(), hidden.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(sysError("rename", showValue(file.path), errno));
  }
  SetAside aside(dir.fd(), file, std::move(hidden));
  struct stat now;
  if (::fstatat(dir.fd(), aside.hidden_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameEntry(now, file.checked.self)) {
    return std::unexpected(writeRefusal(file.path, "changed since it was checked"));
  }
  return aside;
}

SetAside::~SetAside() {
  if (file_ == nullptr) return;
  ::renameat2(dirFd_, hidden_.c_str(), dirFd_, file_->name.c_str(), RENAME_NOREPLACE);
}

MaybeError SetAside::remove() {
  const LeftOutFile* file = file_;
  file_ = nullptr;
  if (::unlinkat(dirFd_, hidden_.c_str(), 0) != 0)
    return sysError("remove", showValue(file->path), errno);
  return std::nullopt;
}

}  // namespace

Result<std::optional<LeftOutFile>> checkLeftOut(const OutputDir& dir, std::string name,
                                                std::string path) {
  EntryState state = dir.look(name);
  if (state.kind == EntryState::Kind::Absent) return std::nullopt;
  if (auto refused = dir.judge(state, path)) return std::unexpected(std::move(*refused));
  if (state.kind == EntryState::Kind::Plain && !S_ISREG(state.self.st_mode)) {
    return std::unexpected(Error{"refusing to remove " + showValue(path) + ": not a regular file"});
  }
  return LeftOutFile{std::move(name), std::move(path), state};
}

// Opens every file as it was checked, makes the secret ones unreadable to others and writes the
// set, the left-out file set aside meanwhile. Interrupts wait until the set is written or undone,
// and take effect before any message.
MaybeError writeCheckedSet(const OutputDir& dir, std::span<const SetFile> files,
                           std::span<const EntryState> checked, Console& console,
                           const LeftOutFile* leftOut, bool quiet) {
  HeldSignals held;
  auto set = OpenFileSet::open(dir, files, checked);
  if (!set) return std::move(set.error());
  auto changes = set->protectSecrets();
  if (!changes) return std::move(changes.error());
  for (const ModeChange& change : *changes) {
    if (quiet) break;
    console.warn(showValue(change.path) + ": others could read it; mode now " +
                 octalMode(change.mode));
  }
  std::optional<SetAside> aside;
  if (leftOut != nullptr) {
    auto taken = SetAside::take(dir, *leftOut);
    if (!taken) return std::move(taken.error());
    aside.emplace(std::move(*taken));
  }
  if (auto err = set->write()) return err;
  if (aside) return aside->remove();
  return std::nullopt;
}

}  // namespace tunrig
