/*
 * Turns a node file's path and parsed facts into a `tunrig generate` command line. Host, interface
 * and directory come from the path, full_tunnel and --psk from the peers. Texts cut from the path
 * go through shellWord, so a blank or quote in a name cannot split the command.
 */
#include "net/nodecommand.h"

#include <algorithm>

#include "base/quote.h"
#include "base/text.h"
#include "net/nodeconf.h"

namespace tunrig {

namespace {

// `word` as one shell word: as it is when it holds only characters no shell treats specially,
// else between single quotes.
std::string shellWord(std::string_view word) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:@%+=,-";
  // An empty word is not plain: unquoted it would vanish and shift the arguments after it.
  bool plain = !word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos;
  if (plain) return std::string(word);
  std::string quoted = "'";
  // A single quote cannot stand between single quotes, so it closes them, adds an escaped one and
  // reopens: a'b becomes 'a'\''b'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A node that sends everything through the hub: a [Peer] with an IPv4 default route.
bool routesEverything(const ConfFacts& facts) {
  return std::any_of(facts.peers.begin(), facts.peers.end(), [](const PeerFacts& peer) {
    return std::any_of(peer.allowedIPs.begin(), peer.allowedIPs.end(),
                       [](const Located<IpNetwork>& item) {
                         // ::/0 alone does not count.
                         return !item.value.addr.v6 && item.value.prefix == 0;
                       });
  });
}

}  // namespace

std::optional<std::string> regenerateCommand(std::string_view path, const ConfFacts& facts) {
  std::string_view name = fileNameOf(path);
  size_t underscore = name.find('_');
  if (underscore == 0 || underscore == std::string_view::npos || !endsWithIgnoreCase(name, ".conf"))
    return std::nullopt;
  std::string_view host = name.substr(0, underscore);
  // The 5 is ".conf", which holds no "_", so the length cannot go below zero: n5_wg0.conf gives 11
  // - 2 - 1 - 5 = 3, "wg0".
  std::string_view iface = name.substr(underscore + 1, name.size() - underscore - 1 - 5);
  std::string dir = cleanPath(directoryPart(path));

  std::string command = "tunrig generate --hostname " + shellWord(host) + " --ip next";
  if (iface != "wg0") command += " --interface " + shellWord(iface);
  if (routesEverything(facts)) {
    command += " --routing ";
    command += routingWord(Routing::FullTunnel);
  }
  if (dir != "wireguard_configs") command += " --out " + shellWord(dir);
  const bool psk = std::any_of(facts.peers.begin(), facts.peers.end(),
                               [](const PeerFacts& peer) { return peer.presharedKey.has_value(); });
  if (psk) command += " --psk";
  return showValue(command + " --force");
}

}  // namespace tunrig
