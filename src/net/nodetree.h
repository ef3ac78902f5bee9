// Who may change the node tree. A node file's peer goes into the hub's file, so a file that
// another user could have put there, or a directory where another user can put files, must not
// reach the hub: the rule generate keeps when it writes into a shared directory
// (othersMayChangeEntries), applied to what the walk meets. Root and the running user are
// trusted; in a sticky directory each entry is left to its owner.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace tunrig {

// Why a directory of the tree is not to be trusted: it belongs to another user, or others may
// write to it without the sticky bit. Nothing when neither holds.
std::optional<std::string> untrustedDirectory(const struct stat& dir, uid_t self);

// Why the entry `name` of the directory `dirFd`, whose status is `dir`, is refused as a node
// file: in a directory others can change, it (or the file its link leads to) belongs to another
// user. Nothing when it is fine, or its status cannot be read (its read says why).
std::optional<std::string> foreignNodeFile(int dirFd, const std::string& name,
                                           const struct stat& dir, uid_t self);

}  // namespace tunrig
