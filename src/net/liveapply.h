// The running interface brought in step with the hub's file: wg run as status runs it (a fixed
// path, no shell, an empty environment, a time limit), `wg show <iface> dump` read before and
// after `wg syncconf <iface> /dev/stdin`, whose input is the file as `wg-quick strip` gives it,
// through a pipe (the private key is on no command line, in no environment and in no file).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/findings.h"
#include "net/live.h"

namespace tunrig {

// The running interface, read with `wg show <iface> dump`. Errors, each starting with the
// interface: "cannot run wg show: none of ... exists", "wg show failed: <the first line of wg's
// error text, at most 200 characters, shown as every value is>" (when it said nothing, how it
// ended and the command to run), "wg show did not finish in 10 s", "wg show: line N of the dump
// is not ...".
Result<LiveDump> readInterface(const std::string& iface, std::chrono::milliseconds limit);

// What syncconf changed on the interface: peers by public key that came, went, or stayed with
// other allowed IPs or another preshared key.
struct InterfaceChanges {
  int added = 0;
  int removed = 0;
  int changed = 0;
  bool none() const { return added == 0 && removed == 0 && changed == 0; }
};
InterfaceChanges interfaceChanges(const LiveDump& before, const LiveDump& after);

// "wg0: 2 peers added, 1 removed", "wg0: 1 peer changed" (the parts that are zero left out);
// "wg0: already in step" when there are none.
std::string changesText(std::string_view iface, const InterfaceChanges& changes);

// The outcome of an apply: the changes made, and the drift left after (the hub file's findings,
// by line, then the interface's own).
struct ApplyOutcome {
  InterfaceChanges changes;
  std::vector<Finding> drift;
  // The networks outside the node network that a peer held before and none holds after: the
  // kernel routes wg-quick made for them route nowhere now.
  std::vector<IpNetwork> unrouted;
};

// The hub file's text (`shownHub` its path as shown) loaded into the interface. wg failing is an
// error that says the file was written and the interface was not, with wg's first line of error
// text quoted (at most 200 characters of it).
Result<ApplyOutcome> applyHubText(const std::string& iface, std::string_view hubText,
                                  const std::string& shownHub, const std::string& syncLine,
                                  std::chrono::milliseconds limit);

// Compares the running interface with the hub's text, as `--check` does: the drift findings.
Result<std::vector<Finding>> interfaceDrift(const std::string& iface, std::string_view hubText,
                                            const std::string& shownHub,
                                            const std::string& syncLine,
                                            std::chrono::milliseconds limit);

}  // namespace tunrig
