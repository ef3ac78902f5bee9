// What orvo-sync makes of the network: whether the hub file may be written and, when it may, its
// new text with the change lines, the managed block rebuilt from the node files. Facts and text
// in, findings and text out: no file system and no console here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conf/wgrules.h"
#include "net/hubfile.h"
#include "net/networkaudit.h"

namespace tunrig {

// What audit's checks make of the network. orvo-sync writes the hub's peers itself, so the hub's
// peers are not matched against the nodes by the audit: the plan's checks of the block's
// neighbours take their place.
struct AuditedNetwork {
  std::vector<Finding> findings;  // in place order, the hub file's first
  std::vector<Node> nodes;
  std::optional<ConfFacts> hub;  // nothing when the hub file could not be read
};

// The findings that refuse the write and, if there are none, the block's new content. The
// findings about the hub's peers that the new block mends (a stale peer, a line of the block
// that wg refuses, a node missing from the hub) do not refuse it.
class SyncPlan {
 public:
  // `hubText` is the hub file as read, `hubPlace` its path as the findings show it, `network`
  // the audit of that text and of the node files.
  SyncPlan(std::string_view hubText, std::string hubPlace, AuditedNetwork network);

  // The hub file's refusals first, by line; then the others in audit's order. A node without a
  // public key or an address is left out of the block: its own error refuses the write.
  const std::vector<Finding>& refusals() const { return refusals_; }
  // The routes of the nodes the block holds, in address order: those the hub routes to them.
  std::vector<IpNetwork> siteRoutes() const;
  // The new text for the same `hubText`, meant for a plan without refusals.
  // `psks`: the nodes' preshared keys (readPresharedKeys of syncedNodes()).
  HubRewrite rewrite(std::string_view hubText, const PresharedKeyTexts* psks = nullptr) const;
  // The nodes the block holds, by address.
  std::span<const Node* const> syncedNodes() const { return synced_; }

 private:
  void refuseAtHub(FindingKind kind, int line, std::string text) {
    hubRefusals_.push_back({Severity::Error, kind, hubPlace_, line, std::move(text)});
  }
  bool insideBlock(int line) const { return block_ && block_->holds(line); }
  void collectNodes();
  void checkSaveConfig(const ConfFacts& hub);
  void checkPeersOutsideBlock(const ConfFacts& hub);
  void checkOverlap(const Located<IpNetwork>& item);
  // "<path>:<line of its address>"
  static std::string placeOf(const Node& node);
  void orderRefusals();

  // The peers between the markers now, for the changes a new block makes.
  std::vector<BlockPeer> currentPeers(std::string_view hubText) const;

  std::string hubPlace_;
  AuditedNetwork network_;
  std::optional<BlockLines> block_;
  std::vector<const Node*> synced_;  // those with a key and an address, ordered by address
  std::vector<Finding> hubRefusals_;
  std::vector<Finding> refusals_;
};

}  // namespace tunrig
