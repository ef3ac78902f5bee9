// What wg-quick refuses of the keys it takes out of [Interface] before wg sees the file, and what
// the `ip` commands it runs with them refuse: Address items, MTU, Table and SaveConfig. DNS and
// the PreUp/PostUp/PreDown/PostDown hooks are wg-quick's own business and are not judged.
#pragma once

#include "conf/checkstate.h"

namespace tunrig {

// The readers of wg-quick's keys, for the key table.
void noteAddressLine(CheckState& state, const ConfEntry& e);
bool readAddress(CheckState& state, const ConfEntry& e);
bool readMtu(CheckState& state, const ConfEntry& e);
bool readTable(CheckState& state, const ConfEntry& e);
bool readSaveConfig(CheckState& state, const ConfEntry& e);

// After the file: two accepted Address items that ip would be asked to add twice.
void checkAddressRepeats(CheckState& state);
// AllowedIPs routes that wg-quick up cannot add to the main table (Table = main).
void checkMainTableRoutes(CheckState& state);

}  // namespace tunrig
