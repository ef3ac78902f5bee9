// The files beside a node file that hold its key pair, and the modes of files that hold a
// private key: what generate writes next to "<host>_<iface>.conf", checked against that file.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/findings.h"
#include "conf/wgrules.h"
#include "sys/fsys.h"

namespace tunrig {

// A file that holds a private key must not be readable by others (an error) or the group (a
// warning). `what` names the file in the text: empty for the file the finding stands at.
void checkSecretMode(mode_t mode, std::string_view what, int line, LineSink& sink);

// Where the node file `name` (in the directory `dirFd`, shown as `path`) is
// "<host>_<iface>.conf" and its facts have a key: "<host>_private.key" beside it must hold its
// PrivateKey, with a mode that keeps it secret, and "<host>_public.key" that key's public key.
// A file that is missing is a warning, one that cannot be read an error; the findings stand at
// the PrivateKey line. A key file that disagrees with the node file says which of the two was
// written last, by their times (`written` is the node file's), and the command that makes a
// fresh set. `siblings`, when given, is the listing of the directory `dirFd` just made: a key
// file it does not hold is missing, and one it gives as regular is opened without a status call
// first.
void checkKeyFiles(int dirFd, const std::string& name, std::string_view path,
                   const ConfFacts& facts, const struct timespec& written, LineSink& sink,
                   const std::vector<DirEntry>* siblings = nullptr);

}  // namespace tunrig
