#include "net/hubfile.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/keys.h"
#include "base/quote.h"
#include "base/text.h"
#include "net/hubpeer.h"
#include "net/siteroutes.h"

namespace tunrig {

namespace {

// One line of a text: its bytes without the line feed, and where the next line starts.
struct Line {
  std::string_view content;
  size_t start = 0;
  size_t next = 0;
};

// Calls `visit(number, line)` for every line, counted from 1, until it returns false. A last
// line without a line feed is a line; an empty text has none.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    size_t feed = text.find('\n', start);
    size_t end = feed == std::string_view::npos ? text.size() : feed;
    size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    if (!visit(number, Line{text.substr(start, end - start), start, next})) return;
    start = next;
  }
}

// What wg makes of a line: "#" starts a comment, blanks do not count.
std::string_view meaningfulPart(std::string_view line) {
  return trimBlanks(line.substr(0, line.find('#')));
}

// A line after the END marker that would join the block's last section: a key line before the
// text starts a section of its own.
std::optional<MarkerFault> findContinuation(std::string_view text, int endLine) {
  std::optional<MarkerFault> fault;
  forEachLine(text, [&](int number, const Line& line) {
    if (number <= endLine) return true;
    std::string_view part = meaningfulPart(line.content);
    if (part.empty()) return true;
    if (part.front() != '[') {
      fault = MarkerFault{number,
                          "this line after the END marker would belong to the block's last "
                          "section; put a section line such as [Peer] before it"};
    }
    return false;
  });
  return fault;
}

// "\r\n" when the first line ends in CRLF, else "\n".
std::string_view lineEnding(std::string_view text) {
  size_t feed = text.find('\n');
  return feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

// A node of the block with the texts its lines show: made once, for the block and the changes.
struct ShownNode {
  const Node* node;
  std::string name;     // as the messages show it
  std::string address;  // "10.8.0.5"
};

// Sorted by the address as a number; stable, so an already ordered list is left as it is.
std::vector<ShownNode> inAddressOrder(std::span<const Node* const> nodes) {
  std::vector<std::pair<std::uint32_t, const Node*>> keyed;
  keyed.reserve(nodes.size());
  for (const Node* node : nodes) keyed.emplace_back(ipv4Value(node->address->value), node);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ShownNode> ordered;
  ordered.reserve(keyed.size());
  for (const auto& [value, node] : keyed) {
    ordered.push_back({node, showValue(node->name), formatAddress(node->address->value)});
  }
  return ordered;
}

// "10.8.0.3" for a single item of prefix 32, the items otherwise, "(none)" for no item.
std::string shownAllowedIPs(const std::vector<IpNetwork>& items) {
  if (items.empty()) return "(none)";
  if (items.size() == 1 && items.front().prefix == 32) return formatAddress(items.front().addr);
  std::string text;
  for (const IpNetwork& item : items) {
    if (!text.empty()) text.append(", ");
    text.append(formatNetwork(item));
  }
  return text;
}

std::vector<BlockChange> peerChanges(const std::vector<ShownNode>& nodes,
                                     std::span<const BlockPeer> current) {
  // Of two peers with one key wg keeps the later; the earlier one goes.
  std::unordered_map<KeyBytes, size_t, KeyBytesHash> kept;
  for (size_t i = 0; i < current.size(); ++i) kept[current[i].publicKey] = i;
  std::unordered_set<KeyBytes, KeyBytesHash> wanted;
  for (const ShownNode& shown : nodes) wanted.insert(*shown.node->publicKey);

  std::vector<BlockChange> changes;
  for (size_t i = 0; i < current.size(); ++i) {
    const BlockPeer& peer = current[i];
    if (wanted.contains(peer.publicKey) && kept[peer.publicKey] == i) continue;
    std::string who = peer.name.empty() ? std::string() : peer.name + " ";
    std::string key = peer.isPrivateKey ? "(44 characters)" : shortKey(encodeKey(peer.publicKey));
    std::string why = peer.off.empty() ? std::string() : " (" + peer.off + ")";
    changes.push_back(
        {ChangeKind::Removed, who + shownAllowedIPs(peer.allowedIPs) + " " + key + why});
  }
  for (const ShownNode& shown : nodes) {
    auto it = kept.find(*shown.node->publicKey);
    if (it == kept.end()) {
      changes.push_back({ChangeKind::Added, shown.name + " " + shown.address});
      continue;
    }
    // The block's items: the node's /32, then its routes.
    std::vector<IpNetwork> written = {IpNetwork{shown.node->address->value, 32}};
    const std::vector<IpNetwork>& routes = shown.node->state.routes;
    written.insert(written.end(), routes.begin(), routes.end());
    if (current[it->second].allowedIPs != written) {
      changes.push_back(
          {ChangeKind::Changed, shown.name + ": AllowedIPs " + formatNetwork(written.front()) +
                                    (routes.empty() ? "" : ", " + routesText(routes))});
    }
    if (current[it->second].presharedKey != shown.node->presharedKey) {
      changes.push_back({ChangeKind::Changed, shown.name + ": PresharedKey"});
    }
  }
  return changes;
}

// The block's lines, from the nodes' texts; the key becomes text only here. It may hold
// preshared keys: a wiping buffer.
SecretText blockOf(const std::vector<ShownNode>& nodes, std::string_view eol,
                   const PresharedKeyTexts* psks) {
  SecretText block;
  auto addLine = [&](std::string_view line) { block.append(line).append(eol); };
  addLine(kBlockBeginMarker);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) addLine("");
    addLine("# node: " + nodes[i].name);
    const auto lines = hubPeerLines(encodeKey(*nodes[i].node->publicKey), nodes[i].address,
                                    routesText(nodes[i].node->state.routes));
    addLine(lines[0]);
    addLine(lines[1]);
    auto psk = psks != nullptr ? psks->find(*nodes[i].node->publicKey)
                               : PresharedKeyTexts::const_iterator();
    if (psks != nullptr && psk != psks->end()) {
      block.append("PresharedKey = ").append(psk->second.view()).append(eol);
    }
    addLine(lines[2]);
  }
  addLine(kBlockEndMarker);
  return block;
}

// True when the last line of `text`, which ends in a line feed, is empty.
bool endsInEmptyLine(std::string_view text) {
  text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text.empty() || text.ends_with('\n');
}

// The hub's text holds its private key: the new text is built in a wiping buffer of its final
// size, never grown.
SecretText appendBlock(std::string_view text, std::string_view block, std::string_view eol) {
  SecretText out(text.size() + 2 * eol.size() + block.size());
  out.append(text);
  if (!text.empty()) {
    if (!text.ends_with('\n')) out.append(eol);
    if (!endsInEmptyLine(out.view())) out.append(eol);
  }
  out.append(block);
  return out;
}

SecretText spliceBlock(std::string_view text, BlockLines lines, std::string_view block) {
  size_t from = text.size();
  size_t to = text.size();
  forEachLine(text, [&](int number, const Line& line) {
    if (number == lines.begin) from = line.start;
    if (number == lines.end) {
      to = line.next;
      return false;
    }
    return true;
  });
  SecretText out(text.size() - (to - from) + block.size());
  out.append(text.substr(0, from)).append(block).append(text.substr(to));
  return out;
}

}  // namespace

std::expected<std::optional<BlockLines>, MarkerFault> findManagedBlock(std::string_view text) {
  std::vector<int> begins;
  std::vector<int> ends;
  forEachLine(text, [&](int number, const Line& line) {
    std::string_view trimmed = trimBlanks(line.content);
    if (trimmed == kBlockBeginMarker) begins.push_back(number);
    if (trimmed == kBlockEndMarker) ends.push_back(number);
    return true;
  });
  if (begins.size() > 1) {
    return std::unexpected(
        MarkerFault{begins[1], "second BEGIN marker; the first is at " + lineRef(begins[0])});
  }
  if (ends.size() > 1) {
    return std::unexpected(
        MarkerFault{ends[1], "second END marker; the first is at " + lineRef(ends[0])});
  }
  if (begins.empty() && ends.empty()) return std::nullopt;
  if (ends.empty())
    return std::unexpected(MarkerFault{begins[0], "BEGIN marker without END marker"});
  if (begins.empty())
    return std::unexpected(MarkerFault{ends[0], "END marker without BEGIN marker"});
  if (ends[0] < begins[0]) {
    return std::unexpected(
        MarkerFault{ends[0], "END marker before the BEGIN marker at " + lineRef(begins[0])});
  }
  if (auto fault = findContinuation(text, ends[0])) return std::unexpected(std::move(*fault));
  return BlockLines{begins[0], ends[0]};
}

std::map<int, std::string> peerNamesInBlock(std::string_view text, BlockLines block) {
  constexpr std::string_view kNameLine = "# node:";
  std::map<int, std::string> names;
  std::optional<std::string> pending;  // the name of the last "# node:" line since a section
  forEachLine(text, [&](int number, const Line& line) {
    if (number >= block.end) return false;
    if (!block.holds(number)) return true;
    std::string_view trimmed = trimBlanks(line.content);
    if (trimmed.starts_with(kNameLine)) {
      pending = showValue(trimBlanks(trimmed.substr(kNameLine.size())));
      return true;
    }
    std::string_view part = meaningfulPart(line.content);
    if (part.starts_with('[')) {
      if (pending && !pending->empty() && equalsNoCase(part, "[Peer]")) names[number] = *pending;
      pending.reset();
    }
    return true;
  });
  return names;
}

namespace {

// "friendly_name = name" (any blanks around the "="): the name; else nothing.
std::optional<std::string_view> friendlyName(std::string_view comment) {
  constexpr std::string_view kKey = "friendly_name";
  if (!comment.starts_with(kKey)) return std::nullopt;
  std::string_view rest = trimBlanks(comment.substr(kKey.size()));
  if (!rest.starts_with('=')) return std::nullopt;
  return trimBlanks(rest.substr(1));
}

// The name a comment line gives the [Peer] right below it: its text without the "#"s and the
// words the scripts put before a name; empty for none.
std::string_view nameOfComment(std::string_view comment) {
  if (auto friendly = friendlyName(comment)) return *friendly;
  for (std::string_view word : {"node:", "Client ", "BEGIN_PEER "}) {
    if (comment.starts_with(word)) return trimBlanks(comment.substr(word.size()));
  }
  return comment;
}

}  // namespace

HubPeerNames hubPeerNames(std::string_view text) {
  HubPeerNames found;
  auto block = findManagedBlock(text);
  if (block && *block) {
    found.block = **block;
    found.names = peerNamesInBlock(text, **block);
  }
  // By the [Peer] line: a friendly_name in its section (with that comment's line), and the
  // comment right above it. A friendly_name right above a [Peer] is that peer's.
  std::map<int, std::pair<int, std::string_view>> friendly;
  std::map<int, std::string_view> above;
  int peer = 0;         // the [Peer] line of the section the line stands in; 0 for none
  int commentLine = 0;  // the line of the last comment, while it is the line before
  std::string_view comment;
  forEachLine(text, [&](int number, const Line& line) {
    std::string_view trimmed = trimBlanks(line.content);
    if (trimmed.starts_with('#')) {
      comment =
          trimBlanks(trimmed.substr(std::min(trimmed.find_first_not_of('#'), trimmed.size())));
      commentLine = number;
      auto name = friendlyName(comment);
      if (peer != 0 && name && !friendly.contains(peer)) friendly[peer] = {number, *name};
      return true;
    }
    std::string_view part = meaningfulPart(line.content);
    if (part.starts_with('[')) {
      if (commentLine == number - 1 && friendly.contains(peer) &&
          friendly[peer].first == commentLine) {
        friendly.erase(peer);
      }
      peer = equalsNoCase(part, "[Peer]") ? number : 0;
      if (peer != 0 && commentLine == number - 1) above[peer] = nameOfComment(comment);
    }
    commentLine = 0;
    return true;
  });
  for (const auto& [line, named] : friendly) above.insert_or_assign(line, named.second);
  for (const auto& [line, name] : above) {
    if (!name.empty() && !found.names.contains(line)) found.names[line] = showValue(name);
  }
  return found;
}

std::string changeText(const BlockChange& change, ChangeTense tense) {
  struct Verbs {
    std::string_view made;
    std::string_view planned;
  };
  // In the order of ChangeKind.
  static constexpr Verbs kVerbs[] = {
      {"added", "would add"},
      {"removed", "would remove"},
      {"changed", "would change"},
      {"rewrote", "would rewrite"},
  };
  const Verbs& verbs = kVerbs[static_cast<size_t>(change.kind)];
  return std::string(tense == ChangeTense::Made ? verbs.made : verbs.planned) + " " +
         change.subject;
}

HubRewrite rewriteHubTextLazily(std::string_view text, std::optional<BlockLines> block,
                                std::span<const Node* const> nodes,
                                const std::function<std::vector<BlockPeer>()>& current,
                                const PresharedKeyTexts* psks) {
  std::vector<ShownNode> ordered = inAddressOrder(nodes);
  std::string_view eol = lineEnding(text);
  SecretText newBlock = blockOf(ordered, eol, psks);
  HubRewrite result;
  result.text =
      block ? spliceBlock(text, *block, newBlock.view()) : appendBlock(text, newBlock.view(), eol);
  if (result.text.view() == text) return result;
  result.changes = peerChanges(ordered, current());
  if (result.changes.empty()) {
    result.changes.push_back({ChangeKind::Layout, "the block's layout"});
  }
  return result;
}

}  // namespace tunrig
