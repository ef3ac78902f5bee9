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
#include <vector>

#include "base/error.h"
#include "base/findings.h"
#include "base/keys.h"
#include "base/netaddr.h"
#include "conf/wgrules.h"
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

struct NodeStatus {
  const Node* node;
  NodeState state;
  const LivePeer* peer;  // nothing when absent
};

// The hub file as its checks read it, with the names the drift findings use.
struct HubView {
  std::string path;   // as shown
  std::string iface;  // the interface's name
  // The line that loads the file into the interface; empty where the file must not be loaded
  // (others can change it): then no finding offers a command.
  std::string applyCommand;
  const ConfFacts* facts;  // nothing when the file could not be read
};

// A finding of the drift and the peer it concerns, by its public key: none for the interface's
// own settings.
struct DriftFinding {
  Finding finding;
  std::optional<KeyBytes> peer;
};

struct LiveReport {
  std::vector<NodeStatus> nodes;    // by address, nodes without one last
  std::vector<DriftFinding> drift;  // the hub file's by line, then the interface's own
  // Per node, in the table's order: one in the future, or off with its key on the interface.
  std::vector<Finding> clock;
};

// Joins the nodes (which must outlive the report; each with a public key) with the dump: a node
// whose peer's latest handshake is at most `staleSeconds` before `now` (and at most
// kFutureSeconds after it) is up. A node in the future has the error "latest handshake is N s in
// the future: the hub's clock or wg is wrong" at its file. An off node is disabled or expired;
// with its key on the interface, "n2 is disabled but its key is on wg0: it can still connect;
// run tunrig orvo-sync --apply" at its file. Every key the drift shows goes through `secrets`.
LiveReport joinLive(const LiveDump& dump, std::span<const Node> nodes, const HubView& hub,
                    std::int64_t now, std::int64_t staleSeconds,
                    const SecretKeys& secrets = SecretKeys{});

// "12 s", "7 min", "3 h", "2 d": whole units, the largest that fits.
std::string ageText(std::int64_t seconds);
// "0 B", "1023 B", "1.2 KiB", "88 KiB", "3.4 MiB", "12 GiB": one decimal below 10 of a unit.
std::string sizeText(std::uint64_t bytes);

}  // namespace tunrig
