// Who besides the running user and root can change a file whose commands wg-quick runs as root
// (PreUp, PostUp, PreDown, PostDown): the hub's file on the hub, a node's file on its node.
// Whoever can write such a file, or put another in its place, runs commands as root there and
// learns its private key.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/findings.h"

namespace tunrig {

// The hub's file at `path`, whose status (links followed) is `file`, as findings of that file:
// the file writable by its group or others, or owned by someone but root and the running user;
// a link at `path` owned by such a user in a directory others may write; the directory of the
// path, and that of the file a link leads to, owned by such a user or open to the group's or
// others' writes without the sticky bit. All errors.
void checkHubWriters(const std::string& path, const struct stat& file, LineSink& sink);

// A node file that holds a private key and that others may write: an error.
void checkNodeWriters(mode_t mode, LineSink& sink);

}  // namespace tunrig
