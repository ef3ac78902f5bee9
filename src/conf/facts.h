// What the checks of one file find out for the checks across files, and what they expect of
// the hub: values only, never a view into the file's text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/boxed.h"
#include "base/keys.h"
#include "base/netaddr.h"
#include "base/shortlist.h"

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
  // privateKeyFingerprint() of the PresharedKey wg uses (the last that was accepted), and its
  // line; boxed, as the endpoint.
  Boxed<Located<KeyBytes>> presharedKey{};
};

// What the checks across files need of one file. Values the rules refused are left out.
struct ConfFacts {
  // The public key of the PrivateKey that wg will use (the last one), and that PrivateKey's line.
  // The private key itself is never kept.
  std::optional<Located<KeyBytes>> publicKey;
  // privateKeyFingerprint() of that PrivateKey, for comparing it with a key file.
  KeyBytes privateKeyFingerprint{};
  // privateKeyFingerprint() of each PresharedKey that decodes, in line order.
  std::vector<KeyBytes> presharedKeyFingerprints;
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

}  // namespace tunrig
