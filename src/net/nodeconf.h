// The node configuration document: the WireGuard file a node installs to reach the hub, and the
// names of the files that belong to one node.
#pragma once

#include <string>
#include <string_view>

#include <optional>

#include "base/netaddr.h"
#include "base/secret.h"
#include "net/hubpeer.h"

namespace tunrig {

// How a node routes: the node network alone, or everything through the hub, with DNS servers.
enum class Routing { WgOnly, FullTunnel };

// The word generate's --routing takes for it: "wg_only", "full_tunnel".
std::string_view routingWord(Routing routing);
// The routing a word names, exactly as routingWord spells it; nothing for any other text.
std::optional<Routing> routingOfWord(std::string_view word);

// The whole document. The texts are inserted as given: the caller has checked them; the address
// is written in its canonical form. The document holds the private key, hence SecretText.
SecretText buildNodeConfig(std::string_view hostname, const IpAddress& ip, Routing routing,
                           std::string_view priv, std::string_view pub,
                           const HubSettings& hub = {});
// The same with a preshared key `psk` (a key text; empty: none): "PresharedKey = <psk>" right
// after the hub's PublicKey, and the header's [Peer] says where the key is kept,
// "# PresharedKey: in <host>_psk.key".
SecretText buildNodeConfig(std::string_view hostname, const IpAddress& ip, Routing routing,
                           std::string_view priv, std::string_view pub, std::string_view psk,
                           const HubSettings& hub = {});

// "<host>_<iface>.conf"
std::string configFileName(std::string_view hostname, std::string_view iface);
// "<host>_private.key" and "<host>_public.key": no interface name, so every configuration of a
// host shares one key pair's files.
std::string privateKeyFileName(std::string_view hostname);
std::string publicKeyFileName(std::string_view hostname);
// "<host>_psk.key": the host's preshared key, beside its key pair.
std::string presharedKeyFileName(std::string_view hostname);

// The host of a node file's name: the part before the first "_" of "<host>_<iface>.conf"; a name
// without "_" is its own host, less a final ".conf".
std::string_view hostOfConfigFile(std::string_view fileName);

}  // namespace tunrig
