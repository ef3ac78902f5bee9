#include "conf/wgpeers.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "base/text.h"

namespace tunrig {

namespace {

// A peer's key with its first bytes as a number, so that sorting rarely reads the key itself.
struct KeyRef {
  std::uint64_t head;
  std::uint32_t peer;
};

// The peers that have a key and are not ignored, sorted by key and then in file order.
std::vector<KeyRef> peersByKey(const CheckState& state) {
  const std::vector<PeerFacts>& peers = state.facts.peers;
  std::vector<KeyRef> refs;
  for (size_t i = 0; i < peers.size(); ++i) {
    if (!peers[i].publicKey || state.peerMarks[i].dropped) continue;
    std::uint64_t head;
    std::memcpy(&head, peers[i].publicKey->value.data(), sizeof head);
    refs.push_back({head, static_cast<std::uint32_t>(i)});
  }
  std::sort(refs.begin(), refs.end(), [&](const KeyRef& a, const KeyRef& b) {
    if (a.head != b.head) return a.head < b.head;
    const int order = std::memcmp(peers[a.peer].publicKey->value.data(),
                                  peers[b.peer].publicKey->value.data(), sizeof(KeyBytes));
    return order != 0 ? order < 0 : a.peer < b.peer;
  });
  return refs;
}

void markOwnKey(CheckState& state) {
  if (!state.facts.publicKey) return;
  for (size_t i = 0; i < state.facts.peers.size(); ++i) {
    const std::optional<Located<KeyBytes>>& key = state.facts.peers[i].publicKey;
    if (!key || key->value != state.facts.publicKey->value) continue;
    state.out.warning(FindingKind::OwnPublicKey, key->line,
                      "PublicKey is this file's own public key: wg ignores this [Peer]");
    state.peerMarks[i].dropped = true;
  }
}

// One AllowedIPs item of a [Peer], for the overlap sweep.
struct Span {
  IpNetwork net;  // host bits cleared
  int line;
  std::uint32_t owner;  // the [Peer] wg makes of it: peers with one key are one
  std::uint32_t peer;
  std::uint32_t item;
};

const IpNetwork& asWritten(const CheckState& state, const Span& span) {
  return state.facts.peers[span.peer].allowedIPs[span.item].value;
}

std::vector<Span> spansOf(const CheckState& state, const std::vector<std::uint32_t>& owners) {
  std::vector<Span> spans;
  const std::vector<PeerFacts>& peers = state.facts.peers;
  // Counted first: a million peers' spans, grown by doubling, would briefly be held twice.
  size_t items = 0;
  for (const PeerFacts& peer : peers) items += peer.allowedIPs.size();
  spans.reserve(items);
  for (std::uint32_t i = 0; i < peers.size(); ++i) {
    if (state.peerMarks[i].dropped) continue;
    const ShortList<Located<IpNetwork>>& items = peers[i].allowedIPs;
    for (std::uint32_t k = 0; k < items.size(); ++k) {
      spans.push_back({networkOf(items[k].value), items[k].line, owners[i], i, k});
    }
  }
  // Networks are nested or apart, never partly overlapping: in address order with the wider
  // first, each one's nearest enclosing network is the top of a stack of open ones.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return std::tie(a.net.addr.v6, a.net.addr.bytes, a.net.prefix, a.line) <
           std::tie(b.net.addr.v6, b.net.addr.bytes, b.net.prefix, b.line);
  });
  return spans;
}

// Items [from, to) are one network, in line order.
void reportSameNetwork(CheckState& state, const std::vector<Span>& spans, size_t from, size_t to) {
  for (size_t k = from + 1; k < to; ++k) {
    if (spans[k].owner == spans[k - 1].owner) continue;
    state.out.error(
        FindingKind::AllowedIPsShared, spans[k].line,
        fillIn("AllowedIPs {} also on {}, in another [Peer]: wg routes it only to the "
               "last [Peer] that lists it",
               {formatNetwork(asWritten(state, spans[k])), lineRef(spans[k - 1].line)}));
  }
}

void reportNested(CheckState& state, const Span& outer, const Span& inner) {
  const bool innerLater = inner.line > outer.line;
  const Span& later = innerLater ? inner : outer;
  const Span& earlier = innerLater ? outer : inner;
  const char* text = innerLater ? "AllowedIPs {} overlaps {} on {}, in another [Peer]: wg routes "
                                  "{} to this [Peer]"
                                : "AllowedIPs {} overlaps {} on {}, in another [Peer]: wg routes "
                                  "{} to that [Peer]";
  state.out.error(FindingKind::AllowedIPsShared, later.line,
                  fillIn(text, {formatNetwork(asWritten(state, later)),
                                formatNetwork(asWritten(state, earlier)), lineRef(earlier.line),
                                formatNetwork(inner.net)}));
}

}  // namespace

std::vector<std::uint32_t> checkPeerKeys(CheckState& state) {
  markOwnKey(state);
  std::vector<std::uint32_t> owners(state.facts.peers.size());
  for (std::uint32_t i = 0; i < owners.size(); ++i) owners[i] = i;
  const std::vector<KeyRef> refs = peersByKey(state);
  const std::vector<PeerFacts>& peers = state.facts.peers;
  size_t first = 0;  // the first of the current run of one key
  for (size_t k = 1; k < refs.size(); ++k) {
    const KeyBytes& key = peers[refs[k].peer].publicKey->value;
    if (key != peers[refs[first].peer].publicKey->value) {
      first = k;
      continue;
    }
    const PeerFacts& firstPeer = peers[refs[first].peer];
    owners[refs[k].peer] = refs[first].peer;
    state.out.error(FindingKind::PublicKeyTwice, peers[refs[k].peer].publicKey->line,
                    fillIn("PublicKey also on {}: wg makes the two [Peer] one, with this one's "
                           "AllowedIPs",
                           {lineRef(firstPeer.publicKey->line)}));
  }
  return owners;
}

void checkPeerRoutes(CheckState& state, const std::vector<std::uint32_t>& owners) {
  const std::vector<Span> spans = spansOf(state, owners);
  std::vector<const Span*> open;  // for each open network, the item wg routes it to
  size_t i = 0;
  while (i < spans.size()) {
    size_t end = i + 1;
    while (end < spans.size() && spans[end].net == spans[i].net) ++end;
    reportSameNetwork(state, spans, i, end);
    const Span& routed = spans[end - 1];  // the last one listed takes the route
    while (!open.empty() && !contains(open.back()->net, routed.net.addr)) open.pop_back();
    if (!open.empty() && open.back()->owner != routed.owner)
      reportNested(state, *open.back(), routed);
    open.push_back(&routed);
    i = end;
  }
}

void dropIgnoredPeers(CheckState& state) {
  std::vector<PeerFacts>& peers = state.facts.peers;
  size_t kept = 0;
  for (size_t i = 0; i < peers.size(); ++i) {
    if (state.peerMarks[i].dropped) continue;
    if (kept != i) {
      peers[kept] = std::move(peers[i]);
      state.peerMarks[kept] = state.peerMarks[i];
    }
    ++kept;
  }
  peers.resize(kept);
  state.peerMarks.resize(kept);
}

}  // namespace tunrig
