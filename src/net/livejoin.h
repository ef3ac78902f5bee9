// The rows of status: every peer on the running interface, by the node file that holds its key,
// else by the name the hub's file gives it; each node's state from its latest handshake; the
// errors of a peer that can connect without a node file, and of a node whose address another
// peer holds. Pure: the dump, the nodes and the hub file's facts in, values out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/findings.h"
#include "base/keys.h"
#include "net/live.h"
#include "net/node.h"

namespace tunrig {

// Where the key of a row's peer is written: a node file; orvo-sync's block of the hub file alone
// (its node file is gone); the hub file outside the block (the operator's own peer); nowhere but
// on the interface.
enum class PeerFiling { NodeFile, HubBlock, HubFile, InterfaceOnly };

struct NodeStatus {
  const Node* node;
  NodeState state;
  const LivePeer* peer;  // nothing when absent
  PeerFiling filing = PeerFiling::NodeFile;
  // Another peer on the interface whose AllowedIPs take this node's address, and how a message
  // names it ("laptop (AbCdEfGh…)"); nothing when none does.
  const LivePeer* addressHolder = nullptr;
  std::string holderName{};
  // A peer without a node file that the hub file names not: its name is its key's start.
  bool namedByKey = false;
};

// Whether the row stands for a node file; a peer without one is a row, not a node.
inline bool hasNodeFile(const NodeStatus& s) {
  return s.filing == PeerFiling::NodeFile;
}

struct LiveReport {
  std::vector<NodeStatus> nodes;    // by address, rows without one last
  std::vector<DriftFinding> drift;  // the hub file's by line, then the interface's own
  // Per row, in the table's order: one in the future, off with its key on the interface, a peer
  // without a node file that can connect (with its key), a node whose address another peer
  // holds.
  std::vector<DriftFinding> clock;
  // The nodes of the peers without a node file, which their rows point to: made once, with room
  // for every peer, so that the rows' pointers stay good as the report is moved.
  std::vector<Node> unfiled;
};

// Joins the nodes (which must outlive the report; each with a public key) with the dump: a node
// whose peer's latest handshake is at most `staleSeconds` before `now` (and at most
// kFutureSeconds after it) is up. A node in the future has the error "latest handshake is N s in
// the future: the hub's clock or wg is wrong" at its file. An off node is disabled or expired;
// with its key on the interface, "n2 is disabled but its key is on wg0: it can still connect;
// run tunrig orvo-sync --apply" at its file.
// A peer whose key no node file holds is a row of its own, named by `hub.names` (else by its
// key, as `secrets` shows it). In the block, or only on the interface with its handshake within
// `staleSeconds`, it is the error "[Peer] 10.8.0.3/32 (n2, no node file) is on wg0 and can
// connect: run tunrig orvo-sync --apply" (and the drift leaves it out); a peer of the hub file
// outside the block is the operator's own, no error.
// A node whose address another peer's AllowedIPs take on the interface (wg routes by the
// longest prefix) is marked, with an error at its file that names both. Every key any finding
// shows goes through `secrets`; no command is named where `hub.applyCommand` is empty.
LiveReport joinLive(const LiveDump& dump, std::span<const Node> nodes, const HubView& hub,
                    std::int64_t now, std::int64_t staleSeconds,
                    const SecretKeys& secrets = SecretKeys{});

}  // namespace tunrig
