// What wg refuses in a file, line by line: lines that are neither a section nor "key = value",
// and keys it does not know or that stand in the wrong section. A known key's line goes by its
// row of the key table (conf/keytable.h); the values of wg's own keys are read in conf/wgkeys.h.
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

}  // namespace tunrig
