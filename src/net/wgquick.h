// What wg-quick makes of the hub's file: the interface named after it, and the line that loads
// the file into the running interface without taking the tunnels down.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace tunrig {

// The file's name without its directory and ".conf": "wg0" for /etc/wireguard/wg0.conf. A name
// without ".conf" is returned whole (wg-quick then refuses the file).
std::string_view interfaceOfHubFile(std::string_view hubPath);

// wg-quick's rule for an interface name: 1 to 15 of the letters, digits and "_=+.-".
bool isInterfaceName(std::string_view name);

// The interface a command runs wg on: `named` (--interface) when given, else the hub file's.
// Error: "--interface \"wg 0\": not an interface name (1 to 15 of the letters, digits and
// _=+.-)", or "the hub file's name gives the interface \"my hub\": not ...".
Result<std::string> interfaceToRun(std::string_view named, std::string_view hubPath);

// "wg syncconf wg0 <(wg-quick strip /etc/wireguard/wg0.conf)", each word as bash reads it back:
// wg-quick takes a file by its path (a bare word it would read as an interface name).
std::string syncConfCommand(std::string_view iface, std::string_view hubPath);

// What `wg-quick strip` makes of a file, for `wg syncconf`: each line as bash's `read -r` gives it
// (spaces and tabs around it gone), less the [Interface] lines of wg-quick's own keys (Address,
// MTU, DNS, Table, PreUp, PreDown, PostUp, PostDown, SaveConfig; any case, the key read up to
// the first '#' and '='). The text holds the private key: it stays in a wiping buffer.
SecretText wgQuickStrip(std::string_view text);

}  // namespace tunrig
