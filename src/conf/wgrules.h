// The checks of one WireGuard configuration file, read the way wg-quick and wg read it: every
// value the real tools refuse, and what they take but breaks a node of this network. The
// findings go to a LineSink; what the checks across files need is returned as facts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/boxed.h"
#include "base/findings.h"
#include "base/hubsettings.h"
#include "base/keys.h"
#include "base/netaddr.h"
#include "base/shortlist.h"
#include "conf/services.h"

namespace tunrig {

template <typename T>
struct Located {
  T value;
  int line = 0;  // from 1
};

struct Endpoint {
  std::string host;  // as written, without the brackets of an IPv6 address
  std::string port;  // as written
};

struct PeerFacts {
  int line = 0;  // its [Peer] line
  std::optional<Located<KeyBytes>> publicKey;
  // Every accepted AllowedIPs item, in order, each with its line. Nearly always one: kept in
  // place, without a block of its own.
  ShortList<Located<IpNetwork>> allowedIPs;
  // Few of a hub's peers have one: boxed, a peer without costs a pointer, not two strings.
  Boxed<Located<Endpoint>> endpoint;
};

// What the checks across files need of one file. Values the rules refused are left out.
struct ConfFacts {
  // The public key of the PrivateKey that wg will use (the last one), and that PrivateKey's line.
  // The private key itself is never kept.
  std::optional<Located<KeyBytes>> publicKey;
  // privateKeyFingerprint() of that PrivateKey, for comparing it with a key file.
  KeyBytes privateKeyFingerprint{};
  bool holdsPrivateKey = false;  // any PrivateKey or PresharedKey line, accepted or not
  // Every accepted Address item, each with its line.
  std::vector<Located<IpNetwork>> addresses;
  // The one Address item in the node network, when there is exactly one and it is a usable
  // node (or, for the hub, hub) address.
  std::optional<Located<IpAddress>> meshAddress;
  int firstAddressLine = 0;                // 0 when there is no Address line
  std::optional<Located<int>> listenPort;  // the port wg uses (a name read as its number)
  std::optional<int> saveConfigLine;       // a SaveConfig = true line
  // In file order; a [Peer] with the file's own public key, which wg drops, is left out.
  std::vector<PeerFacts> peers;
};

// What a node's [Peer] for the hub must say. Without a hub file: the settings built in. With
// one: its public key, address and ListenPort.
struct HubExpectation {
  KeyBytes publicKey{};
  IpAddress address;      // the hub's address in the node network
  IpNetwork network;      // the node network
  std::string host;       // the Endpoint host; empty with a hub file (not checked then)
  int port = 51820;       // the Endpoint port; 0 when unknown (not checked then)
  bool fromFile = false;  // a wrong Endpoint port is then an error, not a warning
  // False when the hub file gave no usable PrivateKey or address: the checks that need the
  // value are left out (the hub file's own findings say why).
  bool hasPublicKey = true;
  bool hasAddress = true;
};

// The expectation from the settings built into the program (tests hand in their own).
HubExpectation builtInHub(const HubSettings& settings = {});

// The expectation from the hub's own file, as checkHubConf found it.
HubExpectation hubExpectationFrom(const ConfFacts& hubFacts, const IpNetwork& network);

// Told by the checks of a file, as they read on, that they are done for good with a stretch of
// the text: nothing they keep looks into it. The holder of a large mapped file can then give its
// pages back while the checks go on, so the file and the facts of all its lines are never in
// memory at once.
class ReadBehind {
 public:
  virtual ~ReadBehind() = default;
  // [from, to): byte offsets into the text; each call's `to` is past the last one's.
  virtual void doneWith(size_t from, size_t to) = 0;
};

// Checks a node's file. `text` is the whole file as read. A port given by name is a warning
// when `services` knows it, and an error otherwise (wg refuses a name its C library does not
// know); without `services` every name is an error. Findings go to `sink` in line order,
// those about the file as a whole (line 0) first. `behind`, when given, is told the stretches
// of `text` read for good.
ConfFacts checkNodeConf(std::string_view text, const HubExpectation& hub, LineSink& sink,
                        const UdpServices* services = nullptr, ReadBehind* behind = nullptr);

// The meshAddress checkNodeConf gives a node's file, read from its Address lines alone: the
// other lines cannot change it, and no key is derived.
std::optional<Located<IpAddress>> nodeAddressOf(std::string_view text, const HubExpectation& hub);

// Checks the hub's own file: the same refusals as for a node, and what a hub needs (ListenPort,
// an Address that holds the node network; two peers with one key or overlapping AllowedIPs);
// PostUp/PostDown lines are not judged. The facts give the expectation for the nodes.
ConfFacts checkHubConf(std::string_view text, const IpNetwork& network, LineSink& sink,
                       const UdpServices* services = nullptr, ReadBehind* behind = nullptr);

}  // namespace tunrig
