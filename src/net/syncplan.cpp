#include "net/syncplan.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/keys.h"
#include "base/netaddr.h"
#include "base/quote.h"
#include "base/text.h"
#include "net/nodeconf.h"

namespace tunrig {

namespace {

std::string joinedNetworks(std::span<const Located<IpNetwork>> items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text.append(", ");
    text.append(formatNetwork(item.value));
  }
  return text;
}

}  // namespace

std::string SyncPlan::SyncedNode::place() const {
  return audited->path + ":" + std::to_string(audited->facts.meshAddress->line);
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

void SyncPlan::collectNodes() {
  for (const AuditedNode& node : network_.nodes) {
    // A node without either has its error finding already.
    if (!node.facts.publicKey || !node.facts.meshAddress) continue;
    synced_.push_back(SyncedNode{&node, ipv4Value(node.facts.meshAddress->value)});
  }
  std::stable_sort(synced_.begin(), synced_.end(),
                   [](const SyncedNode& a, const SyncedNode& b) { return a.address < b.address; });
}

void SyncPlan::checkSaveConfig(const ConfFacts& hub) {
  if (!hub.saveConfigLine || insideBlock(*hub.saveConfigLine)) return;
  refuseAtHub(FindingKind::SaveConfig, *hub.saveConfigLine,
              "SaveConfig = true: wg-quick would write over this file, and the block, on the next "
              "down; set it to false");
}

// A peer outside the block that holds a node's key, or routes a node's address, would stand
// beside the block's own peer for that node: wg would keep one of the two.
void SyncPlan::checkPeersOutsideBlock(const ConfFacts& hub) {
  // Made at the first peer outside the block: most hub files have none.
  std::unordered_map<std::string, const SyncedNode*> byKey;
  bool keyed = false;
  for (const PeerFacts& peer : hub.peers) {
    if (insideBlock(peer.line)) continue;
    if (peer.publicKey) {
      if (!keyed) {
        for (const SyncedNode& node : synced_) {
          byKey.emplace(encodeKey(node.audited->facts.publicKey->value), &node);
        }
        keyed = true;
      }
      auto it = byKey.find(encodeKey(peer.publicKey->value));
      if (it != byKey.end()) {
        refuseAtHub(FindingKind::NodeKeyOutsideBlock, peer.line,
                    "[Peer] outside the block has the public key of " + it->second->place() +
                        "; the block would hold it twice");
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
                               [](const SyncedNode& n, std::uint32_t v) { return n.address < v; });
  auto to = std::upper_bound(from, synced_.end(), last,
                             [](std::uint32_t v, const SyncedNode& n) { return v < n.address; });
  if (from == to) return;
  std::string text =
      "AllowedIPs " + formatNetwork(item.value) + " outside the block overlaps the address " +
      formatAddress(from->audited->facts.meshAddress->value) + " of " + from->place();
  if (auto more = to - from - 1; more > 0) {
    text += " and " + std::to_string(more) + " more node address" + (more > 1 ? "es" : "");
  }
  refuseAtHub(FindingKind::NodeAddressOutsideBlock, item.line, std::move(text));
}

// The hub file's refusals first, by line; then the others in audit's order.
void SyncPlan::orderRefusals() {
  std::stable_sort(hubRefusals_.begin(), hubRefusals_.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  hubRefusals_.insert(hubRefusals_.end(), std::make_move_iterator(refusals_.begin()),
                      std::make_move_iterator(refusals_.end()));
  refusals_ = std::move(hubRefusals_);
}

// The fingerprints of the private keys of the hub and of every node that has one, sorted.
std::vector<KeyBytes> SyncPlan::privateKeyFingerprints() const {
  std::vector<KeyBytes> keys;
  if (network_.hub && network_.hub->publicKey) keys.push_back(network_.hub->privateKeyFingerprint);
  for (const AuditedNode& node : network_.nodes) {
    if (node.facts.publicKey) keys.push_back(node.facts.privateKeyFingerprint);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

HubRewrite SyncPlan::rewrite(std::string_view hubText) const {
  std::vector<NodePeer> nodes;
  nodes.reserve(synced_.size());
  for (const SyncedNode& node : synced_) {
    const ConfFacts& facts = node.audited->facts;
    nodes.push_back(NodePeer{showValue(hostOfConfigFile(node.audited->name)),
                             encodeKey(facts.publicKey->value),
                             formatAddress(facts.meshAddress->value)});
  }
  return rewriteHubTextLazily(hubText, block_, nodes, [&] { return currentPeers(hubText); });
}

std::vector<BlockPeer> SyncPlan::currentPeers(std::string_view hubText) const {
  std::vector<BlockPeer> current;
  if (network_.hub && block_) {
    std::vector<KeyBytes> privateKeys = privateKeyFingerprints();
    std::map<int, std::string> names = peerNamesInBlock(hubText, *block_);
    for (const PeerFacts& peer : network_.hub->peers) {
      if (!insideBlock(peer.line) || !peer.publicKey) continue;
      auto name = names.find(peer.line);
      KeyBytes fingerprint = privateKeyFingerprint(peer.publicKey->value);
      current.push_back(BlockPeer{
          .publicKey = encodeKey(peer.publicKey->value),
          .allowedIPs = joinedNetworks(peer.allowedIPs),
          .name = name == names.end() ? std::string() : name->second,
          .isPrivateKey = std::binary_search(privateKeys.begin(), privateKeys.end(), fingerprint)});
    }
  }
  return current;
}

}  // namespace tunrig
