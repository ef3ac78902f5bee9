// The running network as status shows it: the table of the nodes for a terminal, the counts of
// its last line, and one JSON document for monitoring. Values in, text out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/findingsubject.h"
#include "net/livejoin.h"

namespace tunrig {

struct StatusCounts {
  std::int64_t nodes = 0;
  std::int64_t up = 0;
  std::int64_t down = 0;
  std::int64_t never = 0;
  std::int64_t absent = 0;
  std::int64_t future = 0;  // shown only when some node is
  // Shown, both, only when some node is either.
  std::int64_t disabled = 0;
  std::int64_t expired = 0;
  // Rows of peers without a node file: not nodes, so in none of the counts above; shown only
  // when there is one.
  std::int64_t withoutNodeFile = 0;
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
};

StatusCounts countStatus(std::span<const NodeStatus> nodes, std::span<const Finding> findings);

// "status: 3 nodes, 2 up, 0 down, 1 never, 0 absent, 0 errors"; ", 1 future" before the errors
// only where some node's handshake is in the future (so too the JSON's "future" count), and
// ", 2 peers without a node file" only where there are some.
std::string summaryText(const StatusCounts& counts);

// One line a node, without its line feed: name, address, state, the latest handshake, the bytes
// received and sent, the endpoint; each column as wide as its widest value and two blanks
// before the next, no blank at the end. Names and endpoints are shown as messages show values.
// A never node with a preshared key, whose peer is on the interface, is told to check that both
// sides hold the same key with `auditCommand` ("tunrig audit --hub /etc/wireguard/wg0.conf").
// An absent node's row has `absentNote` (absentHint) where the handshake stands. A row is
// marked last: "(no node file)", "(no node file; the hub file's own)" for a peer of the hub
// file outside the block, "(address held by laptop (AbCdEfGh…))".
std::vector<std::string> statusTable(std::span<const NodeStatus> nodes, std::int64_t now,
                                     std::string_view auditCommand = "tunrig audit",
                                     std::string_view absentNote = {});

// The version of the document's shape, its "schema" field: docs/status.schema.json describes it.
inline constexpr int kStatusSchema = 1;

struct StatusDocument {
  std::string_view iface;
  std::string_view hubPath;  // as given
  std::int64_t time = 0;     // of the reading, Unix seconds
  std::int64_t staleSeconds = 0;
  std::span<const NodeStatus> nodes;
  std::span<const Finding> findings;
  StatusCounts counts;
  // What each finding concerns, in their order; none (or fewer): the rest concern no node.
  std::span<const FindingSubject> subjects = {};
};

// The document, indented by two, without a final line feed: "schema" first, then the reading.
// Each finding has its kind, severity, path, line and text, and the name, address and public key
// of the node it concerns (a peer of no node file: its public key alone), null where there is
// none. A text that is not valid UTF-8
// (a node's name, a path) has each bad byte replaced by U+FFFD; every control character, DEL,
// C1 control, bidirectional control and line or paragraph separator is a \u escape. A node's
// "file" is its path itself, and "shown" (only where that differs) the path as messages show it.
// Every key it shows goes through `secrets`.
std::string statusJson(const StatusDocument& doc, const SecretKeys& secrets = SecretKeys{});

// The document of a command line refused before anything was read, in the same shape: no
// interface, hub or nodes, and one finding of kind "usage", an error at no file, with `text`.
std::string usageJson(std::string_view text, std::int64_t time);

}  // namespace tunrig
