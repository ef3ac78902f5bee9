// One reading of the running network in the text format of Prometheus, as node_exporter's
// textfile collector reads a file: the per-peer series under the names and labels the common
// WireGuard dashboards query, and tunrig's own beside them. Values in, text out.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/findings.h"
#include "base/keys.h"
#include "net/livejoin.h"

namespace tunrig {

struct PrometheusReading {
  std::string_view iface;
  std::span<const LivePeer> peers;    // the interface's, in the dump's order
  std::span<const NodeStatus> nodes;  // the table's rows; a row's peer names it
  std::span<const Finding> findings;
};

// Each family with its HELP and TYPE lines, its samples together:
//   wireguard_sent_bytes_total, wireguard_received_bytes_total (counters) and
//   wireguard_latest_handshake_seconds (a gauge: Unix seconds, 0 for none), one sample a peer,
//   labelled interface, public_key, allowed_ips (comma-separated) and, for a peer of a row
//   that a node file or the hub file names, friendly_name (its name);
//   tunrig_node_up{node,address,state}: 1 for a node that is up, else 0 (a peer without a node
//   file is a row, not a node: none);
//   tunrig_findings{kind,severity}: the number of findings of each, those there are.
// Names are label values as messages show them; every label value escapes backslash, double
// quote and line feed. Every key goes through `secrets`. Without the last line's line feed.
std::string statusPrometheus(const PrometheusReading& reading,
                             const SecretKeys& secrets = SecretKeys{});

// `value` as the text format writes a label's value between its quotes: backslash, double
// quote and line feed escaped, every other byte as it is.
std::string labelValue(std::string_view value);

}  // namespace tunrig
