// The checks of one WireGuard configuration file, read the way wg-quick and wg read it: every
// value the real tools refuse, and what they take but breaks a node of this network. The
// findings go to a LineSink; what the checks across files need is returned as facts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/findings.h"
#include "base/hubsettings.h"
#include "base/netaddr.h"
#include "conf/facts.h"
#include "conf/services.h"

namespace tunrig {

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
