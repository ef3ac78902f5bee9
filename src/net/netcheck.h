// The checks across files: nodes that share an address or a key, and the hub's peer list
// against the node files. Fed one file at a time, in walk order; a finding about two files stands
// at the later one and names the earlier "<path>:<line>". Hash maps keyed by address and by key:
// linear in the number of nodes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/findings.h"
#include "conf/wgrules.h"
#include "net/hubfile.h"
#include "net/keyfiles.h"

namespace tunrig {

// The finding about a node whose address an earlier node file holds: "address 10.8.0.4 already
// used by <holder>", `holder` being "<path>:<line>".
std::string addressUsedText(const IpAddress& address, std::string_view holder);

// What the hub file's text says of its peers beyond their facts: orvo-sync's block, when the
// file has one with sound markers, and the names its "# node:" lines give the peers there.
struct HubBlock {
  std::optional<BlockLines> lines;
  std::map<int, std::string> names;  // by the [Peer] line
  std::string syncCommand;           // "tunrig orvo-sync", with --hub unless the default file
};

// A node's name and what its state makes of it: "disabled", "expired 2027-02-01", or empty.
struct NodeLabel {
  std::string_view name;
  std::string_view off;
  // Its routes line's networks: the hub's [Peer] for it holds them after its /32.
  std::span<const IpNetwork> routes{};
};

// When a node file was written, and its preshared key file as the key files' check found it.
struct NodeKeyFile {
  struct timespec written {};
  const PskFile* pskFile = nullptr;
};

class NetCheck {
 public:
  // With a hub file: its path as shown and its facts, which must outlive the check (a hub of a
  // million peers is not copied). Its peers are matched against the nodes; a peer that matches
  // none is a warning, but an error inside orvo-sync's block, where it is the peer of a node
  // whose file was removed.
  // `written`: when the hub file was written, for a preshared key that disagrees.
  void setHub(std::string path, const ConfFacts& hub, HubBlock block = {},
              const struct timespec& written = {});

  // One node file, in walk order. Findings about it go to `sink`.
  // An off node needs no hub peer, and may not have one. The hub's [Peer] for it must hold the
  // PresharedKey of the node file and of its psk file, or none when they have none: each pair
  // that disagrees is one error that says which was written last.
  void addNode(std::string_view path, const ConfFacts& node, LineSink& sink, NodeLabel label = {},
               NodeKeyFile keys = {});

  // After the last node: the hub's peers that match no node file, reported to `hubSink`.
  void finish(LineSink& hubSink);

 private:
  struct Place {
    std::uint32_t file;  // index into paths_
    int line;
  };
  // A hub peer that holds a key, in a list sorted by key: 16 bytes a peer where a hash map's
  // node took some 70. `prefix` is the key's first bytes, so sorting and finding rarely read
  // the key itself.
  struct HubPeer {
    std::uint64_t prefix;
    std::uint32_t peer;  // index into the hub's peers
    bool matched = false;
  };

  std::string placeText(const Place& place) const;
  void checkUnique(const ConfFacts& node, std::uint32_t file, LineSink& sink);
  void checkAgainstHub(const ConfFacts& node, NodeLabel label, LineSink& sink,
                       const NodeKeyFile& keys);
  void checkHubPsk(const ConfFacts& node, const PeerFacts& peer, LineSink& sink,
                   const NodeKeyFile& keys) const;
  void checkOffNode(const ConfFacts& node, NodeLabel label, LineSink& sink);
  const KeyBytes& keyOf(const HubPeer& p) const;
  // The peer wg keeps for `key`; none when no hub peer holds it.
  HubPeer* hubPeerWith(const KeyBytes& key);

  std::vector<std::string> paths_;
  std::unordered_map<std::uint32_t, Place> byAddress_;
  std::unordered_map<KeyBytes, Place, KeyBytesHash> byKey_;

  void reportUnmatched(const PeerFacts& peer, LineSink& hubSink) const;

  std::optional<std::string> hubPath_;
  struct timespec hubWritten_ {};
  HubBlock hubBlock_;
  const std::vector<PeerFacts>* hubPeerFacts_ = nullptr;
  std::vector<HubPeer> hubPeers_;  // by key; of peers with one key, only the last
};

}  // namespace tunrig
