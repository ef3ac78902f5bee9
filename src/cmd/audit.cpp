// The audit command: every node file of a tree, and the hub's file, checked the way WireGuard
// will read them, one file at a time and across files. A linter: one line a finding, nothing for
// what is sound, then one summary line.
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "net/auditwalk.h"
#include "sys/findingfile.h"
#include "sys/fsys.h"

namespace tunrig {

namespace {

constexpr OptionSpec kAuditOptions[] = {
    {"hub", OptionKind::Text, "", "The hub's own configuration file"},
};

}  // namespace

int runAudit(Args args, Io& io) {
  static constexpr OptionParser parser{"audit", kAuditOptions};
  auto parsed = parseCommandOptions(parser, args, io);
  if (!parsed) return 2;
  std::string target = targetOrDefault(*parsed);
  // Like validate; a target whose status cannot be read is the audit's finding.
  if (auto st = statPath(target); st && rejectWrongTarget(*st, io.console)) return 2;
  // A file with very many faults would hold them all until the hub's are printed first: past
  // the budget they wait in a temporary file, or in memory when none can be made.
  std::unique_ptr<FindingStore> spool = openFindingFile();
  AuditReport report =
      auditNetwork(target, AuditOptions{.hubPath = std::string(parsed->text("hub")),
                                        .findHub = true,
                                        .spill = {spool.get(), io.findingBudget}});
  FindingPrinter printed(io.console);
  std::move(report.findings).sendTo(printed);
  io.console.info("audit: " + std::to_string(report.files) + " files, " +
                  std::to_string(report.nodeCount) + " nodes, " + std::to_string(printed.errors()) +
                  " errors, " + std::to_string(printed.warnings()) + " warnings");
  return printed.errors() > 0 ? 1 : 0;
}

}  // namespace tunrig
