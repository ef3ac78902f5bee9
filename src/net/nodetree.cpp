/*
 * Judges directories and entries by owner and mode alone, and gives back the reason for a refusal
 * or nothing. untrustedDirectory looks at the directory's own status; foreignNodeFile settles by
 * ownership, entry by entry, the directories whose entries others may change.
 */
#include "net/nodetree.h"

#include <fcntl.h>

#include "base/text.h"
#include "sys/safewrite.h"

namespace tunrig {

namespace {

constexpr std::string_view kReach = "their peers would reach the hub";

bool trusted(uid_t owner, uid_t self) {
  return owner == 0 || owner == self;
}

std::string foreignText(uid_t owner) {
  return "owned by uid " + std::to_string(owner) +
         ", in a directory others can write: its peer would reach the hub";
}

}  // namespace

std::optional<std::string> untrustedDirectory(const struct stat& dir, uid_t self) {
  if (!trusted(dir.st_uid, self)) {
    return "directory owned by uid " + std::to_string(dir.st_uid) +
           ", who can put node files in it: " + std::string(kReach);
  }
  // Mode 0775 is refused and 1777 is not: under the sticky bit only an entry's owner, the
  // directory's owner or root can rename or remove it.
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dir.st_mode & S_ISVTX) == 0) {
    return "directory mode " + octalMode(dir.st_mode) +
           " lets others put node files in it: " + std::string(kReach);
  }
  return std::nullopt;
}

std::optional<std::string> foreignNodeFile(int dirFd, const std::string& name,
                                           const struct stat& dir, uid_t self) {
  if (!othersMayChangeEntries(dir, self)) return std::nullopt;
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!trusted(st.st_uid, self)) return foreignText(st.st_uid);
  // The link itself was judged above; now `st` is refilled with the status of its target. A
  // dangling link yields nothing.
  if (!S_ISLNK(st.st_mode) || ::fstatat(dirFd, name.c_str(), &st, 0) != 0) return std::nullopt;
  if (!trusted(st.st_uid, self)) return foreignText(st.st_uid);
  return std::nullopt;
}

}  // namespace tunrig
