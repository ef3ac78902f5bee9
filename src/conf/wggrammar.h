// What wg refuses in a file, line by line: lines that are neither a section nor "key = value",
// keys it does not know or that stand in the wrong section, and the values of its own keys
// (PrivateKey, ListenPort, FwMark; PublicKey, PresharedKey, AllowedIPs, Endpoint,
// PersistentKeepalive) as `wg setconf` reads them.
#pragma once

#include "conf/checkstate.h"

namespace tunrig {

// A section line wg reads as one ([Interface], [Peer] or one it refuses): the section before it
// ends, and what follows belongs to this one.
void openSection(CheckState& state, const ConfSection& section);

// After the last line: the last section ends, and the public key of the PrivateKey wg uses is
// in the facts.
void finishSections(CheckState& state);

// A line wg refuses whatever it holds.
void checkRefusedLine(CheckState& state, const RefusedLine& r);

// One entry of the section `state.section`, by wg's grammar; wg-quick's own entries go to its
// rules.
void checkEntry(CheckState& state, const ConfEntry& e);

// The readers of wg's keys, for the key table. The forget… functions undo what an earlier line
// of the key gave: wg uses the last one.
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
