/*
 * Checks node files against each other and against the hub's peer list. setHub builds a list of
 * the hub's peers sorted by key; addNode then takes one node at a time, looks up its address and
 * key among the earlier nodes, and marks the hub peer holding its key as matched. finish reports
 * the peers left unmarked, so it has to run after the last node, and setHub before the first.
 * Without a hub path, only the comparison between nodes is made. Findings go to the sink passed
 * in, not into the object.
 */
#include "net/netcheck.h"

#include <algorithm>
#include <cstring>

#include "net/nodecommand.h"
#include "net/siteroutes.h"

namespace tunrig {

namespace {

// Copied with memcpy, since a byte array need not be aligned for a 64-bit read. The value depends
// on the machine's byte order, which does no harm: it only orders and finds peers within this
// process.
std::uint64_t keyPrefix(const KeyBytes& key) {
  std::uint64_t prefix;
  std::memcpy(&prefix, key.data(), sizeof prefix);
  return prefix;
}

// "10.8.0.5/32" and the like, for the peer's AllowedIPs as one text.
std::string allowedText(const PeerFacts& peer) {
  std::string text;
  for (const auto& item : peer.allowedIPs) {
    if (!text.empty()) text.append(", ");
    text.append(formatNetwork(item.value));
  }
  return text.empty() ? std::string("(none)") : text;
}

// The fallback matters for an off node, which is checked even when it has no mesh address;
// checkAgainstHub calls this only once there is one.
int nodeLine(const ConfFacts& node) {
  return node.meshAddress ? node.meshAddress->line : node.firstAddressLine;
}

}  // namespace

std::string addressUsedText(const IpAddress& address, std::string_view holder) {
  return "address " + formatAddress(address) + " already used by " + std::string(holder);
}

void NetCheck::setHub(std::string path, const ConfFacts& hub, HubBlock block,
                      const struct timespec& written) {
  // A set hubPath_ is also the sign that there is a hub: addNode and finish return early without
  // it.
  hubPath_ = std::move(path);
  hubWritten_ = written;
  hubBlock_ = std::move(block);
  hubPeerFacts_ = &hub.peers;
  hubPeers_.clear();
  // Peers without a public key are left out, so keyOf can read the key of any entry without
  // testing for it. Each entry keeps its peer's index in the file, which the tie-break below
  // needs.
  for (std::uint32_t i = 0; i < hub.peers.size(); ++i) {
    if (hub.peers[i].publicKey) hubPeers_.push_back({keyPrefix(hub.peers[i].publicKey->value), i});
  }
  // Ordered by prefix, then whole key, then position in the file. hubPeerWith searches by the same
  // prefix-then-key order, so the two must change together.
  std::sort(hubPeers_.begin(), hubPeers_.end(), [&](const HubPeer& a, const HubPeer& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (keyOf(a) != keyOf(b)) return keyOf(a) < keyOf(b);
    return a.peer < b.peer;
  });
  // Of two peers with one key wg keeps the later one; that is the one a node must match.
  auto kept = std::unique(hubPeers_.rbegin(), hubPeers_.rend(),
                          [&](const HubPeer& a, const HubPeer& b) { return keyOf(a) == keyOf(b); });
  // Walking backwards, unique meets the highest index of each key first and packs the kept entries
  // at the back; what lies before kept.base() is left over. With one key at peers 2 and 5, 5 stays
  // and 2 goes.
  hubPeers_.erase(hubPeers_.begin(), kept.base());
  hubPeers_.shrink_to_fit();
}

const KeyBytes& NetCheck::keyOf(const HubPeer& p) const {
  return (*hubPeerFacts_)[p.peer].publicKey->value;
}

NetCheck::HubPeer* NetCheck::hubPeerWith(const KeyBytes& key) {
  const std::uint64_t prefix = keyPrefix(key);
  auto it = std::lower_bound(hubPeers_.begin(), hubPeers_.end(), key,
                             [&](const HubPeer& p, const KeyBytes& k) {
                               return p.prefix != prefix ? p.prefix < prefix : keyOf(p) < k;
                             });
  // lower_bound gives the first entry not less than the key, which may be another key or the end,
  // hence the test. The pointer lets callers set `matched` in the list itself, and holds until
  // setHub rebuilds it.
  return it != hubPeers_.end() && keyOf(*it) == key ? &*it : nullptr;
}

std::string NetCheck::placeText(const Place& place) const {
  return paths_[place.file] + ":" + std::to_string(place.line);
}

void NetCheck::addNode(std::string_view path, const ConfFacts& node, LineSink& sink,
                       NodeLabel label, NodeKeyFile keys) {
  // The index is taken before the path is appended, so it is the new path's own place in paths_.
  auto file = static_cast<std::uint32_t>(paths_.size());
  paths_.emplace_back(path);
  checkUnique(node, file, sink);
  if (!hubPath_) return;
  if (label.off.empty()) {
    checkAgainstHub(node, label, sink, keys);
  } else {
    checkOffNode(node, label, sink);
  }
}

void NetCheck::checkOffNode(const ConfFacts& node, NodeLabel label, LineSink& sink) {
  if (!node.publicKey) return;
  HubPeer* match = hubPeerWith(node.publicKey->value);
  if (match == nullptr) return;
  match->matched = true;  // this error says it; the peer is not stale besides
  sink.report(Severity::Error, FindingKind::OffNodeInHub, nodeLine(node),
              std::string(label.name) + " is " + std::string(label.off) +
                  " but its peer is in the hub's file: run tunrig orvo-sync --apply");
}

void NetCheck::checkUnique(const ConfFacts& node, std::uint32_t file, LineSink& sink) {
  if (node.meshAddress) {
    Place here{file, node.meshAddress->line};
    // try_emplace leaves an existing entry alone, so a third node with the same address is also
    // told of the first holder, not the second.
    auto [it, fresh] = byAddress_.try_emplace(ipv4Value(node.meshAddress->value), here);
    if (!fresh) {
      std::string text = addressUsedText(node.meshAddress->value, placeText(it->second));
      if (auto move = regenerateCommand(paths_[file], node))
        text += "; move this node with " + *move;
      sink.report(Severity::Error, FindingKind::AddressUsed, here.line, std::move(text));
    }
  }
  if (node.publicKey) {
    // The public key is derived from the private key: one means the other.
    Place here{file, node.publicKey->line};
    auto [it, fresh] = byKey_.try_emplace(node.publicKey->value, here);
    if (!fresh) {
      sink.report(Severity::Error, FindingKind::KeyUsed, here.line,
                  "same private key (and public key) as " + placeText(it->second));
    }
  }
}

void NetCheck::checkAgainstHub(const ConfFacts& node, NodeLabel label, LineSink& sink,
                               const NodeKeyFile& keys) {
  if (!node.publicKey || !node.meshAddress) return;  // already reported by the file's own checks
  int line = nodeLine(node);
  HubPeer* match = hubPeerWith(node.publicKey->value);
  if (match == nullptr) {
    sink.report(Severity::Error, FindingKind::NodeNotOnHub, line,
                "the hub has no [Peer] for this node (" + *hubPath_ + ")");
    return;
  }
  // Marked before the comparisons, so a peer with wrong AllowedIPs or preshared key is not
  // reported by finish as matching no node.
  match->matched = true;
  const PeerFacts& peer = (*hubPeerFacts_)[match->peer];
  IpNetwork expected{node.meshAddress->value, 32};
  // wg loads the items as a set of networks: the same one twice is that one once.
  const auto& items = peer.allowedIPs;
  // all_of is true for an empty list, so emptiness is tested apart: a peer with no AllowedIPs is
  // not exact.
  bool exact = !items.empty() && std::all_of(items.begin(), items.end(), [&](const auto& item) {
    return networkOf(item.value) == expected;
  });
  std::string wanted = formatNetwork(expected);
  if (!label.routes.empty()) {
    std::vector<IpNetwork> held, written = {expected};
    for (const auto& item : items) held.push_back(item.value);
    written.insert(written.end(), label.routes.begin(), label.routes.end());
    exact = routedSet(std::move(held)) == routedSet(written);
    wanted += ", " + routesText(label.routes);
  }
  if (!exact) {
    sink.report(Severity::Error, FindingKind::HubPeerAllowedIPs, line,
                "the hub's [Peer] for this node has AllowedIPs " + allowedText(peer) + ", not " +
                    wanted + " (" + *hubPath_ + ":" + std::to_string(peer.line) + ")");
  }
  checkHubPsk(node, peer, sink, keys);
}

// The hub's [Peer] for a node against the node file's PresharedKey and its psk file's key.
void NetCheck::checkHubPsk(const ConfFacts& node, const PeerFacts& peer, LineSink& sink,
                           const NodeKeyFile& keys) const {
  const Located<KeyBytes>* own = nodePresharedKey(node);
  // publicKey is set here, because checkAgainstHub returns early without one.
  const int line = own != nullptr ? own->line : node.publicKey->line;
  const std::string hubPeer =
      "the hub's [Peer] for this node (" + *hubPath_ + ":" + std::to_string(peer.line) + ")";
  const std::optional<KeyBytes> hubKey =
      peer.presharedKey ? std::optional<KeyBytes>(peer.presharedKey->value) : std::nullopt;
  // Two empty optionals compare equal, so no key on either side is agreement, while a key on one
  // side only is a difference.
  auto differ = [&](const std::optional<KeyBytes>& key) { return key != hubKey; };
  const std::string fix = "; run " + hubBlock_.syncCommand;
  const std::optional<KeyBytes> ownKey =
      own != nullptr ? std::optional<KeyBytes>(own->value) : std::nullopt;
  if (differ(ownKey)) {
    std::string what = !hubKey   ? hubPeer + " has no PresharedKey, but this file has one"
                       : !ownKey ? hubPeer + " has a PresharedKey, but this file has none"
                                 : hubPeer + " holds another PresharedKey than this file";
    sink.report(
        Severity::Error, FindingKind::PskMismatch, line,
        what + "; " + writtenLast("this file", keys.written, "the hub's file", hubWritten_) + fix);
  }
  const PskFile* file = keys.pskFile;
  // A key file that was not looked at, or is present but gave no fingerprint, leaves nothing to
  // compare. A missing one goes on, since the hub may still hold a key.
  if (file == nullptr || !file->looked || (file->present && !file->fingerprint)) return;
  // A psk file that agrees with this file was judged by the comparison above.
  if (file->fingerprint == ownKey || !differ(file->fingerprint)) return;
  std::string what = !hubKey ? hubPeer + " has no PresharedKey, but " + file->shown + " holds one"
                     : !file->present
                         ? file->shown + " is missing, but " + hubPeer + " has a PresharedKey"
                         : file->shown + " and " + hubPeer + " hold different preshared keys";
  // A missing key file has no time of writing to compare.
  const std::string when = file->present ? "; " + writtenLast("the key file", file->written,
                                                              "the hub's file", hubWritten_)
                                         : std::string();
  sink.report(Severity::Error, FindingKind::PskMismatch, line, what + when + fix);
}

void NetCheck::finish(LineSink& hubSink) {
  if (!hubPath_) return;
  const std::vector<PeerFacts>& peers = *hubPeerFacts_;
  // Walks the peers in file order rather than hubPeers_, which is in key order, so findings follow
  // the hub file's lines.
  for (std::uint32_t i = 0; i < peers.size(); ++i) {
    if (!peers[i].publicKey) continue;
    const HubPeer* kept = hubPeerWith(peers[i].publicKey->value);
    // Only the peer wg keeps for a key is matched; an earlier twin is the hub file's own finding.
    if (kept == nullptr || kept->peer != i || kept->matched) continue;
    reportUnmatched(peers[i], hubSink);
  }
}

void NetCheck::reportUnmatched(const PeerFacts& peer, LineSink& hubSink) const {
  std::string subject = "[Peer] " + allowedText(peer);
  // Without a known block every unmatched peer is only a warning, as it may have been added by
  // hand.
  if (!hubBlock_.lines || !hubBlock_.lines->holds(peer.line)) {
    hubSink.report(Severity::Warning, FindingKind::StalePeer, peer.line,
                   subject + " matches no node file (stale, or kept by hand)");
    return;
  }
  auto name = hubBlock_.names.find(peer.line);
  if (name != hubBlock_.names.end()) subject += " of " + name->second;
  hubSink.report(Severity::Error, FindingKind::StaleBlockPeer, peer.line,
                 subject +
                     " in orvo-sync's block matches no node file: the removed node can "
                     "still connect; run " +
                     hubBlock_.syncCommand);
}

}  // namespace tunrig
