// The values of wg's own keys (PrivateKey, ListenPort, FwMark; PublicKey, PresharedKey,
// AllowedIPs, Endpoint, PersistentKeepalive) as `wg setconf` reads them: the readers the key
// table's rows name.
#pragma once

#include "conf/checkstate.h"

namespace tunrig {

// The forget… functions undo what an earlier line of the key gave: wg uses the last one.
void forgetPrivateKey(CheckState& state, const ConfEntry& e);
void forgetListenPort(CheckState& state, const ConfEntry& e);
void forgetEndpoint(CheckState& state, const ConfEntry& e);
bool readPrivateKey(CheckState& state, const ConfEntry& e);
bool readListenPort(CheckState& state, const ConfEntry& e);
bool readFwMark(CheckState& state, const ConfEntry& e);
bool readPublicKey(CheckState& state, const ConfEntry& e);
bool readPresharedKey(CheckState& state, const ConfEntry& e);
bool readAllowedIPs(CheckState& state, const ConfEntry& e);
bool readEndpoint(CheckState& state, const ConfEntry& e);
bool readKeepalive(CheckState& state, const ConfEntry& e);

}  // namespace tunrig
