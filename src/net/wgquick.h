// What wg-quick makes of the hub's file: the interface named after it, and the line that loads
// the file into the running interface without taking the tunnels down.
#pragma once

#include <string>
#include <string_view>

namespace tunrig {

// The file's name without its directory and ".conf": "wg0" for /etc/wireguard/wg0.conf. A name
// without ".conf" is returned whole (wg-quick then refuses the file).
std::string_view interfaceOfHubFile(std::string_view hubPath);

// wg-quick's rule for an interface name: 1 to 15 of the letters, digits and "_=+.-".
bool isInterfaceName(std::string_view name);

// "wg syncconf wg0 <(wg-quick strip /etc/wireguard/wg0.conf)", each word as bash reads it back:
// wg-quick takes a file by its path (a bare word it would read as an interface name).
std::string syncConfCommand(std::string_view iface, std::string_view hubPath);

}  // namespace tunrig
