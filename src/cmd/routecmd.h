// What route and generate --route share: the routes of a command line read, and the node files
// that no longer route every site's networks named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/netaddr.h"
#include "sys/console.h"

namespace tunrig {

// "192.168.10.0/24,192.168.20.0/24" (blanks after a comma allowed), each in route form.
Result<std::vector<IpNetwork>> routesOfWord(std::string_view word);

// Each wg_only node file under `dir` that lacks a route of another node or routes a network no
// node holds, as a warning: "<path> lacks 192.168.10.0/24; run tunrig route --update-nodes".
void sayStaleNodeFiles(const std::string& dir, Console& console);

}  // namespace tunrig
