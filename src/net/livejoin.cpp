/*
 * Builds the rows and errors of status from one dump, the nodes and the hub file's facts. Node
 * rows are made first, then rows for the peers that no node claims; both are sorted by address
 * before the address holders are looked up. Rows point at nodes and peers they do not own, so the
 * dump and the nodes must outlive the report. The errors come next and the drift last, since it
 * leaves out peers the errors already cover.
 */
#include "net/livejoin.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tunrig {

namespace {

using KeySet = std::unordered_set<KeyBytes, KeyBytesHash>;
using PeerIndex = std::unordered_map<KeyBytes, const LivePeer*, KeyBytesHash>;

// The hub file's [Peer] line for each key, the last of two with one key (wg keeps the later).
std::unordered_map<KeyBytes, int, KeyBytesHash> hubPeerLines(const HubView& hub) {
  std::unordered_map<KeyBytes, int, KeyBytesHash> lines;
  if (hub.facts == nullptr) return lines;
  for (const PeerFacts& peer : hub.facts->peers) {
    if (peer.publicKey) lines[peer.publicKey->value] = peer.line;
  }
  return lines;
}

// The one address of a peer whose AllowedIPs are a single IPv4 host, as a row shows it.
std::optional<Located<IpAddress>> hostOf(const LivePeer& peer) {
  // A peer with two networks, a /24 or an IPv6 address has no single host, so its row is sorted
  // among those without an address.
  if (peer.allowedIPs.size() != 1) return std::nullopt;
  const IpNetwork& only = peer.allowedIPs.front();
  if (only.addr.v6 || only.prefix != 32) return std::nullopt;
  return Located<IpAddress>{only.addr, 0};
}

// How messages name a row's peer: "n2 (AbCdEfGh…)", or its key alone where that is its name.
std::string peerLabel(const NodeStatus& s, const SecretKeys& secrets) {
  std::string key = secrets.brief(s.peer->publicKey);
  return s.node->name == key ? key : s.node->name + " (" + key + ")";
}

// Good for one run, as run() moves the report out. The dump, hub view and secrets are references
// and must outlive it.
class Join {
 public:
  Join(const LiveDump& dump, const HubView& hub, std::int64_t now, std::int64_t stale,
       const SecretKeys& secrets)
      : dump_(dump), hub_(hub), now_(now), stale_(stale), secrets_(secrets) {}
  LiveReport run(std::span<const Node> nodes);

 private:
  void nodeRows(std::span<const Node> nodes, const PeerIndex& live);
  void unfiledRows(const KeySet& filed);
  void holders();
  void findings();
  std::string remedy(std::string_view sep) const {
    return hub_.applyCommand.empty() ? "" : std::string(sep) + "run tunrig orvo-sync --apply";
  }
  void addError(FindingKind kind, std::string path, int line, std::string text,
                std::optional<KeyBytes> peer = std::nullopt) {
    report_.clock.push_back(
        {{Severity::Error, kind, std::move(path), line, std::move(text)}, peer});
  }

  const LiveDump& dump_;
  const HubView& hub_;
  std::int64_t now_;
  std::int64_t stale_;
  const SecretKeys& secrets_;
  // A node whose address another peer holds: its row, the holder's filing and route.
  struct Held {
    size_t row;
    PeerFiling holderFiling;
    IpNetwork route;
  };
  void heldError(const NodeStatus& s, const Held& held);
  void unfiledError(const NodeStatus& s);

  LiveReport report_;
  std::unordered_map<KeyBytes, int, KeyBytesHash> lines_;  // the hub file's [Peer] lines by key
  std::vector<Held> held_;                                 // in the rows' order
  KeySet leftOutOfDrift_;  // peers whose own error says they are not in the file
};

void Join::nodeRows(std::span<const Node> nodes, const PeerIndex& live) {
  for (const Node& node : nodes) {
    // The key is dereferenced untested, so a node without one must not get here.
    auto it = live.find(*node.publicKey);
    const LivePeer* peer = it == live.end() ? nullptr : it->second;
    NodeState state = stateOf(peer, now_, stale_);
    // Being off replaces the state the handshake gave. The peer pointer stays set, which is how
    // findings() sees that the key is still on the interface.
    if (!node.off.empty()) state = node.state.disabledAt ? NodeState::Disabled : NodeState::Expired;
    report_.nodes.push_back(NodeStatus{&node, state, peer});
  }
}

void Join::unfiledRows(const KeySet& filed) {
  lines_ = hubPeerLines(hub_);
  // At most one node is added per peer, so the emplace_back below does not reallocate and the
  // addresses taken from it hold.
  report_.unfiled.reserve(dump_.peers.size());
  for (const LivePeer& peer : dump_.peers) {
    if (filed.contains(peer.publicKey)) continue;
    Node node;
    node.name = secrets_.brief(peer.publicKey);
    node.publicKey = peer.publicKey;
    node.address = hostOf(peer);
    PeerFiling filing = PeerFiling::InterfaceOnly;
    bool byKey = true;
    // A key on no [Peer] line stays InterfaceOnly. One that has a line but no known block around
    // it is filed as HubFile.
    if (auto at = lines_.find(peer.publicKey); at != lines_.end()) {
      bool inBlock = hub_.names && hub_.names->block && hub_.names->block->holds(at->second);
      filing = inBlock ? PeerFiling::HubBlock : PeerFiling::HubFile;
      if (hub_.names) {
        if (auto named = hub_.names->names.find(at->second); named != hub_.names->names.end()) {
          node.name = named->second;
          byKey = false;
        }
      }
    }
    const Node& kept = report_.unfiled.emplace_back(std::move(node));
    report_.nodes.push_back(
        NodeStatus{&kept, stateOf(&peer, now_, stale_), &peer, filing, nullptr, {}, byKey});
  }
}

// For each node that is on, the peer that wg sends its address to, by the longest prefix of
// any peer's AllowedIPs; marked where that is another peer than its own.
void Join::holders() {
  std::unordered_map<std::uint64_t, const NodeStatus*> routes;  // (prefix, network) -> row
  std::vector<int> prefixes;
  for (const NodeStatus& s : report_.nodes) {
    if (s.peer == nullptr) continue;
    for (const IpNetwork& item : s.peer->allowedIPs) {
      if (item.addr.v6) continue;
      std::uint64_t route = std::uint64_t(item.prefix) << 32 | ipv4Value(networkOf(item).addr);
      if (routes.try_emplace(route, &s).second) prefixes.push_back(item.prefix);
    }
  }
  std::ranges::sort(prefixes, std::greater<>());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  for (NodeStatus& s : report_.nodes) {
    if (!hasNodeFile(s) || !s.node->off.empty() || !s.node->address) continue;
    std::uint32_t address = ipv4Value(s.node->address->value);
    for (int prefix : prefixes) {
      // For 24 the mask is 0xFFFFFF00. Shifting a 32-bit value by 32 is undefined, hence the case
      // for prefix 0.
      std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
      auto it = routes.find(std::uint64_t(prefix) << 32 | (address & mask));
      if (it == routes.end()) continue;
      // An absent node's null peer differs from every holder, so its address counts as held when a
      // listed network covers it.
      if (it->second->peer != s.peer) {
        s.addressHolder = it->second->peer;
        s.holderName = peerLabel(*it->second, secrets_);
        auto row = static_cast<size_t>(&s - report_.nodes.data());
        held_.push_back({row, it->second->filing, IpNetwork{ipv4Address(it->first), prefix}});
      }
      break;
    }
  }
}

void Join::heldError(const NodeStatus& s, const Held& held) {
  bool goesWithSync =
      held.holderFiling == PeerFiling::HubBlock || held.holderFiling == PeerFiling::InterfaceOnly;
  addError(FindingKind::AddressHeldByPeer, s.node->path, 0,
           s.node->name + "'s address " + formatAddress(s.node->address->value) + " is held on " +
               hub_.iface + " by " + s.holderName + ", whose AllowedIPs " +
               formatNetwork(held.route) + " take its traffic" +
               (goesWithSync ? remedy("; ") : ""));
}

// In the block, or on the interface alone and live: it can connect, and nothing says it should.
void Join::unfiledError(const NodeStatus& s) {
  bool inBlock = s.filing == PeerFiling::HubBlock;
  // A peer in the block is reported whatever its state, one on the interface alone just while it
  // is up.
  if (!inBlock && !(s.filing == PeerFiling::InterfaceOnly && s.state == NodeState::Up)) return;
  std::string path, text = "[Peer] " + joinedNetworks(s.peer->allowedIPs) + " (" + s.node->name +
                           ", no node file) is on " + hub_.iface + " and can connect" +
                           remedy(": ");
  int line = 0;
  if (inBlock) {
    path = hub_.path;
    // This lookup cannot miss: HubBlock is given only to keys found in lines_.
    line = lines_.at(s.peer->publicKey);
  } else {
    leftOutOfDrift_.insert(s.peer->publicKey);
  }
  addError(FindingKind::PeerWithoutNodeFile, std::move(path), line, std::move(text),
           s.peer->publicKey);
}

// Walks the rows and held_ in step with one forward cursor. This works because holders() adds
// entries in row order and for node-file rows only, so the rows skipped here have no entry. An
// entry out of order would stall the cursor and lose the errors after it.
void Join::findings() {
  auto held = held_.begin();
  for (size_t row = 0; row < report_.nodes.size(); ++row) {
    const NodeStatus& s = report_.nodes[row];
    if (!hasNodeFile(s)) {
      unfiledError(s);
      continue;
    }
    if (!s.node->off.empty() && s.peer != nullptr) {
      addError(FindingKind::OffNodeOnInterface, s.node->path, 0,
               s.node->name + " is " + s.node->off + " but its key is on " + hub_.iface +
                   ": it can still connect" + remedy("; "));
    }
    if (s.state == NodeState::Future) {
      addError(FindingKind::HandshakeInFuture, s.node->path, 0,
               "latest handshake is " + std::to_string(s.peer->latestHandshake - now_) +
                   " s in the future: the hub's clock or wg is wrong");
    }
    if (held != held_.end() && held->row == row) heldError(s, *held++);
  }
}

LiveReport Join::run(std::span<const Node> nodes) {
  PeerIndex live;
  for (const LivePeer& peer : dump_.peers) live.emplace(peer.publicKey, &peer);
  nodeRows(nodes, live);
  KeySet filed;
  for (const Node& node : nodes) filed.insert(*node.publicKey);
  unfiledRows(filed);
  auto order = [](const NodeStatus& s) {
    const auto& a = s.node->address;
    return std::pair{!a.has_value(), a ? ipv4Value(a->value) : 0u};
  };
  std::stable_sort(
      report_.nodes.begin(), report_.nodes.end(),
      [&order](const NodeStatus& a, const NodeStatus& b) { return order(a) < order(b); });
  // Needs the final order, as it stores row numbers. findings() then fills leftOutOfDrift_, which
  // liveDrift reads.
  holders();
  findings();
  if (hub_.facts) report_.drift = liveDrift(dump_, hub_, secrets_, leftOutOfDrift_);
  // A member is not moved implicitly on return. A copy would leave the rows pointing at the
  // unfiled nodes of the dying object.
  return std::move(report_);
}

}  // namespace

LiveReport joinLive(const LiveDump& dump, std::span<const Node> nodes, const HubView& hub,
                    std::int64_t now, std::int64_t staleSeconds, const SecretKeys& secrets) {
  return Join(dump, hub, now, staleSeconds, secrets).run(nodes);
}

}  // namespace tunrig
