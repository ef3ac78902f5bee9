// The audit command: every node file of a tree, and the hub's file, checked the way WireGuard
// will read them, one file at a time and across files. A linter: one line a finding, nothing for
// what is sound, then one summary line.
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "net/auditwalk.h"
#include "sys/findingfile.h"

namespace tunrig {

// A target whose status cannot be read is the audit's finding.
int runAudit(const Call& call) {
  Io& io = call.io;
  // A file with very many faults would hold them all until the hub's are printed first: past
  // the budget they wait in a temporary file, or in memory when none can be made.
  std::unique_ptr<FindingStore> spool = openFindingFile();
  AuditReport report =
      auditNetwork(call.target, AuditOptions{.hubPath = std::string(call.options.text("hub")),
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
