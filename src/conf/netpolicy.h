// What this network needs of a file that wg and wg-quick would take: an [Interface] with a
// PrivateKey and an Address in the node network, the header generate writes, and for a node a
// [Peer] for the hub that reaches it; for the hub a ListenPort, and no SaveConfig.
#pragma once

#include "conf/checkstate.h"

namespace tunrig {

void checkNodePolicy(CheckState& state, const HubExpectation& hub);
void checkHubPolicy(CheckState& state, const IpNetwork& network);

}  // namespace tunrig
