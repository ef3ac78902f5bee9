// orvo-sync: writes the [Peer] sections of every node file into the managed block of the hub's
// own configuration file, after the nodes and the hub file have passed audit's checks. The hub
// file is root's code (wg-quick runs its PostUp lines as root): it is checked by generate's
// rules for what others can change before it is read, and replaced atomically, under a lock of
// its directory, only when its text changes; the nodes are read under their directory's
// shared lock.
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "cmd/commands.h"
#include "net/auditwalk.h"
#include "net/syncplan.h"
#include "net/wgquick.h"
#include "sys/atomicfile.h"
#include "sys/filecontent.h"
#include "sys/fsys.h"
#include "sys/openfile.h"
#include "sys/safewrite.h"

namespace tunrig {

namespace {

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
  if (guard.lost()) return std::unexpected(fileShrank(path));
  hub->content = std::move(copy);
  return hub;
}

// The file's bytes are what was read and checked: the very file the write will replace.
MaybeError sameFileAsChecked(const ReadFile& hub, const ReplaceTarget& target,
                             std::string_view hubPath) {
  if (sameInode(hub.status, target.status())) return std::nullopt;
  return writeRefusal(hubPath, "changed since it was checked");
}

// The steps after the hub file is read: the checks, the new text, the write.
int syncHub(const std::string& target, const std::string& hubPath, const ReadFile& hub,
            const ReplaceTarget& hubTarget, bool checkOnly, Console& console) {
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
    return 1;
  }
  console.info(shown + ": written");
  console.line(syncConfCommand(interfaceOfHubFile(hubPath), hubPath));
  return 0;
}

// The lock of the directory that holds the node files, shared with other readers, so that no
// file of a set that generate is writing is read; none when `held` (the hub's) is that very
// lock already.
Result<std::optional<DirectoryLock>> lockNodeTree(const std::string& target,
                                                  const struct stat& targetStatus,
                                                  const std::optional<DirectoryLock>& held,
                                                  Io& io) {
  std::string dir = S_ISDIR(targetStatus.st_mode) ? target : splitPath(target).first;
  auto st = statPath(dir);
  if (!st) return std::unexpected(st.error());
  if (held && held->isOf(*st)) return std::optional<DirectoryLock>();
  auto taken = DirectoryLock::acquire(dir, LockMode::Shared, io.lockWait, io.console);
  if (!taken) return std::unexpected(taken.error());
  return std::optional<DirectoryLock>(std::move(*taken));
}

// Everything after the options: the locks, the hub file checked and read, the sync.
// A target whose status cannot be read is the audit's finding.
int lockedSync(const std::string& target, const std::optional<struct stat>& targetStatus,
               const std::string& hubPath, bool checkOnly, Io& io) {
  // Another orvo-sync waits here until this one has written, and then reads what it wrote.
  std::optional<DirectoryLock> hubLock;
  if (!checkOnly) {
    auto taken =
        DirectoryLock::ofFileAt(hubPath, hubPath, LockMode::Exclusive, io.lockWait, io.console);
    if (!taken) return failed(io.console, hubFileError(taken.error()));
    hubLock = std::move(*taken);
  }
  auto hubTarget = ReplaceTarget::check(hubPath, hubPath);
  if (!hubTarget) return failed(io.console, hubFileError(hubTarget.error()));
  if (!checkOnly) hubTarget->removeStaleTemporaries();
  std::optional<DirectoryLock> nodeLock;
  if (targetStatus) {
    auto taken = lockNodeTree(target, *targetStatus, hubLock, io);
    if (!taken) return failed(io.console, taken.error().message);
    nodeLock = std::move(*taken);
  }
  auto hub = readHubText(hubPath);
  if (!hub) return failed(io.console, hubFileError(hub.error()));
  if (auto err = sameFileAsChecked(*hub, *hubTarget, hubPath)) {
    return failed(io.console, err->message);
  }
  return syncHub(target, hubPath, *hub, *hubTarget, checkOnly, io.console);
}

}  // namespace

int runOrvoSync(const Call& call) {
  std::string hubPath(call.options.text("hub"));
  if (hubPath.empty()) return call.reject("--hub must name the hub's configuration file");
  return lockedSync(call.target, call.targetStatus, hubPath, call.options.flag("check"), call.io);
}

}  // namespace tunrig
