// Whether an address given for a node can be that node's address: one that wg and ip read as
// it is written, a host of the node network, and not the hub's; and whether another node file
// already holds it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hubsettings.h"
#include "base/netaddr.h"

namespace tunrig {

// For a text validateIPHost has taken. Refusals: "IP must be a host address: 10.8.0.1 to
// 10.8.0.254, written without leading zeros" (an octet over 255 or with a leading zero, which
// ip reads as octal; the network's own address; its broadcast address), "IP 10.8.0.1 is the
// hub's address" (both from the hub's settings).
MaybeError checkNodeAddress(std::string_view text, const HubSettings& settings = {});

// Refuses `address` when a node file under `dir` other than the one `ownPath` names (the file
// this run replaces, a link followed) holds it, in audit's words: "address 10.8.0.4 already used by
// <path>:<line>". The tree is walked as `--ip next` walks it; a file that cannot be read, or
// that holds no address audit takes, is passed over: it takes no address from anyone, and
// audit reports it.
MaybeError checkAddressFree(const std::string& dir, const std::string& ownPath,
                            const IpAddress& address);

}  // namespace tunrig
