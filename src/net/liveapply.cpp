#include "net/liveapply.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "base/nodenetwork.h"
#include "base/quote.h"
#include "conf/wgrules.h"
#include "net/wgquick.h"
#include "sys/runprogram.h"

namespace tunrig {

namespace {

// Where wireguard-tools puts wg; the first that exists is run.
constexpr std::string_view kWgPaths[] = {"/usr/bin/wg", "/usr/local/bin/wg", "/bin/wg"};

// Its error: "cannot run wg show: none of /usr/bin/wg, ... exists".
Result<std::string> wgPath(std::string_view what) {
  auto wg = firstExistingPath(kWgPaths);
  if (wg) return std::string(*wg);
  std::string tried;
  for (std::string_view path : kWgPaths) tried.append(tried.empty() ? "" : ", ").append(path);
  return std::unexpected(
      Error{"cannot run wg " + std::string(what) + ": none of " + tried + " exists"});
}

// The first line of wg's error text, cut at 200 characters (of UTF-8; a byte that is not one
// counts as one).
std::string_view firstErrorLine(std::string_view errors) {
  std::string_view first = errors.substr(0, errors.find('\n'));
  constexpr size_t kShownLimit = 200;
  size_t end = 0;
  for (size_t shown = 0; shown < kShownLimit && end < first.size(); ++shown) {
    end += std::max<size_t>(1, multiByteLength(first.substr(end)));
  }
  return first.substr(0, end);
}

std::string endText(const ProgramResult& run) {
  return run.signal != 0 ? "killed by signal " + std::to_string(run.signal)
                         : "exit status " + std::to_string(run.exitStatus);
}

// Why `wg show` failed: the first line of its error text, shown as every value is; how it ended
// when it said nothing, and the command that shows more.
std::string showFailure(const ProgramResult& run, std::string_view errors,
                        const std::string& iface) {
  std::string_view first = firstErrorLine(errors);
  if (!first.empty()) return showValue(first);
  return endText(run) + "; run wg show " + showValue(iface) + " dump to see why";
}

// wg's first line of error text, quoted; how it ended when it said nothing.
std::string wgWords(const ProgramResult& run, std::string_view errors) {
  std::string_view first = firstErrorLine(errors);
  return first.empty() ? endText(run) : quoteValue(first);
}

// The drift left between the interface and the hub's text.
std::vector<Finding> driftOf(const LiveDump& dump, const std::string& iface,
                             std::string_view hubText, const std::string& shownHub,
                             const std::string& syncLine) {
  FileFindings ignored(shownHub);
  ConfFacts facts = checkHubConf(hubText, kBuiltInNetwork.network(), ignored);
  HubView hub{shownHub, iface, syncLine, &facts};
  std::vector<Finding> drift;
  for (DriftFinding& d : liveDrift(dump, hub, SecretKeys{})) drift.push_back(std::move(d.finding));
  return drift;
}

// `wg show <iface> dump`, read. Its errors do not name the interface: "cannot run wg show:
// ...", "wg show failed: ...", "wg show did not finish in 10 s", "wg show: line N of ...".
Result<LiveDump> readDump(const std::string& iface, std::chrono::milliseconds limit) {
  auto wg = wgPath("show");
  if (!wg) return std::unexpected(wg.error());
  const std::string_view argv[] = {"wg", "show", iface, "dump"};
  std::string errors;
  auto run = runProgram(*wg, argv, errors, limit);
  if (!run) return std::unexpected(Error{"wg show failed: " + run.error().message});
  if (run->timedOut) {
    return std::unexpected(Error{"wg show did not finish in " + limitText(limit)});
  }
  if (!run->succeeded()) {
    return std::unexpected(Error{"wg show failed: " + showFailure(*run, errors, iface)});
  }
  auto dump = parseDump(run->out.view());
  if (!dump) return std::unexpected(Error{"wg show: " + dump.error().message});
  return dump;
}

// The networks outside the node network some peer of `before` held and none of `after` holds.
std::vector<IpNetwork> unroutedOf(const LiveDump& before, const LiveDump& after) {
  auto held = [](const LiveDump& dump) {
    std::vector<IpNetwork> all;
    for (const LivePeer& p : dump.peers)
      all.insert(all.end(), p.allowedIPs.begin(), p.allowedIPs.end());
    return routedSet(std::move(all));
  };
  const std::vector<IpNetwork> now = held(after);
  std::vector<IpNetwork> gone;
  for (const IpNetwork& n : held(before)) {
    if (n.addr.v6 || n.prefix == 0 || overlaps(n, kBuiltInNetwork.network())) continue;
    if (std::find(now.begin(), now.end(), n) == now.end()) gone.push_back(n);
  }
  return gone;
}

}  // namespace

Result<LiveDump> readInterface(const std::string& iface, std::chrono::milliseconds limit) {
  auto dump = readDump(iface, limit);
  if (!dump) return std::unexpected(Error{iface + ": " + dump.error().message});
  return dump;
}

InterfaceChanges interfaceChanges(const LiveDump& before, const LiveDump& after) {
  std::unordered_map<KeyBytes, const LivePeer*, KeyBytesHash> old;
  for (const LivePeer& p : before.peers) old.emplace(p.publicKey, &p);
  InterfaceChanges changes;
  for (const LivePeer& p : after.peers) {
    auto it = old.find(p.publicKey);
    if (it == old.end()) {
      ++changes.added;
      continue;
    }
    if (routedSet(it->second->allowedIPs) != routedSet(p.allowedIPs) ||
        it->second->presharedKey != p.presharedKey) {
      ++changes.changed;
    }
    old.erase(it);
  }
  changes.removed = static_cast<int>(old.size());
  return changes;
}

std::string changesText(std::string_view iface, const InterfaceChanges& changes) {
  std::string text(iface);
  text += ": ";
  if (changes.none()) return text + "already in step";
  bool first = true;
  auto part = [&](int count, std::string_view what) {
    if (count == 0) return;
    if (!first) text += ", ";
    text += std::to_string(count);
    if (first) text += count == 1 ? " peer" : " peers";
    text += " ";
    text += what;
    first = false;
  };
  part(changes.added, "added");
  part(changes.removed, "removed");
  part(changes.changed, "changed");
  return text;
}

Result<ApplyOutcome> applyHubText(const std::string& iface, std::string_view hubText,
                                  const std::string& shownHub, const std::string& syncLine,
                                  std::chrono::milliseconds limit) {
  const std::string notLoaded = shownHub + " was written, " + iface + " was not: ";
  // wg failing as it reads the interface first (one that does not run) fails the load as well.
  auto before = readDump(iface, limit);
  if (!before) return std::unexpected(Error{notLoaded + before.error().message});
  auto wg = wgPath("syncconf");
  if (!wg) return std::unexpected(Error{notLoaded + wg.error().message});
  SecretText stripped = wgQuickStrip(hubText);
  const std::string_view argv[] = {"wg", "syncconf", iface, "/dev/stdin"};
  std::string errors;
  auto run = runProgramWithInput(*wg, argv, stripped.view(), errors, limit);
  const std::string syncconfFailed = notLoaded + "wg syncconf: ";
  if (!run) return std::unexpected(Error{syncconfFailed + run.error().message});
  if (run->timedOut) {
    return std::unexpected(Error{syncconfFailed + "did not finish in " + limitText(limit)});
  }
  if (!run->succeeded()) return std::unexpected(Error{syncconfFailed + wgWords(*run, errors)});
  auto after = readInterface(iface, limit);
  if (!after) return std::unexpected(after.error());
  return ApplyOutcome{interfaceChanges(*before, *after),
                      driftOf(*after, iface, hubText, shownHub, syncLine),
                      unroutedOf(*before, *after)};
}

Result<std::vector<Finding>> interfaceDrift(const std::string& iface, std::string_view hubText,
                                            const std::string& shownHub,
                                            const std::string& syncLine,
                                            std::chrono::milliseconds limit) {
  auto dump = readInterface(iface, limit);
  if (!dump) return std::unexpected(dump.error());
  return driftOf(*dump, iface, hubText, shownHub, syncLine);
}

}  // namespace tunrig
