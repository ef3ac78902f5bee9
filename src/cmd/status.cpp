// The status command: the running interface as `wg show <iface> dump` gives it, by the names of
// the node files: who is up, down, never seen or absent, and where the running interface is not
// what the hub's file says. Text for a terminal, or one JSON document for monitoring.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "base/quote.h"
#include "base/shellword.h"
#include "cmd/commands.h"
#include "net/auditwalk.h"
#include "net/findingsubject.h"
#include "net/live.h"
#include "net/liveapply.h"
#include "net/livejoin.h"
#include "net/liveprometheus.h"
#include "net/livereport.h"
#include "net/statusfindings.h"
#include "net/wgquick.h"
#include "sys/fsys.h"

namespace tunrig {

namespace {

constexpr HubSettings kHub{};

constexpr std::int64_t kMaxStale = 86400;

struct StatusRequest {
  std::string target;
  std::string hubPath;
  std::string iface;
  std::int64_t staleSeconds = 0;
  bool json = false;
  bool prometheus = false;
  std::vector<std::string> ignoreDown;  // node names
};

// The exit statuses for monitoring: all is well, the network has a problem, the command line
// was refused (2, as for every command), status could not look.
constexpr int kNetworkFine = 0;
constexpr int kNetworkProblem = 1;
constexpr int kCouldNotLook = 3;

// "--ignore-down" as its names; nothing for an empty name among them.
std::optional<std::vector<std::string>> namesOf(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    if (name.empty()) return std::nullopt;
    names.emplace_back(name);
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    if (comma != std::string_view::npos && list.empty()) return std::nullopt;
  }
  return names;
}

std::optional<std::int64_t> staleSeconds(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  bool whole =
      !text.empty() && text[0] != '-' && ec == std::errc() && end == text.data() + text.size();
  if (!whole || value < 1 || value > kMaxStale) return std::nullopt;
  return value;
}

// The command line's values but the target, or why they cannot be used.
Result<StatusRequest> requestOf(const ParsedOptions& parsed) {
  StatusRequest r{"",
                  std::string(parsed.text("hub")),
                  std::string(parsed.text("interface")),
                  0,
                  parsed.flag("json"),
                  parsed.flag("prometheus"),
                  {}};
  auto refuse = [](std::string text) { return std::unexpected(Error{std::move(text)}); };
  if (r.json && r.prometheus) return refuse("--json and --prometheus: choose one of the two");
  if (r.hubPath.empty()) return refuse("--hub must name the hub's configuration file");
  auto iface = interfaceToRun(r.iface, r.hubPath);
  if (!iface) return std::unexpected(iface.error());
  r.iface = std::move(*iface);
  auto stale = staleSeconds(parsed.text("stale"));
  if (!stale) {
    return refuse("--stale " + quoteValue(parsed.text("stale")) +
                  ": not a whole number of seconds from 1 to 86400");
  }
  r.staleSeconds = *stale;
  auto ignored = namesOf(parsed.text("ignore-down"));
  if (!ignored) {
    return refuse("--ignore-down " + quoteValue(parsed.text("ignore-down")) +
                  ": not a list of node names, NAME,NAME,...");
  }
  r.ignoreDown = std::move(*ignored);
  return r;
}

// The network on disk, in status's own terms.
struct DiskNetwork {
  std::vector<Node> nodes;
  std::vector<Node> keyless;     // left out of the table: no key could be read from their files
  std::optional<ConfFacts> hub;  // nothing when the hub file could not be read
  HubPeerNames hubNames;         // its block and the names it gives its peers
  // A walk's faults; per node file left out of the table, one error that says why; the hub
  // file's errors when it could not be read, else its SaveConfig warning.
  std::vector<Finding> findings;
  bool hubTrusted = true;  // only root and the running user can change the hub file
};

// The one place that asks audit: the node files and the hub file read as audit reads them.
DiskNetwork readDiskNetwork(const std::string& target, const std::string& hubPath) {
  AuditReport audit = auditNetwork(
      target,
      AuditOptions{
          .hubPath = hubPath, .matchHubPeers = false, .keepNodes = true, .nameHubPeers = true});
  DiskNetwork disk{{}, {}, std::move(audit.hubFacts), std::move(audit.hubPeerNames), {}};
  disk.findings = statusFindings(std::move(audit.findings).release(), audit.nodes,
                                 showValue(hubPath), disk.hub.has_value());
  disk.hubTrusted = !othersMayChangeHub(disk.findings, showValue(hubPath));
  for (Node& node : audit.nodes) {
    (node.publicKey ? disk.nodes : disk.keyless).push_back(std::move(node));
  }
  return disk;
}

// The findings shown, in order: the files', the clock's, the drift's; and what each concerns.
struct ShownFindings {
  std::vector<Finding> findings;
  std::vector<FindingSubject> subjects;
};

ShownFindings shownFindings(DiskNetwork& disk, LiveReport& report,
                            std::optional<Finding> staleWarning) {
  FindingSubjects index;
  index.addNodes(disk.nodes);
  index.addNodes(disk.keyless);
  ShownFindings shown;
  if (staleWarning) shown.findings.push_back(std::move(*staleWarning));
  shown.findings.insert(shown.findings.end(), std::make_move_iterator(disk.findings.begin()),
                        std::make_move_iterator(disk.findings.end()));
  for (const Finding& f : shown.findings) shown.subjects.push_back(index.atPath(f.path));
  // A row's finding: at its node's file, or about a peer without one.
  for (DriftFinding& d : report.clock) {
    shown.subjects.push_back(d.peer ? index.ofPeer(*d.peer) : index.atPath(d.finding.path));
    shown.findings.push_back(std::move(d.finding));
  }
  for (DriftFinding& d : report.drift) {
    shown.subjects.push_back(d.peer ? index.ofPeer(*d.peer) : FindingSubject{});
    shown.findings.push_back(std::move(d.finding));
  }
  return shown;
}

void printText(const LiveReport& report, std::span<const Finding> findings,
               const StatusCounts& counts, std::int64_t now, const std::string& hubPath,
               const HubView& hub, Console& console) {
  const std::string audit = "tunrig audit --hub " + shellWord(hubPath);
  for (const std::string& line : statusTable(report.nodes, now, audit, absentHint(hub))) {
    console.line(line);
  }
  for (const Finding& f : findings) console.finding(f);
  console.info(summaryText(counts));
}

// What keeps status from looking at all: wg failing, or the hub file or node tree unreadable.
bool isBlind(const Finding& f) {
  return f.kind == FindingKind::WgShowFailed || f.kind == FindingKind::UnreadableHub ||
         f.kind == FindingKind::UnreadableTree;
}

bool isMissing(const std::string& path) {
  auto st = statPath(path);
  return !st && (st.error().code == ENOENT || st.error().code == ENOTDIR);
}

// The files and the interface, both read: wg is asked on a thread of its own while the files are
// read (each waits on something else), but not when the hub file is not there. That is the
// error itself: its name may be mistyped, and the interface named after it.
struct Reading {
  DiskNetwork disk;
  std::optional<Result<LiveDump>> dump;  // nothing: wg not asked
};

Reading readNetwork(const StatusRequest& request, std::chrono::milliseconds limit) {
  Reading reading;
  if (isMissing(request.hubPath)) {
    reading.disk = readDiskNetwork(request.target, request.hubPath);
    return reading;
  }
  WorkBeside wg([&] { reading.dump = readInterface(request.iface, limit); });
  reading.disk = readDiskNetwork(request.target, request.hubPath);
  wg.wait();
  return reading;
}

// Status could not look: only the errors that say why, as lines or as the document's findings.
int showBlind(const StatusRequest& request, std::span<const Finding> blind, Console& console) {
  if (request.prometheus) {
    console.line(statusPrometheus({request.iface, {}, {}, blind}));
  } else if (request.json) {
    console.line(statusJson({request.iface,
                             request.hubPath,
                             std::time(nullptr),
                             request.staleSeconds,
                             {},
                             blind,
                             countStatus({}, blind)}));
  } else {
    for (const Finding& f : blind) console.finding(f);
  }
  return kCouldNotLook;
}

// Up; off (disabled or expired: as it should be, unless its key is on the interface, an error);
// or down or never seen while --ignore-down names it (a laptop that sleeps).
// A peer without a node file is a row, not a node: only an error about it counts.
bool countsAsFine(const NodeStatus& s, std::span<const std::string> ignoreDown) {
  if (!hasNodeFile(s) || s.state == NodeState::Up || s.state == NodeState::Disabled ||
      s.state == NodeState::Expired) {
    return true;
  }
  bool asleep = s.state == NodeState::Down || s.state == NodeState::Never;
  return asleep && std::ranges::find(ignoreDown, s.node->name) != ignoreDown.end();
}

int networkStatus(std::span<const NodeStatus> nodes, const StatusCounts& counts,
                  std::span<const std::string> ignoreDown) {
  if (counts.errors > 0) return kNetworkProblem;
  bool fine = std::ranges::all_of(
      nodes, [ignoreDown](const NodeStatus& s) { return countsAsFine(s, ignoreDown); });
  return fine ? kNetworkFine : kNetworkProblem;
}

}  // namespace

MaybeError statusValues(const ParsedOptions& parsed) {
  auto request = requestOf(parsed);
  if (!request) return std::move(request.error());
  return std::nullopt;
}

int runStatus(const Call& call) {
  Io& io = call.io;
  auto request = requestOf(call.options);  // the opening has checked the values
  if (!request) return call.reject(request.error().message);
  request->target = call.target;
  Reading reading = readNetwork(*request, io.lockWait.limit);
  DiskNetwork& disk = reading.disk;
  std::vector<Finding> blind;
  std::ranges::copy_if(disk.findings, std::back_inserter(blind), isBlind);
  if (!reading.dump) {
    if (!blind.empty()) return showBlind(*request, blind, io.console);
    reading.dump = readInterface(request->iface, io.lockWait.limit);  // the file came since
  }
  // wg's failure is the one error before any other reading's (an unprivileged run fails at wg
  // and at the files for the same reason).
  Result<LiveDump>& dump = *reading.dump;
  if (!dump) {
    Finding failed{Severity::Error, FindingKind::WgShowFailed, "", 0, dump.error().message};
    return showBlind(*request, std::span(&failed, 1), io.console);
  }
  if (!blind.empty()) return showBlind(*request, blind, io.console);
  std::int64_t now = std::time(nullptr);
  HubView hub{showValue(request->hubPath), request->iface,
              disk.hubTrusted ? syncConfCommand(request->iface, request->hubPath) : "",
              disk.hub ? &*disk.hub : nullptr, &disk.hubNames};
  SecretKeys secrets = secretKeysOf(disk.nodes, disk.hub ? &*disk.hub : nullptr);
  for (const KeyBytes& fingerprint : dump->secretFingerprints) secrets.add(fingerprint);
  LiveReport report = joinLive(*dump, disk.nodes, hub, now, request->staleSeconds, secrets);
  auto [findings, subjects] = shownFindings(disk, report, staleWarning(request->staleSeconds));
  StatusCounts counts = countStatus(report.nodes, findings);
  if (request->prometheus) {
    io.console.line(
        statusPrometheus({request->iface, dump->peers, report.nodes, findings}, secrets));
  } else if (request->json) {
    io.console.line(statusJson({request->iface, request->hubPath, now, request->staleSeconds,
                                report.nodes, findings, counts, subjects},
                               secrets));
  } else {
    printText(report, findings, counts, now, request->hubPath, hub, io.console);
  }
  return networkStatus(report.nodes, counts, request->ignoreDown);
}

}  // namespace tunrig
