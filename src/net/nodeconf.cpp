/*
 * Writes a node's WireGuard document and derives the names of the files that belong to its host.
 * buildNodeConfig lists the whole document as views, adds up their sizes and copies them in order
 * into a SecretText of that capacity. The file names put "_" straight after the host, and
 * hostOfConfigFile cuts at the first "_", so a host comes back whole only if it has none itself.
 */
#include "net/nodeconf.h"

#include <initializer_list>
#include <string>

#include "base/nodenetwork.h"
#include "base/text.h"

namespace tunrig {

namespace {

constexpr std::string_view kRule = "# ================================================\n";
constexpr std::string_view kDns = "DNS = 1.1.1.1, 8.8.8.8\n";
// Without ::/0 the node's IPv6 traffic would keep its ordinary route, outside the tunnel.
constexpr std::string_view kEverything = "AllowedIPs = 0.0.0.0/0, ::/0\n";

size_t totalSize(std::initializer_list<std::string_view> pieces) {
  size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  return n;
}

}  // namespace

std::string_view routingWord(Routing routing) {
  return routing == Routing::FullTunnel ? "full_tunnel" : "wg_only";
}

std::optional<Routing> routingOfWord(std::string_view word) {
  // Comparing with routingWord keeps one spelling for both directions; a further Routing value has
  // to join this list to be recognized.
  for (Routing routing : {Routing::WgOnly, Routing::FullTunnel}) {
    if (word == routingWord(routing)) return routing;
  }
  return std::nullopt;
}

SecretText buildNodeConfig(std::string_view hostname, const IpAddress& address, Routing routing,
                           std::string_view priv, std::string_view pub, const HubSettings& hub) {
  // The empty braces are the preshared key: an empty view, which the longer overload takes as
  // none.
  return buildNodeConfig(hostname, address, routing, priv, pub, {}, hub);
}

SecretText buildNodeConfig(std::string_view hostname, const IpAddress& address, Routing routing,
                           std::string_view priv, std::string_view pub, std::string_view psk,
                           const HubSettings& hub) {
  const bool fullTunnel = routing == Routing::FullTunnel;
  // The address becomes text here, where its lines are written.
  const std::string ip = formatAddress(address);
  // The list below holds views, so what it points into (these lines, the port, the file name) is
  // kept in locals that outlive the copying.
  const auto hubPeer = hubPeerLines(pub, ip);
  const std::string port = std::to_string(hub.port);
  const std::string keepalive = std::to_string(hub.keepalive);
  // The node's address is one of the node network; wg_only routes that network alone.
  const ShortText network = networkText(hub.network);
  const std::string_view prefix = network.view().substr(network.view().find('/'));
  const ShortText meshOnly = ShortText("AllowedIPs = ").append(network.view()).append("\n");
  const bool hasPsk = !psk.empty();
  const std::string pskFile = hasPsk ? presharedKeyFileName(hostname) : std::string();
  // Without a key its pieces become empty views, which add neither size nor text, so one list
  // serves both forms.
  auto ifPsk = [hasPsk](std::string_view piece) { return hasPsk ? piece : std::string_view(); };
  // One source line per document line.
  // clang-format off
  const std::initializer_list<std::string_view> pieces = {
      kRule,
      "# Node: ", hostname, "\n",
      "# PublicKey: ", pub, "\n",
      "#\n",
      "# Add this peer to Orvo (", hub.hubFilePath, "):\n",
      "# ", hubPeer[0], "\n",
      "# ", hubPeer[1], "\n",
      ifPsk("# PresharedKey: in "), pskFile, ifPsk("\n"),
      "# ", hubPeer[2], "\n",
      kRule, "\n",
      "[Interface]\n",
      "Address = ", ip, prefix, "\n",
      "PrivateKey = ", priv, "\n",
      fullTunnel ? kDns : std::string_view(),
      "\n# Orvo (central server)\n",
      "[Peer]\n",
      "PublicKey = ", hub.orvoPublicKey, "\n",
      ifPsk("PresharedKey = "), psk, ifPsk("\n"),
      fullTunnel ? kEverything : meshOnly.view(),
      "Endpoint = ", hub.orvoHost, ":", port, "\n",
      "PersistentKeepalive = ", keepalive, "\n",
  };
  // clang-format on
  // Sized up front: one allocation, never grown.
  SecretText b(totalSize(pieces));
  for (std::string_view p : pieces) b.append(p);
  return b;
}

std::string configFileName(std::string_view hostname, std::string_view iface) {
  std::string name;
  // The 6 is "_" and ".conf".
  name.reserve(hostname.size() + iface.size() + 6);
  name.append(hostname).append("_").append(iface).append(".conf");
  return name;
}

std::string privateKeyFileName(std::string_view hostname) {
  return std::string(hostname) + "_private.key";
}

std::string publicKeyFileName(std::string_view hostname) {
  return std::string(hostname) + "_public.key";
}

std::string presharedKeyFileName(std::string_view hostname) {
  return std::string(hostname) + "_psk.key";
}

std::string_view hostOfConfigFile(std::string_view fileName) {
  size_t underscore = fileName.find('_');
  // n2_wg0.conf gives "n2", and _wg0.conf an empty host. The result is a view into `fileName` and
  // is valid only as long as that text.
  if (underscore != std::string_view::npos) return fileName.substr(0, underscore);
  if (endsWithIgnoreCase(fileName, ".conf")) fileName.remove_suffix(5);
  return fileName;
}

}  // namespace tunrig
