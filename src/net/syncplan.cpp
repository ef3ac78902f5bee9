/*
 * Decides in the constructor whether the hub file may be written, and builds the new text on
 * request. The constructor finds the managed block, sorts audit's errors into hub and other
 * refusals, collects the nodes to sync, and checks what stands outside the block against them.
 * rewrite and siteRoutes then work from the block and nodes found there. The order matters: the
 * checks need the block's lines and the sorted nodes, and the refusals are merged last.
 */
#include "net/syncplan.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/keys.h"
#include "base/netaddr.h"

namespace tunrig {

namespace {

std::vector<IpNetwork> networksOf(std::span<const Located<IpNetwork>> items) {
  std::vector<IpNetwork> networks;
  networks.reserve(items.size());
  for (const auto& item : items) networks.push_back(item.value);
  return networks;
}

// Needs a node whose address is set, as collectNodes makes sure for all of synced_.
std::uint32_t addressValue(const Node* node) {
  return ipv4Value(node->address->value);
}

}  // namespace

std::string SyncPlan::placeOf(const Node& node) {
  return node.path + ":" + std::to_string(node.address->line);
}

SyncPlan::SyncPlan(std::string_view hubText, std::string hubPlace, AuditedNetwork network)
    : hubPlace_(std::move(hubPlace)), network_(std::move(network)) {
  auto block = findManagedBlock(hubText);
  if (block) {
    block_ = *block;
  } else {
    refuseAtHub(FindingKind::BadBlockMarkers, block.error().line, block.error().text);
  }
  for (Finding& f : network_.findings) {
    if (f.severity != Severity::Error) continue;
    if (f.path == hubPlace_ && insideBlock(f.line)) continue;  // the block is written anew
    (f.path == hubPlace_ ? hubRefusals_ : refusals_).push_back(std::move(f));
  }
  collectNodes();
  // With markers that cannot be trusted, inside and outside mean nothing.
  if (network_.hub && block) {
    checkSaveConfig(*network_.hub);
    checkPeersOutsideBlock(*network_.hub);
  }
  orderRefusals();
}

// synced_ points into network_.nodes, so that vector must not be changed once this has run.
void SyncPlan::collectNodes() {
  for (const Node& node : network_.nodes) {
    // A node without either has its error finding already; so has one with a state line that
    // cannot be read, which is never synced. An off node is left out.
    if (node.publicKey && node.address && !node.stateUnreadable && node.off.empty())
      synced_.push_back(&node);
  }
  // checkOverlap searches this list by bisection and depends on the order; nodes with equal
  // addresses stay in audit's order.
  std::stable_sort(synced_.begin(), synced_.end(),
                   [](const Node* a, const Node* b) { return addressValue(a) < addressValue(b); });
}

void SyncPlan::checkSaveConfig(const ConfFacts& hub) {
  // A SaveConfig line inside the block goes when the block is rebuilt, so it is no reason to
  // refuse.
  if (!hub.saveConfigLine || insideBlock(*hub.saveConfigLine)) return;
  refuseAtHub(FindingKind::SaveConfig, *hub.saveConfigLine,
              "SaveConfig = true: wg-quick would write over this file, and the block, on the next "
              "down; set it to false");
}

// A peer outside the block that holds a node's key, or routes a node's address, would stand
// beside the block's own peer for that node: wg would keep one of the two.
void SyncPlan::checkPeersOutsideBlock(const ConfFacts& hub) {
  // Made at the first peer outside the block: most hub files have none.
  std::unordered_map<KeyBytes, const Node*, KeyBytesHash> byKey;
  bool keyed = false;
  for (const PeerFacts& peer : hub.peers) {
    if (insideBlock(peer.line)) continue;
    if (peer.publicKey) {
      if (!keyed) {
        // emplace keeps the first entry, so of two nodes with one key the message names the one
        // with the lower address.
        for (const Node* node : synced_) byKey.emplace(*node->publicKey, node);
        keyed = true;
      }
      auto it = byKey.find(peer.publicKey->value);
      if (it != byKey.end()) {
        refuseAtHub(FindingKind::NodeKeyOutsideBlock, peer.line,
                    "[Peer] outside the block has the public key of " + placeOf(*it->second) +
                        "; the block would hold it twice");
        // One refusal is enough for this peer: its AllowedIPs would most likely name the same node
        // again.
        continue;
      }
    }
    for (const Located<IpNetwork>& item : peer.allowedIPs) checkOverlap(item);
  }
}

void SyncPlan::checkOverlap(const Located<IpNetwork>& item) {
  if (item.value.addr.v6) return;  // the nodes' addresses are IPv4
  std::uint32_t first = ipv4Value(networkOf(item.value).addr);
  std::uint32_t last = ipv4Value(lastAddress(item.value));
  auto from = std::lower_bound(synced_.begin(), synced_.end(), first,
                               [](const Node* n, std::uint32_t v) { return addressValue(n) < v; });
  // upper_bound leaves `to` just past the last address, so a node exactly on it counts as
  // overlapped.
  auto to = std::upper_bound(from, synced_.end(), last,
                             [](std::uint32_t v, const Node* n) { return v < addressValue(n); });
  if (from == to) return;
  const Node& node = **from;
  std::string text = "AllowedIPs " + formatNetwork(item.value) +
                     " outside the block overlaps the address " +
                     formatAddress(node.address->value) + " of " + placeOf(node);
  if (auto more = to - from - 1; more > 0) {
    text += " and " + std::to_string(more) + " more node address" + (more > 1 ? "es" : "");
  }
  refuseAtHub(FindingKind::NodeAddressOutsideBlock, item.line, std::move(text));
}

// The hub file's refusals first, by line; then the others in audit's order.
void SyncPlan::orderRefusals() {
  // The constructor adds its own refusals after audit's, so the lines are out of order until here;
  // the stable sort keeps findings on one line as they were added.
  std::stable_sort(hubRefusals_.begin(), hubRefusals_.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  hubRefusals_.insert(hubRefusals_.end(), std::make_move_iterator(refusals_.begin()),
                      std::make_move_iterator(refusals_.end()));
  // Must come after every check: refuseAtHub fills hubRefusals_, and what it added later would not
  // reach refusals().
  refusals_ = std::move(hubRefusals_);
}

std::vector<IpNetwork> SyncPlan::siteRoutes() const {
  std::vector<IpNetwork> routes;
  for (const Node* node : synced_) {
    routes.insert(routes.end(), node->state.routes.begin(), node->state.routes.end());
  }
  return routedSet(std::move(routes));
}

HubRewrite SyncPlan::rewrite(std::string_view hubText, const PresharedKeyTexts* psks) const {
  // The current peers are passed as a function, so they are worked out only if the rewrite asks
  // for them. It captures hubText by reference and is good only during this call.
  return rewriteHubTextLazily(
      hubText, block_, synced_, [&] { return currentPeers(hubText); }, psks);
}

// `hubText` must be the text given to the constructor, because block_ and the peers' lines are
// line numbers in it. Without a hub or a block the list is empty.
std::vector<BlockPeer> SyncPlan::currentPeers(std::string_view hubText) const {
  std::vector<BlockPeer> current;
  if (network_.hub && block_) {
    SecretKeys secrets = secretKeysOf(network_.nodes, &*network_.hub);
    std::map<int, std::string> names = peerNamesInBlock(hubText, *block_);
    std::unordered_map<KeyBytes, const std::string*, KeyBytesHash> offByKey;
    for (const Node& node : network_.nodes) {
      // Off nodes are not in synced_, so their peers leave the block; this lets such a peer carry
      // the node's `off` text. The pointers stay good while network_.nodes is unchanged.
      if (node.publicKey && !node.off.empty()) offByKey.emplace(*node.publicKey, &node.off);
    }
    for (const PeerFacts& peer : network_.hub->peers) {
      // A peer without a readable public key cannot be matched to a node and is left out of the
      // list.
      if (!insideBlock(peer.line) || !peer.publicKey) continue;
      auto name = names.find(peer.line);
      auto off = offByKey.find(peer.publicKey->value);
      current.push_back(BlockPeer{.publicKey = peer.publicKey->value,
                                  .allowedIPs = networksOf(peer.allowedIPs),
                                  .name = name == names.end() ? std::string() : name->second,
                                  .isPrivateKey = secrets.holds(peer.publicKey->value),
                                  .off = off == offByKey.end() ? std::string() : *off->second,
                                  .presharedKey = peer.presharedKey
                                                      ? std::optional(peer.presharedKey->value)
                                                      : std::nullopt});
    }
  }
  return current;
}

}  // namespace tunrig
