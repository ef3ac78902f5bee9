// orvo-sync: writes the [Peer] sections of every node file into the managed block of the hub's
// own configuration file, after the nodes and the hub file have passed audit's checks. The hub
// file is replaced atomically, under a lock of its directory, and only when its text changes.
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "base/quote.h"
#include "cmd/commands.h"
#include "net/auditwalk.h"
#include "net/syncplan.h"
#include "net/wgquick.h"
#include "sys/atomicfile.h"
#include "sys/fsys.h"

namespace tunrig {

namespace {

constexpr HubSettings kHub{};

constexpr OptionSpec kOrvoSyncOptions[] = {
    {"hub", OptionKind::Text, kHub.hubFilePath, "The hub's own configuration file"},
    {"check", OptionKind::Flag, "false", "List the changes a run would make; write nothing"},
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

// The hub file, read once: its text, in a buffer of its own wiped when it goes away, is what
// the checks judge and what the new file is made from. A large file comes as a mapping, and the
// checks that follow guard mappings of their own, one at a time.
Result<ReadFile> readHubText(const std::string& path) {
  auto hub = readHubFile(path);
  if (!hub || !hub->content.isMapped()) return hub;
  MappingGuard guard(hub->content);
  FileContent copy{std::string(hub->content.text())};
  if (guard.lost()) {
    return std::unexpected(Error{"read " + showValue(path) + ": file shrank while it was read"});
  }
  hub->content = std::move(copy);
  return hub;
}

// The steps after the hub file is read: the checks, the new text, the write.
int syncHub(const std::string& target, const std::string& hubPath, const ReadFile& hub,
            bool checkOnly, Console& console) {
  std::string shown = showValue(hubPath);
  std::string_view hubText = hub.content.text();
  SyncPlan plan(hubText, shown, auditWithHub(target, hubPath, hub));
  if (!plan.refusals().empty()) {
    FindingPrinter printed(console);
    for (const Finding& f : plan.refusals()) printed.report(f);
    console.fail(shown + (checkOnly ? ": would not be written: " : ": not written: ") +
                 std::to_string(printed.errors()) + " errors");
    return 1;
  }
  HubRewrite rewrite = plan.rewrite(hubText);
  if (rewrite.changes.empty()) {
    console.info(shown + ": up to date");
    return 0;
  }
  // The changes are listed once they are made (or, when checking, would be).
  if (!checkOnly) {
    if (auto err = replaceFileAtomically(hubPath, rewrite.text.view(), hubPath)) {
      console.fail(err->message);
      return 1;
    }
  }
  ChangeTense tense = checkOnly ? ChangeTense::Planned : ChangeTense::Made;
  for (const BlockChange& change : rewrite.changes) console.info(changeText(change, tense));
  if (checkOnly) {
    console.info(shown + ": out of date");
    return 1;
  }
  console.info(shown + ": written");
  console.line(syncConfCommand(interfaceOfHubFile(hubPath), hubPath));
  return 0;
}

}  // namespace

int runOrvoSync(Args args, Io& io) {
  static constexpr OptionParser parser{"orvo-sync", kOrvoSyncOptions};
  auto parsed = parseCommandOptions(parser, args, io);
  if (!parsed) return 2;
  std::string target = targetOrDefault(*parsed);
  std::string hubPath(parsed->text("hub"));
  bool checkOnly = parsed->flag("check");
  if (hubPath.empty()) {
    io.console.fail("--hub must name the hub's configuration file");
    return 2;
  }
  // Like audit; a target whose status cannot be read is the audit's finding.
  if (auto st = statPath(target); st && rejectWrongTarget(*st, io.console)) return 2;
  // Another orvo-sync waits here until this one has written, and then reads what it wrote.
  std::optional<DirectoryLock> lock;
  if (!checkOnly) {
    auto taken =
        DirectoryLock::ofFileAt(hubPath, hubPath, LockMode::Exclusive, io.lockWait, io.console);
    if (!taken) {
      io.console.fail(hubFileError(taken.error()));
      return 1;
    }
    lock = std::move(*taken);
  }
  auto hub = readHubText(hubPath);
  if (!hub) {
    io.console.fail(hubFileError(hub.error()));
    return 1;
  }
  return syncHub(target, hubPath, *hub, checkOnly, io.console);
}

}  // namespace tunrig
