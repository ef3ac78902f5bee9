// A node of the network as net/ carries it, from the walk over its files to the writers: values,
// never text. A line's text is made where the line is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/keys.h"
#include "base/netaddr.h"
#include "conf/wgrules.h"
#include "net/nodestate.h"

namespace tunrig {

struct Node {
  std::string name;  // the host of its file's name, as is: "n5" of "n5_wg0.conf"
  std::string path;  // its file, as shown
  // The public key of the private key wg uses; nothing when the file gives no usable one.
  std::optional<KeyBytes> publicKey;
  // privateKeyFingerprint() of that private key: the key known again without keeping it.
  KeyBytes keyFingerprint{};
  // Its one address in the node network, at the line of its file that gives it.
  std::optional<Located<IpAddress>> address;
  // Its file, the path itself, where that is not `path`; empty when it is (nearly always).
  std::string file;
  // Its state lines; with a line that cannot be read (an error of its own), it is never synced.
  StateLines state{};
  bool stateUnreadable = false;
  // What the state makes of it at the run's time: "disabled", "expired 2027-02-01", or empty for
  // a node that is on. An off node keeps its address, but is left out of the hub.
  std::string off{};
  // privateKeyFingerprint() of the preshared key of its [Peer] for the hub; nothing without one.
  std::optional<KeyBytes> presharedKey{};
  // privateKeyFingerprint() of the key its <host>_psk.key holds, when one was read.
  std::optional<KeyBytes> pskFileKey{};
  // The same of the other secret keys its files hold: the PresharedKey lines of its other
  // [Peer]s and its private key file's key (when that is not the file's own). Nearly always
  // empty.
  std::vector<KeyBytes> otherSecrets{};
};

}  // namespace tunrig
