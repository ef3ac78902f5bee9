// The running network beside the one on disk: `wg show <iface> dump` read into peers, joined by
// public key with the node files and the hub's own file, each node's state from its latest
// handshake, and the drift between the running interface and the hub file. Pure: text and
// facts in, values out; the clock is handed in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/findings.h"
#include "base/keys.h"
#include "base/netaddr.h"
#include "conf/wgrules.h"
#include "net/hubfile.h"
#include "net/node.h"

namespace tunrig {

// The interface's line of the dump; its private key is neither kept nor copied.
struct LiveInterface {
  std::optional<KeyBytes> publicKey;  // nothing for "(none)"
  int listenPort = 0;
};

struct LivePeer {
  KeyBytes publicKey{};
  std::string endpoint;               // as wg prints it ("[fd00::1]:51820"); empty for none
  std::vector<IpNetwork> allowedIPs;  // in the dump's order
  std::int64_t latestHandshake = 0;   // Unix seconds; 0: none since the interface came up
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  // privateKeyFingerprint() of its preshared key; nothing for "(none)".
  std::optional<KeyBytes> presharedKey{};
};

struct LiveDump {
  LiveInterface iface;
  std::vector<LivePeer> peers;  // in the dump's order
  // privateKeyFingerprint() of the interface's private key and of each peer's preshared key.
  std::vector<KeyBytes> secretFingerprints;
};

// The dump as wg prints it: the interface line (private key, public key, listen port, fwmark),
// then one line a peer (public key, preshared key, endpoint, allowed IPs, latest handshake,
// received and sent bytes, keepalive), fields split by tabs, "(none)" and "off" for what is not
// set. The private key of the interface and the preshared keys are kept as fingerprints only.
// Error, never showing the line (it may hold a key): "line N of the dump is not ...".
Result<LiveDump> parseDump(std::string_view text);

// A finding of status, in audit's form. Future: the latest handshake is more than
// kFutureSeconds ahead of the clock, which is no proof of life.
// Disabled and Expired: the node's state lines take it off the hub, whatever the interface says.
enum class NodeState { Up, Down, Never, Absent, Future, Disabled, Expired };
// "up", "down", "never", "absent", "future", "disabled", "expired"
std::string_view stateName(NodeState state);

// How far ahead of the clock a handshake may be and still count: two clocks a little apart.
inline constexpr std::int64_t kFutureSeconds = 60;

// The hub file as its checks read it, with the names the drift findings use.
struct HubView {
  std::string path;   // as shown
  std::string iface;  // the interface's name
  // The line that loads the file into the interface; empty where the file must not be loaded
  // (others can change it): then no finding offers a command.
  std::string applyCommand;
  const ConfFacts* facts;  // nothing when the file could not be read
  // The block and the names the file gives its peers; nothing: no names, no block.
  const HubPeerNames* names = nullptr;
};

// A finding of the drift and the peer it concerns, by its public key: none for the interface's
// own settings.
struct DriftFinding {
  Finding finding;
  std::optional<KeyBytes> peer;
};

// The findings where the running interface is not what the hub file says (`hub.facts`, which
// must be there), the file's by line, then the interface's own: its ListenPort or public key
// that is not the file's; a peer of the file not on the interface, or with other AllowedIPs;
// a peer on the interface that the file lacks (but those whose keys `leaveOut` holds). Each
// names what `hub.applyCommand` does about it. Every key shown goes through `secrets`.
std::vector<DriftFinding> liveDrift(
    const LiveDump& dump, const HubView& hub, const SecretKeys& secrets,
    const std::unordered_set<KeyBytes, KeyBytesHash>& leaveOut = {});

// A node's state from its peer's latest handshake: absent without a peer, never without a
// handshake, future more than kFutureSeconds ahead of `now`, up when at most `staleSeconds` old.
NodeState stateOf(const LivePeer* peer, std::int64_t now, std::int64_t staleSeconds);

// The networks as a finding lists them: "10.8.0.2/32, 10.9.0.0/24", or "(none)".
std::string joinedNetworks(std::span<const IpNetwork> items);

// Ages below this are shown to the second: a handshake 143 s old is not "2 min" old.
inline constexpr std::int64_t kAgeInSeconds = 600;

// "12 s", "143 s", "599 s", then whole units, the largest that fits: "10 min", "3 h", "2 d".
std::string ageText(std::int64_t seconds);

// The least --stale that shows a live node as up: a node's last handshake can be that old.
inline constexpr std::int64_t kLeastLiveStale = 150;

// For --stale under kLeastLiveStale, the warning (at no file) that live nodes will show as down,
// and why; else nothing.
std::optional<Finding> staleWarning(std::int64_t staleSeconds);

// The hint of an absent node's row: "not on wg0: run tunrig orvo-sync --apply", without the
// command where the hub file must not be loaded.
std::string absentHint(const HubView& hub);
// "0 B", "1023 B", "1.2 KiB", "88 KiB", "3.4 MiB", "12 GiB": one decimal below 10 of a unit.
std::string sizeText(std::uint64_t bytes);

}  // namespace tunrig
