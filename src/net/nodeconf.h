// The node configuration document: the WireGuard file a node installs to reach the hub, and the
// names of the three files that belong to one node.
#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"
#include "net/hubpeer.h"

namespace tunrig {

// The whole document. The values are inserted as given: the caller has checked them. `routing`
// "full_tunnel" sends everything through the hub and adds DNS servers; any other value gives
// the mesh-only variant. The document holds the private key, hence SecretText.
SecretText buildNodeConfig(std::string_view hostname, std::string_view ip, std::string_view routing,
                           std::string_view priv, std::string_view pub,
                           const HubSettings& hub = {});

// "<host>_<iface>.conf"
std::string configFileName(std::string_view hostname, std::string_view iface);
// "<host>_private.key" and "<host>_public.key": no interface name, so every configuration of a
// host shares one key pair's files.
std::string privateKeyFileName(std::string_view hostname);
std::string publicKeyFileName(std::string_view hostname);

// The host of a node file's name: the part before the first "_" of "<host>_<iface>.conf"; a name
// without "_" is its own host, less a final ".conf".
std::string_view hostOfConfigFile(std::string_view fileName);

}  // namespace tunrig
