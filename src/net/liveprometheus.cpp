/*
 * Writes one reading as Prometheus text by appending to a single string: three families per peer,
 * one per node and one of finding counts. The label sets of the peers are built once and shared by
 * their three families, matched by index. Each family's header is written even when it has no
 * samples, so the text is not empty when the final line feed is cut.
 */
#include "net/liveprometheus.h"

#include <map>
#include <utility>

#include "base/quote.h"

namespace tunrig {

namespace {

// One label: name="value", the value escaped.
std::string label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + labelValue(value) + "\"";
}

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void sample(std::string& out, std::string_view name, const std::string& labels,
            const std::string& value) {
  out.append(name).append("{").append(labels).append("} ").append(value).append("\n");
}

std::string allowedIPs(const LivePeer& peer) {
  std::string text;
  for (const IpNetwork& item : peer.allowedIPs) {
    if (!text.empty()) text.push_back(',');
    text.append(formatNetwork(item));
  }
  return text;
}

// The labels of each peer's series, in the dump's order.
std::vector<std::string> peerLabels(const PrometheusReading& r, const SecretKeys& secrets) {
  // A peer's name, where a node file or the hub file gives one (not its key's start).
  std::map<const LivePeer*, const Node*> names;
  // Names are found by the peer's address in memory, not by its key. The rows must therefore point
  // into the same array that r.peers spans; rows joined from a copy of the dump would give no
  // friendly_name. If two rows share a peer, the first names it.
  for (const NodeStatus& row : r.nodes) {
    if (row.peer != nullptr && !row.namedByKey) names.emplace(row.peer, row.node);
  }
  std::vector<std::string> labels;
  for (const LivePeer& peer : r.peers) {
    std::string text = label("interface", r.iface) + "," +
                       label("public_key", secrets.whole(peer.publicKey)) + "," +
                       label("allowed_ips", allowedIPs(peer));
    auto named = names.find(&peer);
    if (named != names.end()) text += "," + label("friendly_name", showValue(named->second->name));
    labels.push_back(std::move(text));
  }
  return labels;
}

void peerSeries(std::string& out, const PrometheusReading& r, const SecretKeys& secrets) {
  // labels[i] belongs to r.peers[i], so both must keep one order and length.
  std::vector<std::string> labels = peerLabels(r, secrets);
  family(out, "wireguard_sent_bytes_total", "counter", "Bytes sent to the peer.");
  for (size_t i = 0; i < r.peers.size(); ++i) {
    sample(out, "wireguard_sent_bytes_total", labels[i], std::to_string(r.peers[i].txBytes));
  }
  family(out, "wireguard_received_bytes_total", "counter", "Bytes received from the peer.");
  for (size_t i = 0; i < r.peers.size(); ++i) {
    sample(out, "wireguard_received_bytes_total", labels[i], std::to_string(r.peers[i].rxBytes));
  }
  family(out, "wireguard_latest_handshake_seconds", "gauge",
         "Unix time of the latest handshake with the peer; 0 for none.");
  for (size_t i = 0; i < r.peers.size(); ++i) {
    sample(out, "wireguard_latest_handshake_seconds", labels[i],
           std::to_string(r.peers[i].latestHandshake));
  }
}

void nodeSeries(std::string& out, const PrometheusReading& r) {
  family(out, "tunrig_node_up", "gauge",
         "1 when the node's latest handshake is within the stale limit, else 0.");
  for (const NodeStatus& row : r.nodes) {
    if (!hasNodeFile(row)) continue;
    const Node& node = *row.node;
    std::string address = node.address ? formatAddress(node.address->value) : "";
    // The state is a label, so a node that goes from up to down starts another series instead of
    // continuing the old one. A node without an address keeps the label with an empty value.
    sample(out, "tunrig_node_up",
           label("node", showValue(node.name)) + "," + label("address", address) + "," +
               label("state", stateName(row.state)),
           row.state == NodeState::Up ? "1" : "0");
  }
}

std::string_view severityName(Severity severity) {
  return severity == Severity::Error ? "error" : severity == Severity::Warning ? "warning" : "info";
}

void findingSeries(std::string& out, const PrometheusReading& r) {
  // The map sorts by kind, then severity, so equal findings give equal text in whatever order they
  // arrive. Its keys are views, so the text behind kindCode must outlive it.
  std::map<std::pair<std::string_view, std::string_view>, long long> counts;
  for (const Finding& f : r.findings) ++counts[{kindCode(f.kind), severityName(f.severity)}];
  family(out, "tunrig_findings", "gauge", "The findings of the reading, by kind and severity.");
  for (const auto& [key, count] : counts) {
    sample(out, "tunrig_findings", label("kind", key.first) + "," + label("severity", key.second),
           std::to_string(count));
  }
}

}  // namespace

std::string labelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Works byte by byte: a"b becomes a\"b. Bytes of a multi-byte UTF-8 character are all 0x80 or
    // above, so none is mistaken for a quote, backslash or line feed.
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string statusPrometheus(const PrometheusReading& reading, const SecretKeys& secrets) {
  std::string out;
  peerSeries(out, reading, secrets);
  nodeSeries(out, reading);
  findingSeries(out, reading);
  out.pop_back();
  return out;
}

}  // namespace tunrig
