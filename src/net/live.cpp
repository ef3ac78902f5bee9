/*
 * Turns the text of a WireGuard interface dump into peers, compares them with the hub's file, and
 * words the states, ages and sizes shown for them. parseDump cuts the text into lines and hands
 * the first to interfaceLine and the later ones to peerLine; one line that does not parse fails
 * the whole dump. liveDrift indexes the parsed peers by public key and has a DriftCheck collect
 * the findings, first from the file's side, then from the interface's. The index and the check
 * point into the dump, which must stay unchanged meanwhile. Secret keys leave the parser as
 * fingerprints.
 */
#include "net/live.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <tuple>
#include <unordered_map>

#include "base/quote.h"

namespace tunrig {

namespace {

// Stands for an unset field when read from the dump, and for an empty list when joinedNetworks
// writes one.
constexpr std::string_view kNone = "(none)";

// The tab-separated fields of one line, exactly `N` of them, as views into it.
template <size_t N>
std::optional<std::array<std::string_view, N>> splitFields(std::string_view line) {
  std::array<std::string_view, N> fields;
  for (size_t i = 0; i < N; ++i) {
    size_t tab = line.find('\t');
    // A tab must follow each field but the last, and none may follow the last. For N = 4 that
    // means exactly three tabs: "a\tb" fails at i = 1, and a fifth field fails at i = 3.
    if ((tab == std::string_view::npos) != (i == N - 1)) return std::nullopt;
    fields[i] = line.substr(0, tab);
    line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
  }
  return fields;
}

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;  // no sign
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "51820x" is refused; a number too large for the type comes
  // back as an error in `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A secret key of the dump, known again by its fingerprint; the key itself is wiped.
std::optional<KeyBytes> keepFingerprint(std::string_view text, std::vector<KeyBytes>& out) {
  // "(none)" and text that is no key both give nothing and add nothing to `out`.
  if (text == kNone) return std::nullopt;
  std::optional<KeyBytes> key = decodeKey(text);
  if (!key) return std::nullopt;
  out.push_back(privateKeyFingerprint(*key));
  sodium_memzero(key->data(), key->size());
  return out.back();
}

// The fourth field must be there for the line to parse, but its content is not read.
std::optional<LiveInterface> interfaceLine(std::string_view line, std::vector<KeyBytes>& secrets) {
  auto f = splitFields<4>(line);
  if (!f) return std::nullopt;
  LiveInterface iface;
  // The result is dropped on purpose: the private key's fingerprint is needed only in `secrets`,
  // not in the interface.
  keepFingerprint((*f)[0], secrets);
  // "(none)" leaves the public key empty and is valid; any other text must decode, or the line
  // fails.
  if ((*f)[1] != kNone) {
    iface.publicKey = decodeKey((*f)[1]);
    if (!iface.publicKey) return std::nullopt;
  }
  auto port = decimal<int>((*f)[2]);
  if (!port || *port > 65535) return std::nullopt;
  iface.listenPort = *port;
  return iface;
}

// An empty list is a valid answer for "(none)"; nothing means that an item did not parse.
std::optional<std::vector<IpNetwork>> allowedList(std::string_view text) {
  std::vector<IpNetwork> list;
  if (text == kNone) return list;
  while (true) {
    size_t comma = text.find(',');
    auto net = parseNetwork(text.substr(0, comma));
    if (!net) return std::nullopt;
    list.push_back(*net);
    if (comma == std::string_view::npos) return list;
    text.remove_prefix(comma + 1);
  }
}

std::optional<LivePeer> peerLine(std::string_view line, std::vector<KeyBytes>& secrets) {
  auto f = splitFields<8>(line);
  if (!f) return std::nullopt;
  auto key = decodeKey((*f)[0]);
  std::optional<KeyBytes> psk = keepFingerprint((*f)[1], secrets);
  auto allowed = allowedList((*f)[3]);
  auto handshake = decimal<std::int64_t>((*f)[4]);
  auto rx = decimal<std::uint64_t>((*f)[5]);
  auto tx = decimal<std::uint64_t>((*f)[6]);
  // `psk` is not part of this test, because nothing is its normal value for a peer without a
  // preshared key. The eighth field is not read either, though splitFields requires it.
  if (!key || !allowed || !handshake || !rx || !tx) return std::nullopt;
  // The values follow the order in which LivePeer declares its members. The two byte counts have
  // one type, so swapping those members there would swap the counts here without a compile error.
  LivePeer peer{*key,
                std::string((*f)[2] == kNone ? std::string_view() : (*f)[2]),
                std::move(*allowed),
                *handshake,
                *rx,
                *tx,
                psk};
  return peer;
}

// Takes the line's number and not its text, so that no key from the dump can get into a message.
Error dumpError(int line, std::string_view what) {
  return Error{"line " + std::to_string(line) + " of the dump is not " + std::string(what)};
}

}  // namespace

Result<LiveDump> parseDump(std::string_view text) {
  LiveDump dump;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final line feed leaves the text empty and ends the loop, so it makes no extra line. An
    // empty line between others is still handed on as a peer and fails.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (number == 1) {
      auto iface = interfaceLine(line, dump.secretFingerprints);
      if (!iface) return std::unexpected(dumpError(number, "an interface"));
      dump.iface = *iface;
      continue;
    }
    auto peer = peerLine(line, dump.secretFingerprints);
    if (!peer) return std::unexpected(dumpError(number, "a peer"));
    dump.peers.push_back(std::move(*peer));
  }
  // The counter stays 0 only for empty text; a dump with just the interface line is valid and has
  // no peers.
  if (number == 0) return std::unexpected(dumpError(1, "an interface: the dump is empty"));
  return dump;
}

std::string joinedNetworks(std::span<const IpNetwork> items) {
  std::string text;
  for (const IpNetwork& item : items) {
    if (!text.empty()) text.append(", ");
    text.append(formatNetwork(item));
  }
  return text.empty() ? std::string(kNone) : text;
}

namespace {

using PeerIndex = std::unordered_map<KeyBytes, const LivePeer*, KeyBytesHash>;

// The findings where the running interface is not what the hub file says.
class DriftCheck {
 public:
  // The arguments are kept by reference and `hub.facts` is dereferenced here, so all of them must
  // outlive the check.
  DriftCheck(const LiveDump& dump, const PeerIndex& live, const HubView& hub,
             const SecretKeys& secrets, const std::unordered_set<KeyBytes, KeyBytesHash>& leaveOut)
      : dump_(dump),
        live_(live),
        hub_(hub),
        facts_(*hub.facts),
        secrets_(secrets),
        leaveOut_(leaveOut) {}
  std::vector<DriftFinding> run();

 private:
  // For findings that stand at a line of the hub file; `peer` stays empty for the interface's own
  // settings.
  void atHub(FindingKind kind, int line, std::string text,
             std::optional<KeyBytes> peer = std::nullopt) {
    found_.push_back({{Severity::Error, kind, hub_.path, line, std::move(text)}, peer});
  }
  // Begins with its own separator, so callers append it directly and the sentence still ends well
  // when there is no command.
  std::string remedy(std::string_view what) const {
    if (hub_.applyCommand.empty()) return "";
    return "; `" + hub_.applyCommand + "` " + std::string(what);
  }
  // A key in the parentheses of a finding: "(AbCdEfGh…)", or "(44 characters)".
  std::string inParens(const KeyBytes& key) const {
    std::string shown = secrets_.brief(key);
    return shown.starts_with('(') ? shown : "(" + shown + ")";
  }
  void interfaceSettings();
  void hubPeer(const PeerFacts& peer);
  void interfacePeers(const std::unordered_map<KeyBytes, const PeerFacts*, KeyBytesHash>& kept);

  const LiveDump& dump_;
  // Its pointers lead into `dump_.peers`.
  const PeerIndex& live_;
  const HubView& hub_;
  const ConfFacts& facts_;
  const SecretKeys& secrets_;
  const std::unordered_set<KeyBytes, KeyBytesHash>& leaveOut_;
  std::vector<DriftFinding> found_;
};

std::vector<DriftFinding> DriftCheck::run() {
  interfaceSettings();
  // Of two peers with one key wg keeps the later; the earlier is the hub file's own finding.
  std::unordered_map<KeyBytes, const PeerFacts*, KeyBytesHash> kept;
  for (const PeerFacts& peer : facts_.peers) {
    if (peer.publicKey) kept[peer.publicKey->value] = &peer;
  }
  for (const PeerFacts& peer : facts_.peers) {
    if (peer.publicKey && kept[peer.publicKey->value] == &peer) hubPeer(peer);
  }
  // Stable, so findings at one line keep the order in which they were made.
  std::stable_sort(found_.begin(), found_.end(), [](const DriftFinding& a, const DriftFinding& b) {
    return a.finding.line < b.finding.line;
  });
  interfacePeers(kept);
  // The move empties the member, so a DriftCheck is good for one run.
  return std::move(found_);
}

void DriftCheck::interfaceSettings() {
  // A file without a ListenPort makes no claim about the port, so nothing is compared.
  if (facts_.listenPort && facts_.listenPort->value != dump_.iface.listenPort) {
    atHub(FindingKind::ListenPortDrift, facts_.listenPort->line,
          "ListenPort " + std::to_string(facts_.listenPort->value) + ", but " + hub_.iface +
              " listens on " + std::to_string(dump_.iface.listenPort) +
              remedy("gives " + hub_.iface + " the file's ListenPort"));
  }
  // An interface without a key compares unequal to any key and is reported too; `running` then
  // says that it has none.
  if (facts_.publicKey && dump_.iface.publicKey != facts_.publicKey->value) {
    std::string running = dump_.iface.publicKey
                              ? hub_.iface + "'s is " + secrets_.brief(*dump_.iface.publicKey)
                              : hub_.iface + " has none";
    atHub(FindingKind::PublicKeyDrift, facts_.publicKey->line,
          "the public key of this PrivateKey is " + secrets_.brief(facts_.publicKey->value) +
              ", but " + running + remedy("gives " + hub_.iface + " the file's key"));
  }
}

void DriftCheck::hubPeer(const PeerFacts& peer) {
  std::vector<IpNetwork> written;
  for (const auto& item : peer.allowedIPs) written.push_back(item.value);
  auto it = live_.find(peer.publicKey->value);
  if (it == live_.end()) {
    atHub(FindingKind::PeerNotOnInterface, peer.line,
          "peer " + joinedNetworks(written) + " " + inParens(peer.publicKey->value) +
              " is not on " + hub_.iface + ": it comes at the next restart" +
              remedy("loads it now"),
          peer.publicKey->value);
    // There is no running peer to compare AllowedIPs with, so one finding is enough.
    return;
  }
  const LivePeer& running = *it->second;
  // The lists are compared through routedSet, while the message shows both as they were listed.
  if (routedSet(written) == routedSet(running.allowedIPs)) return;
  atHub(FindingKind::AllowedIPsDrift, peer.line,
        "peer " + secrets_.brief(peer.publicKey->value) + " has AllowedIPs " +
            joinedNetworks(written) + " here and " + joinedNetworks(running.allowedIPs) + " on " +
            hub_.iface + remedy("gives " + hub_.iface + " the file's AllowedIPs"),
        peer.publicKey->value);
}

void DriftCheck::interfacePeers(
    const std::unordered_map<KeyBytes, const PeerFacts*, KeyBytesHash>& kept) {
  for (const LivePeer& peer : dump_.peers) {
    if (kept.contains(peer.publicKey) || leaveOut_.contains(peer.publicKey)) continue;
    found_.push_back({{Severity::Error, FindingKind::PeerNotInFile, "", 0,
                       hub_.iface + ": peer " + joinedNetworks(peer.allowedIPs) + " " +
                           inParens(peer.publicKey) + " is on the interface but not in " +
                           hub_.path + ": it goes at the next restart" + remedy("removes it now")},
                      peer.publicKey});
  }
}

}  // namespace

// The order of the tests matters: 0 means no handshake and would otherwise look like a very old
// one. With `now` 1000 and 150 stale seconds, 1061 is Future, 1060 and 850 are Up, 849 is Down.
// Disabled and Expired do not come from here.
NodeState stateOf(const LivePeer* peer, std::int64_t now, std::int64_t staleSeconds) {
  if (peer == nullptr) return NodeState::Absent;
  if (peer->latestHandshake == 0) return NodeState::Never;
  if (peer->latestHandshake - now > kFutureSeconds) return NodeState::Future;
  return now - peer->latestHandshake <= staleSeconds ? NodeState::Up : NodeState::Down;
}

std::vector<DriftFinding> liveDrift(const LiveDump& dump, const HubView& hub,
                                    const SecretKeys& secrets,
                                    const std::unordered_set<KeyBytes, KeyBytesHash>& leaveOut) {
  PeerIndex live;
  // emplace keeps the first of two peers with one key. The stored addresses stay valid because the
  // dump is const and outlives the check.
  for (const LivePeer& peer : dump.peers) live.emplace(peer.publicKey, &peer);
  return DriftCheck(dump, live, hub, secrets, leaveOut).run();
}

std::string_view stateName(NodeState state) {
  // No default case, so a compiler that checks switches can point out a state added to the enum
  // but not here.
  switch (state) {
    case NodeState::Up:
      return "up";
    case NodeState::Down:
      return "down";
    case NodeState::Never:
      return "never";
    case NodeState::Future:
      return "future";
    case NodeState::Disabled:
      return "disabled";
    case NodeState::Expired:
      return "expired";
    case NodeState::Absent:
      break;
  }
  return "absent";
}

std::string ageText(std::int64_t seconds) {
  struct Unit {
    std::int64_t seconds;
    const char* name;
  };
  constexpr Unit kUnits[] = {{86400, "d"}, {3600, "h"}, {60, "min"}};
  // A handshake slightly ahead of the clock has a negative age and is shown as "0 s".
  if (seconds < 0) seconds = 0;
  if (seconds < kAgeInSeconds) return std::to_string(seconds) + " s";
  // Largest unit first, and the division drops the rest: 3599 s is "59 min", 7199 s is "1 h".
  for (const Unit& u : kUnits) {
    if (seconds >= u.seconds) return std::to_string(seconds / u.seconds) + " " + u.name;
  }
  return std::to_string(seconds) + " s";
}

std::optional<Finding> staleWarning(std::int64_t staleSeconds) {
  // The limit itself passes: 150 gives no warning, 149 does.
  if (staleSeconds >= kLeastLiveStale) return std::nullopt;
  return Finding{Severity::Warning, FindingKind::StaleUnderRekey, "", 0,
                 "--stale " + std::to_string(staleSeconds) + " is under " +
                     std::to_string(kLeastLiveStale) +
                     " s: live nodes will show as down; wireguard-go's initiator rekeys 120 s "
                     "after a handshake, and a node with PersistentKeepalive = 25 may send its "
                     "next packet up to 25 s later, so a live node's last handshake can be about "
                     "145 s old"};
}

std::string absentHint(const HubView& hub) {
  return "not on " + hub.iface + (hub.applyCommand.empty() ? "" : ": run tunrig orvo-sync --apply");
}

std::string sizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB"};
  // In tenths of the unit, rounded; a value that rounds up to 1024 of a unit is 1.0 of the next.
  size_t unit = 0;
  double value = static_cast<double>(bytes) / 1024;
  // From 1023.5 on, "%.0f" could print 1024, so the value moves up a unit: 1048064 bytes are
  // 1023.5 KiB and become "1.0 MiB". GiB is the last unit, so larger sizes stay in it, such as
  // "2048 GiB".
  while (unit + 1 < std::size(kUnits) && value >= 1023.5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // The limit is 9.95 and not 10, because "%.1f" would turn 9.96 into "10.0". So 10188 bytes give
  // "9.9 KiB" and 10189 give "10 KiB".
  if (value < 9.95) {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  }
  return text;
}

}  // namespace tunrig
