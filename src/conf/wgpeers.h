// What wg makes of the [Peer] sections of a file as a whole: a [Peer] with the file's own public
// key is ignored, two with one key become one, and a network that two peers list in AllowedIPs
// is routed to one of them only.
#pragma once

#include <cstdint>
#include <vector>

#include "conf/checkstate.h"

namespace tunrig {

// Marks the peers wg ignores and says which ones share a key. Returns for each peer the index of
// the peer wg makes it part of (its own, or the first with its key).
std::vector<std::uint32_t> checkPeerKeys(CheckState& state);

// AllowedIPs of two peers (as `owners` joins them) that are the same network or one inside the
// other.
void checkPeerRoutes(CheckState& state, const std::vector<std::uint32_t>& owners);

// Leaves the peers wg ignores out of the facts.
void dropIgnoredPeers(CheckState& state);

}  // namespace tunrig
