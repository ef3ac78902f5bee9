/*
 * Judges a file that has been read to its end against what the node network needs, with one entry
 * point for a node's file and one for the hub's. Both check that the [Interface] basics are there,
 * pick the Address item in the node network and compare the header comments with it and with the
 * public key. The node's path then looks for the hub's [Peer] and checks its route and Endpoint;
 * the hub's path looks at ListenPort and SaveConfig. Everything works on the shared CheckState:
 * findings go to state.out, and facts.meshAddress is filled in on the way.
 */
#include "conf/netpolicy.h"

#include <algorithm>
#include <optional>

#include "base/quote.h"
#include "base/text.h"
#include "conf/wgvalues.h"

namespace tunrig {

namespace {

// A refused PrivateKey line still has a first line, so it is not also reported as missing. Address
// has its own field in the facts because KeyLines records first lines just for keys whose repeat
// is warned about.
void checkInterfacePresence(CheckState& state) {
  if (state.firstInterfaceLine == 0) {
    state.out.error(FindingKind::NoInterface, 0, "no [Interface] section");
    return;
  }
  if (state.interfaceKeys.firstLine(ConfKey::PrivateKey) == 0) {
    state.out.error(FindingKind::NoPrivateKey, state.firstInterfaceLine,
                    "[Interface] without PrivateKey");
  }
  if (state.facts.firstAddressLine == 0) {
    state.out.error(FindingKind::NoAddress, state.firstInterfaceLine,
                    "[Interface] without Address");
  }
}

// The one Address item in the node network, when there is one; a second one is said.
const Located<IpNetwork>* findMeshItem(CheckState& state, const IpNetwork& network, bool& several) {
  const Located<IpNetwork>* found = nullptr;
  for (const Located<IpNetwork>& a : state.facts.addresses) {
    // Items outside the network are no concern here: an interface may have other addresses as
    // well.
    if (!contains(network, a.value.addr)) continue;
    if (found != nullptr && a.value.addr == found->value.addr) continue;  // a repeat: said above
    if (found != nullptr) {
      state.out.error(
          FindingKind::SecondNodeAddress, a.line,
          fillIn("Address {}: a second address in {} ({} has one)",
                 {formatNetwork(a.value), formatNetwork(network), lineRef(found->line)}));
      // The first item stays the one found, so each further address is reported against it. With
      // .5/24, .5/32 and .7/24 in one network, the second is skipped as a repeat and the third is
      // the error.
      several = true;
      continue;
    }
    found = &a;
  }
  return found;
}

// The text is a fillIn pattern: its first "{}" takes the Address item, a second one the node
// network.
struct MeshItemFault {
  FindingKind kind;
  const char* text;
};

// What is wrong with the node network's Address item, as a message; nothing when nothing is.
std::optional<MeshItemFault> meshItemFault(const Located<IpNetwork>& item, const IpNetwork& network,
                                           bool forHub, const HubExpectation& hub) {
  const IpAddress& addr = item.value.addr;
  // In a /24 network this refuses .0, and the next test refuses .255, for nodes and the hub alike.
  if (addr == networkOf(network).addr) {
    return MeshItemFault{FindingKind::NotHostAddress, "Address {}: the network's own address"};
  }
  if (addr == lastAddress(network)) {
    return MeshItemFault{FindingKind::NotHostAddress, "Address {}: the broadcast address of {}"};
  }
  if (!forHub && hub.hasAddress && addr == hub.address) {
    return MeshItemFault{FindingKind::HubAddressTaken, "Address {}: the hub's address"};
  }
  // A larger prefix is a smaller network: with a /24 node network the hub's /32 is refused, while
  // /24 or /16 passes. A node may use a /32.
  if (forHub && item.value.prefix > network.prefix) {
    return MeshItemFault{FindingKind::HubNetworkNarrow,
                         "Address {}: does not hold the node network {}"};
  }
  return std::nullopt;
}

// The one Address item in the node network; for a node it must be a node's address, for the
// hub one that holds the whole network.
std::optional<Located<IpNetwork>> checkMeshAddress(CheckState& state, const IpNetwork& network,
                                                   bool forHub, const HubExpectation& hub) {
  // checkInterfacePresence has already reported this, either as a missing Address or as a missing
  // [Interface].
  if (state.facts.firstAddressLine == 0) return std::nullopt;
  bool several = false;
  const Located<IpNetwork>* found = findMeshItem(state, network, several);
  if (found == nullptr) {
    // A refused item may be the address meant, and has its finding; an empty Address has none.
    if (state.interfaceKeys.anyRefused(ConfKey::Address)) return std::nullopt;
    state.out.error(
        FindingKind::NoNodeAddress, state.facts.firstAddressLine,
        fillIn(forHub ? "Address: none holds the node network {}" : "Address: none in {}",
               {formatNetwork(network)}));
    return std::nullopt;
  }
  if (auto fault = meshItemFault(*found, network, forHub, hub)) {
    state.out.error(fault->kind, found->line,
                    fillIn(fault->text, {formatNetwork(found->value), formatNetwork(network)}));
    return std::nullopt;
  }
  // With two candidates it is open which one is the node's, so meshAddress stays unset and the
  // header's AllowedIPs is not compared.
  if (several) return std::nullopt;
  state.facts.meshAddress = Located<IpAddress>{found->value.addr, found->line};
  return *found;
}

// "<key>:" or "<key> =" at the start of `t`; `value` is what follows, trimmed.
bool headerValue(std::string_view t, std::string_view key, std::string_view& value) {
  // The character after the key must be a separator, blanks aside, so "PublicKeyOld: x" does not
  // match. Just that first separator is cut off, which keeps the "=" padding at the end of a
  // base64 key. `value` is untouched when the result is false.
  if (t.size() < key.size() || !equalsNoCase(t.substr(0, key.size()), key)) return false;
  std::string_view rest = trimBlanks(t.substr(key.size()));
  if (rest.empty() || (rest.front() != ':' && rest.front() != '=')) return false;
  value = trimBlanks(rest.substr(1));
  return true;
}

// The header generate writes: "# PublicKey: <key>", "# PublicKey = <key>" and
// "# AllowedIPs = <address>/32".
void checkHeader(CheckState& state, const std::optional<Located<IpNetwork>>& mesh) {
  const std::optional<Located<KeyBytes>>& publicKey = state.facts.publicKey;
  for (const CommentLine& c : state.header) {
    std::string_view t = trimBlanks(c.text);
    std::string_view value;
    if (headerValue(t, "PublicKey", value)) {
      // Without a usable PrivateKey there is nothing to compare with.
      if (!publicKey) continue;
      // A header key that does not decode counts as a mismatch, like a different key.
      std::optional<KeyBytes> key = decodeKey(value);
      if (key && *key == publicKey->value) continue;
      state.out.error(
          FindingKind::HeaderMismatch, publicKey->line,
          fillIn("PrivateKey does not match the header's PublicKey on {}", {lineRef(c.line)}));
    } else if (headerValue(t, "AllowedIPs", value)) {
      if (!mesh) continue;
      std::optional<IpNetwork> net = parseNetwork(value);
      // The header gives the single address, whatever prefix the interface has: Address .5/24
      // expects .5/32 here.
      const IpNetwork expected{mesh->value.addr, mesh->value.addr.v6 ? 128 : 32};
      if (net && *net == expected) continue;
      state.out.error(FindingKind::HeaderMismatch, mesh->line,
                      fillIn("Address {} does not match the header's AllowedIPs {} on {}",
                             {formatNetwork(mesh->value), shown(value), lineRef(c.line)}));
    }
  }
}

// If either side is an IP address, both must be and their parsed values must agree, so two
// spellings of one IPv6 address match. A name is not resolved and so never equals an address.
// Names are compared without regard to case or to one final dot.
bool sameHost(std::string_view written, std::string_view expected) {
  std::optional<IpAddress> a = parseAddress(written);
  std::optional<IpAddress> b = parseAddress(expected);
  if (a || b) return a && b && *a == *b;
  if (written.ends_with('.')) written.remove_suffix(1);
  if (expected.ends_with('.')) expected.remove_suffix(1);
  return equalsNoCase(written, expected);
}

bool routesTo(const PeerFacts& p, const IpAddress& a) {
  return std::any_of(p.allowedIPs.begin(), p.allowedIPs.end(),
                     [&](const Located<IpNetwork>& n) { return contains(n.value, a); });
}

// The node's [Peer] for the hub: found by the hub's key, else by AllowedIPs that hold the hub's
// address (then it was made for another hub). Its index, or -1 when there is none to check.
int findHubPeer(CheckState& state, const HubExpectation& hub) {
  int byKey = -1;
  int byRoute = -1;
  const std::vector<PeerFacts>& peers = state.facts.peers;
  for (size_t i = 0; i < peers.size(); ++i) {
    const PeerFacts& p = peers[i];
    // peerMarks runs parallel to facts.peers, so these checks must run while the dropped peers are
    // still in the list.
    if (state.peerMarks[i].dropped) continue;
    if (hub.hasPublicKey && p.publicKey && p.publicKey->value == hub.publicKey) {
      if (byKey >= 0) return -1;  // wg makes them one; that finding is enough
      byKey = static_cast<int>(i);
    }
    // The first peer with the route is remembered, but the loop goes on: a later peer with the
    // hub's key takes precedence.
    if (byRoute < 0 && hub.hasAddress && routesTo(p, hub.address)) byRoute = static_cast<int>(i);
  }
  if (byKey >= 0) return byKey;
  if (byRoute < 0) {
    state.out.error(FindingKind::NoHubPeer, 0, "no [Peer] for the hub");
  } else if (hub.hasPublicKey && peers[byRoute].publicKey) {
    state.out.error(FindingKind::OtherHub, peers[byRoute].publicKey->line,
                    "made for another hub: the hub's [Peer] has another PublicKey; make the node "
                    "again with a tunrig built for this hub");
  }
  // When the hub's key is known, a peer found by route alone belongs to another hub, so its
  // Endpoint is not judged. When the key is unknown, the route is the best evidence there is.
  return hub.hasPublicKey ? -1 : byRoute;
}

// The hub peer's accepted Endpoint against the hub's host and port.
void checkHubEndpoint(CheckState& state, const Located<Endpoint>& ep, bool bracketed,
                      const HubExpectation& hub) {
  // The facts hold the host without brackets, so the mark is needed to show the Endpoint as it was
  // written.
  const std::string written =
      bracketed ? "[" + ep.value.host + "]:" + ep.value.port : ep.value.host + ":" + ep.value.port;
  const std::string value = shown(written);
  if (!hub.host.empty() && !sameHost(ep.value.host, hub.host)) {
    state.out.warning(FindingKind::EndpointNotHubHost, ep.line,
                      fillIn("Endpoint {}: not the hub's host {}", {value, showValue(hub.host)}));
  }
  // readPort turns a service name into its number, so a port given by name can match too.
  if (hub.port == 0 || readPort(ep.value.port, state.services).port == hub.port) return;
  const std::string port = std::to_string(hub.port);
  if (hub.fromFile) {
    state.out.error(FindingKind::EndpointNotHubPort, ep.line,
                    fillIn("Endpoint {}: not the hub's port {} (its ListenPort)", {value, port}));
  } else {
    state.out.warning(FindingKind::EndpointNotHubPort, ep.line,
                      fillIn("Endpoint {}: not the hub's port {}", {value, port}));
  }
}

void checkHubPeer(CheckState& state, const HubExpectation& hub) {
  if (!hub.hasPublicKey && !hub.hasAddress) return;  // nothing to know it by
  const int index = findHubPeer(state, hub);
  if (index < 0) return;
  const PeerFacts& p = state.facts.peers[static_cast<size_t>(index)];
  const PeerMarks marks = state.peerMarks[static_cast<size_t>(index)];
  // A refused AllowedIPs item may have been the one for the hub's address and has its own finding,
  // so a second error is held back.
  if (hub.hasAddress && !marks.refusedAllowedIPs && !routesTo(p, hub.address)) {
    state.out.error(FindingKind::HubPeerWithoutHubAddress, p.line,
                    fillIn("the hub's [Peer] has no AllowedIPs holding the hub's address {}",
                           {formatAddress(hub.address)}));
  }
  if (p.endpoint) return checkHubEndpoint(state, *p.endpoint, marks.endpointBracketed, hub);
  // An Endpoint line without an accepted Endpoint was refused when it was read; just a peer with
  // no such line is reported.
  if (!marks.hasEndpointLine)
    state.out.error(FindingKind::HubPeerWithoutEndpoint, p.line,
                    "the hub's [Peer] has no Endpoint");
}

}  // namespace

// The Address check runs inside the call because the header check needs its result, which is empty
// when no single good address was found.
void checkNodePolicy(CheckState& state, const HubExpectation& hub) {
  checkInterfacePresence(state);
  checkHeader(state, checkMeshAddress(state, hub.network, /*forHub=*/false, hub));
  checkHubPeer(state, hub);
}

// The stand-alone expectation has no hub address, as the hub's own Address cannot be held against
// itself.
void checkHubPolicy(CheckState& state, const IpNetwork& network) {
  checkInterfacePresence(state);
  HubExpectation none;
  none.hasAddress = false;
  checkHeader(state, checkMeshAddress(state, network, /*forHub=*/true, none));
  if (state.firstInterfaceLine != 0) {
    if (!state.facts.listenPort) {
      // A ListenPort line that left no port is not reported as missing.
      if (state.interfaceKeys.firstLine(ConfKey::ListenPort) == 0) {
        state.out.error(FindingKind::NoListenPort, state.firstInterfaceLine,
                        "[Interface] without ListenPort: nodes cannot reach the hub");
      }
    } else if (state.facts.listenPort->value == 0) {
      state.out.error(FindingKind::NoListenPort, state.facts.listenPort->line,
                      "ListenPort 0: a random port, nodes cannot reach the hub");
    }
  }
  if (state.facts.saveConfigLine) {
    state.out.warning(
        FindingKind::SaveConfig, *state.facts.saveConfigLine,
        "SaveConfig true: wg-quick rewrites this file on down and drops its comments");
  }
}

}  // namespace tunrig
