// orvo-sync: writes the [Peer] sections of every node file into the managed block of the hub's
// own configuration file, after the nodes and the hub file have passed audit's checks. The hub
// file is root's code (wg-quick runs its PostUp lines as root): it is checked by generate's
// rules for what others can change before it is read, and replaced atomically, under a lock of
// its directory, only when its text changes; the nodes are read under their directory's
// shared lock.
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "cmd/commands.h"
#include "net/auditwalk.h"
#include "net/hubaccess.h"
#include "net/hubroutes.h"
#include "net/liveapply.h"
#include "net/presharedkeys.h"
#include "net/syncplan.h"
#include "net/wgquick.h"

namespace tunrig {

namespace {

// What the run does beyond the file: the interface it names, and whether it brings it in step.
struct Interface {
  std::string name;
  bool apply = false;
  std::chrono::milliseconds limit{};
};

// Audit's checks, but for the hub's peers against the nodes: the plan checks the block's
// neighbours in their place.
AuditedNetwork auditWithHub(const std::string& target, const std::string& hubPath,
                            const ReadFile& hub) {
  AuditReport report = auditNetwork(
      target, AuditOptions{.hubPath = hubPath, .matchHubPeers = false, .keepNodes = true}, hub);
  return AuditedNetwork{std::move(report.findings).release(), std::move(report.nodes),
                        std::move(report.hubFacts)};
}

// The running interface beside `text`, the hub file's text as it now is (or, when checking,
// would be): loaded into it, or only compared. Drift left is an error.
int bringInStep(const Interface& iface, std::string_view text, const std::string& hubPath,
                bool checkOnly, std::span<const IpNetwork> siteRoutes, Console& console) {
  std::string shown = showValue(hubPath);
  std::string syncLine = syncConfCommand(iface.name, hubPath);
  std::vector<Finding> drift;
  bool routeErrors = false;
  if (checkOnly) {
    auto found = interfaceDrift(iface.name, text, shown, syncLine, iface.limit);
    if (!found) return failed(console, found.error().message);
    drift = std::move(*found);
  } else {
    auto outcome = applyHubText(iface.name, text, shown, syncLine, iface.limit);
    if (!outcome) return failed(console, outcome.error().message);
    console.info(changesText(iface.name, outcome->changes));
    drift = std::move(outcome->drift);
    // The peers are applied whatever becomes of the routes.
    RouteSteps routes =
        stepRoutes(iface.name, routeTableOf(text), siteRoutes, outcome->unrouted, iface.limit);
    for (const std::string& line : routes.done) console.info(line);
    for (const std::string& error : routes.errors) console.fail(error);
    routeErrors = !routes.errors.empty();
  }
  for (const Finding& f : drift) console.finding(f);
  if (drift.empty()) {
    if (checkOnly) console.info(iface.name + ": in step");
    return routeErrors ? 1 : 0;
  }
  return failed(console, iface.name + (checkOnly ? ": out of step: " : ": still out of step: ") +
                             std::to_string(drift.size()) +
                             (drift.size() == 1 ? " error" : " errors"));
}

// The steps after the hub file is read: the checks, the new text, the write.
int syncHub(const std::string& target, const std::string& hubPath, const ReadFile& hub,
            const ReplaceTarget& hubTarget, bool checkOnly, const Interface& iface,
            Console& console) {
  std::string shown = showValue(hubPath);
  std::string_view hubText = hub.content.text();
  SyncPlan plan(hubText, shown, auditWithHub(target, hubPath, hub));
  if (!plan.refusals().empty()) {
    FindingPrinter printed(console);
    for (const Finding& f : plan.refusals()) printed.report(f);
    return failed(console, shown + (checkOnly ? ": would not be written: " : ": not written: ") +
                               std::to_string(printed.errors()) + " errors");
  }
  auto psks = readPresharedKeys(plan.syncedNodes());
  if (!psks) return failed(console, psks.error().message);
  HubRewrite rewrite = plan.rewrite(hubText, &*psks);
  if (rewrite.changes.empty()) {
    console.info(shown + ": up to date");
    return iface.apply ? bringInStep(iface, hubText, hubPath, checkOnly, plan.siteRoutes(), console)
                       : 0;
  }
  // The changes are listed once they are made (or, when checking, would be). An interrupt waits
  // for the write, so that no temporary copy of the file, private key and all, is left behind.
  if (!checkOnly) {
    HeldSignals held;
    if (auto err = replaceFileAtomically(hubTarget, rewrite.text.view(), hubPath)) {
      return failed(console, err->message);
    }
  }
  ChangeTense tense = checkOnly ? ChangeTense::Planned : ChangeTense::Made;
  for (const BlockChange& change : rewrite.changes) console.info(changeText(change, tense));
  if (checkOnly) {
    console.info(shown + ": out of date");
    if (iface.apply)
      bringInStep(iface, rewrite.text.view(), hubPath, checkOnly, plan.siteRoutes(), console);
    return 1;
  }
  console.info(shown + ": written");
  if (iface.apply) {
    return bringInStep(iface, rewrite.text.view(), hubPath, checkOnly, plan.siteRoutes(), console);
  }
  console.line(syncConfCommand(iface.name, hubPath));
  return 0;
}

// Everything after the options: the hub file and the tree held, then the sync.
// A target whose status cannot be read is the audit's finding.
int lockedSync(const std::string& target, const std::optional<struct stat>& targetStatus,
               const std::string& hubPath, bool checkOnly, const Interface& iface, Io& io) {
  auto held = holdHub(target, targetStatus, hubPath, !checkOnly, io.lockWait, io.console);
  if (!held) return failed(io.console, held.error().message);
  return syncHub(target, hubPath, held->hub, held->target, checkOnly, iface, io.console);
}

}  // namespace

MaybeError orvoSyncValues(const ParsedOptions& parsed) {
  if (parsed.text("hub").empty()) return Error{"--hub must name the hub's configuration file"};
  // Without them the printed line names what wg-quick would: any name, shown as bash reads it.
  if (parsed.flag("apply") || !parsed.text("interface").empty()) {
    auto iface = interfaceToRun(parsed.text("interface"), parsed.text("hub"));
    if (!iface) return iface.error();
  }
  return std::nullopt;
}

int runOrvoSync(const Call& call) {
  std::string hubPath(call.options.text("hub"));
  std::string_view named = call.options.text("interface");
  Interface iface{std::string(named.empty() ? interfaceOfHubFile(hubPath) : named),
                  call.options.flag("apply"), call.io.lockWait.limit};
  return lockedSync(call.target, call.targetStatus, hubPath, call.options.flag("check"), iface,
                    call.io);
}

}  // namespace tunrig
