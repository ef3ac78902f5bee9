// The one command that makes a node file again where it stands: what a finding tells the operator
// to run when the file's address or keys must be made anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "conf/wgrules.h"

namespace tunrig {

// "tunrig generate --hostname n5 --ip next --force" for the node file at `path`, named
// "<host>_<iface>.conf" as generate names it: a fresh key pair and, by --ip next, the file's own
// address unless another node holds it (then the lowest free one). The file's interface, its
// directory, a full_tunnel routing and a preshared key are passed on where they are not generate's defaults, so
// the new file replaces this one. Nothing for a file that generate cannot have written.
std::optional<std::string> regenerateCommand(std::string_view path, const ConfFacts& facts);

}  // namespace tunrig
