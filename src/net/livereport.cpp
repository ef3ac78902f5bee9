/*
 * Renders joined status rows and findings as an aligned text table, a one-line summary and a JSON
 * document. The table is made in two passes, first the cells and column widths, then the padded
 * lines. The summary and the JSON take their totals from a StatusCounts, which countStatus fills
 * from the rows and findings. A usage error gets a JSON document with the same top-level keys, so
 * a reader can parse both alike.
 */
#include "net/livereport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "base/quote.h"
#include "base/text.h"
#include "net/siteroutes.h"

namespace tunrig {

namespace {

using Json = nlohmann::ordered_json;

// The cells are name, address, state, handshake or note, received, sent, endpoint, routes and
// mark, in that order.
constexpr size_t kColumns = 9;
constexpr size_t kNoteColumn = 3;  // the handshake, or an absent node's note
using Row = std::array<std::string, kColumns>;

// A value as messages show it, and quoted also where it holds a tab, which would break the
// table's columns.
std::string inColumn(std::string_view value) {
  return value.find('\t') == std::string_view::npos ? showValue(value) : quoteValue(value);
}

constexpr std::string_view kNoHandshake = "no handshake";

// The width a cell claims of its column: the hint after "no handshake" runs past the column
// rather than widening it for every row.
size_t cellWidth(std::string_view cell) {
  // The long preshared key hint claims 12 columns, the width of "no handshake" alone.
  return cell.starts_with(kNoHandshake) ? kNoHandshake.size() : displayWidth(cell);
}

// "(no node file)" and the others: what is not as the row's state alone says.
std::string markOf(const NodeStatus& s) {
  // The order matters: hasNodeFile is false for the hub file's own peers too, so they must be told
  // apart first.
  if (s.filing == PeerFiling::HubFile) return "(no node file; the hub file's own)";
  if (!hasNodeFile(s)) return "(no node file)";
  if (s.addressHolder != nullptr) return "(address held by " + s.holderName + ")";
  return "";
}

Row rowOf(const NodeStatus& s, std::int64_t now, std::string_view auditCommand,
          std::string_view absentNote) {
  Row row;
  // The mark, routes and note are set before the return for a row without a peer, which would
  // otherwise lose them.
  row[8] = markOf(s);
  row[0] = inColumn(s.node->name);
  row[1] = s.node->address ? formatAddress(s.node->address->value) : "-";
  // "expired 2027-02-01": the table names the time.
  row[2] = s.state == NodeState::Expired ? s.node->off : std::string(stateName(s.state));
  // A site's networks, last: the column is left out where no node has any.
  if (!s.node->state.routes.empty()) row[7] = "routes " + routesText(s.node->state.routes);
  if (s.state == NodeState::Absent) row[kNoteColumn] = absentNote;
  if (s.peer == nullptr) return row;
  const LivePeer& peer = *s.peer;
  // An off node with a preshared key has another state than Never and gets the plain text below.
  if (peer.latestHandshake == 0 && s.node->presharedKey && s.state == NodeState::Never) {
    // Two keys that differ make a tunnel that never comes up, and nothing else says so.
    row[3] =
        "no handshake: if this node has a preshared key, check that both sides hold the "
        "same (" +
        std::string(auditCommand) + ")";
  } else if (peer.latestHandshake == 0) {
    row[3] = "no handshake";
  } else if (s.state == NodeState::Future) {
    // The operands are swapped against the case below, so the age is positive for a handshake
    // ahead of now.
    row[3] = "handshake " + ageText(peer.latestHandshake - now) + " ahead";
  } else {
    row[3] = "handshake " + ageText(now - peer.latestHandshake) + " ago";
  }
  row[4] = "rx " + sizeText(peer.rxBytes);
  row[5] = "tx " + sizeText(peer.txBytes);
  if (!peer.endpoint.empty()) row[6] = "from " + inColumn(peer.endpoint);
  return row;
}

Json findingJson(const Finding& f) {
  Json j;
  j["kind"] = kindCode(f.kind);
  j["severity"] = f.severity == Severity::Error     ? "error"
                  : f.severity == Severity::Warning ? "warning"
                                                    : "info";
  // A default Json is null: an empty path, or a line that is not above 0, is written as null and
  // the key stays.
  j["path"] = f.path.empty() ? Json() : Json(f.path);
  j["line"] = f.line > 0 ? Json(f.line) : Json();
  j["text"] = f.text;
  return j;
}

// The finding, and the node or peer it concerns.
Json findingJson(const Finding& f, const FindingSubject& about, const SecretKeys& secrets) {
  Json j = findingJson(f);
  const Node* node = about.node;
  j["node"] = node ? Json(node->name) : Json();
  j["address"] = node && node->address ? Json(formatAddress(node->address->value)) : Json();
  // The node's own key comes first; the subject's peer key is used when there is no node or the
  // node has none.
  const KeyBytes* key = node && node->publicKey ? &*node->publicKey
                        : about.peerKey         ? &*about.peerKey
                                                : nullptr;
  j["public_key"] = key ? Json(secrets.whole(*key)) : Json();
  return j;
}

Json nodeJson(const NodeStatus& s, const SecretKeys& secrets) {
  Json j;
  j["name"] = s.node->name;
  const Node& node = *s.node;
  if (!hasNodeFile(s)) {
    j["file"] = nullptr;
  } else {
    // When the node has a separate file value, that goes in "file" and the path shown in messages
    // goes in "shown"; otherwise the path is the file.
    j["file"] = node.file.empty() ? node.path : node.file;
    if (!node.file.empty()) j["shown"] = node.path;
  }
  j["address"] = s.node->address ? Json(formatAddress(s.node->address->value)) : Json();
  // Dereferenced untested: a row without a node file needs a key in its node as well.
  j["public_key"] = secrets.whole(*s.node->publicKey);
  j["has_psk"] = node.presharedKey.has_value();
  j["state"] = stateName(s.state);
  const LivePeer* peer = s.peer;
  // 0 means no handshake and becomes null. For the byte counts 0 is a real count, so they are null
  // only when there is no peer.
  j["latest_handshake"] = peer && peer->latestHandshake != 0 ? Json(peer->latestHandshake) : Json();
  j["endpoint"] = peer && !peer->endpoint.empty() ? Json(peer->endpoint) : Json();
  j["rx_bytes"] = peer ? Json(peer->rxBytes) : Json();
  j["tx_bytes"] = peer ? Json(peer->txBytes) : Json();
  if (!node.state.routes.empty()) {
    Json routes = Json::array();
    for (const IpNetwork& r : node.state.routes) routes.push_back(formatNetwork(r));
    j["routes"] = std::move(routes);
  }
  j["has_node_file"] = hasNodeFile(s);
  if (s.addressHolder != nullptr) j["address_held_by"] = secrets.whole(s.addressHolder->publicKey);
  return j;
}

// The main counts are written even at 0, the rarer ones only above it, so a reader must take a
// missing key as 0. The ordered Json keeps the keys in the order assigned here.
Json countsJson(const StatusCounts& c) {
  Json j;
  j["nodes"] = c.nodes;
  j["up"] = c.up;
  j["down"] = c.down;
  j["never"] = c.never;
  j["absent"] = c.absent;
  if (c.future > 0) j["future"] = c.future;
  if (c.disabled > 0) j["disabled"] = c.disabled;
  if (c.expired > 0) j["expired"] = c.expired;
  if (c.withoutNodeFile > 0) j["without_node_file"] = c.withoutNodeFile;
  j["errors"] = c.errors;
  j["warnings"] = c.warnings;
  return j;
}

}  // namespace

StatusCounts countStatus(std::span<const NodeStatus> nodes, std::span<const Finding> findings) {
  StatusCounts c;
  // The state is the index, so a NodeState with a value of 7 or more would write past the end.
  // Peers without a node file are left out, which makes the seven states add up to c.nodes.
  std::array<std::int64_t, 7> byState{};  // in the order of NodeState
  for (const NodeStatus& s : nodes) {
    if (!hasNodeFile(s)) {
      ++c.withoutNodeFile;
      continue;
    }
    ++c.nodes;
    ++byState[static_cast<size_t>(s.state)];
  }
  c.up = byState[static_cast<size_t>(NodeState::Up)];
  c.down = byState[static_cast<size_t>(NodeState::Down)];
  c.never = byState[static_cast<size_t>(NodeState::Never)];
  c.absent = byState[static_cast<size_t>(NodeState::Absent)];
  c.future = byState[static_cast<size_t>(NodeState::Future)];
  c.disabled = byState[static_cast<size_t>(NodeState::Disabled)];
  c.expired = byState[static_cast<size_t>(NodeState::Expired)];
  for (const Finding& f : findings) {
    if (f.severity != Severity::Info) ++(f.severity == Severity::Error ? c.errors : c.warnings);
  }
  return c;
}

// Disabled and expired appear together when either is above 0: one disabled node gives "1
// disabled, 0 expired, ". Warnings are counted but not named here.
std::string summaryText(const StatusCounts& c) {
  return "status: " + std::to_string(c.nodes) + " nodes, " + std::to_string(c.up) + " up, " +
         std::to_string(c.down) + " down, " + std::to_string(c.never) + " never, " +
         std::to_string(c.absent) + " absent, " +
         (c.future > 0 ? std::to_string(c.future) + " future, " : "") +
         (c.disabled + c.expired > 0 ? std::to_string(c.disabled) + " disabled, " +
                                           std::to_string(c.expired) + " expired, "
                                     : "") +
         (c.withoutNodeFile > 0
              ? std::to_string(c.withoutNodeFile) + (c.withoutNodeFile == 1 ? " peer" : " peers") +
                    " without a node file, "
              : "") +
         std::to_string(c.errors) + " errors";
}

std::vector<std::string> statusTable(std::span<const NodeStatus> nodes, std::int64_t now,
                                     std::string_view auditCommand, std::string_view absentNote) {
  std::vector<Row> rows;
  rows.reserve(nodes.size());
  std::array<size_t, kColumns> widths{};
  for (const NodeStatus& s : nodes) {
    rows.push_back(rowOf(s, now, auditCommand, absentNote));
    for (size_t i = 0; i < kColumns; ++i) {
      // An absent node's note ends its row: it widens no column.
      if (i == kNoteColumn && s.state == NodeState::Absent) continue;
      widths[i] = std::max(widths[i], cellWidth(rows.back()[i]));
    }
  }
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < kColumns; ++i) {
      // An absent node's note claims no width, so a column can be 0 wide and still hold text.
      // Testing the cell too keeps that note when all nodes are absent.
      if (widths[i] == 0 && row[i].empty()) continue;  // a column no node fills
      if (!line.empty()) line.append(2, ' ');
      line.append(row[i]);
      // A cell may be wider than its column, as the hint and the absent note can be. Without the
      // min the unsigned subtraction would wrap to a huge count; with it the padding is 0 and
      // later cells move right.
      line.append(widths[i] - std::min(widths[i], displayWidth(row[i])), ' ');
    }
    while (line.ends_with(' ')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string statusJson(const StatusDocument& doc, const SecretKeys& secrets) {
  Json j;
  j["schema"] = kStatusSchema;
  j["interface"] = doc.iface;
  j["hub"] = doc.hubPath;
  j["time"] = doc.time;
  j["stale_seconds"] = doc.staleSeconds;
  Json nodes = Json::array();
  for (const NodeStatus& s : doc.nodes) nodes.push_back(nodeJson(s, secrets));
  j["nodes"] = std::move(nodes);
  Json findings = Json::array();
  for (size_t i = 0; i < doc.findings.size(); ++i) {
    FindingSubject none;
    // Subjects match findings by index and may be fewer; a finding past their end gets null for
    // node, address and key.
    const FindingSubject& about = i < doc.subjects.size() ? doc.subjects[i] : none;
    findings.push_back(findingJson(doc.findings[i], about, secrets));
  }
  j["findings"] = std::move(findings);
  j["counts"] = countsJson(doc.counts);
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD. The default handler
  // would throw, and one bad name would cost the whole document.
  return escapeJsonControls(j.dump(2, ' ', false, Json::error_handler_t::replace));
}

// There was no reading, so the interface, hub and stale limit are null and the nodes an empty
// array. The error count of 1 is set by hand to match the single finding.
std::string usageJson(std::string_view text, std::int64_t time) {
  Json finding = findingJson(Finding{Severity::Error, FindingKind::Usage, "", 0, std::string(text)},
                             FindingSubject{}, SecretKeys{});
  Json j;
  j["schema"] = kStatusSchema;
  j["interface"] = nullptr;
  j["hub"] = nullptr;
  j["time"] = time;
  j["stale_seconds"] = nullptr;
  j["nodes"] = Json::array();
  j["findings"] = Json::array({std::move(finding)});
  j["counts"] = countsJson(StatusCounts{.errors = 1});
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tunrig
