// The audit command: every node file of a tree, and the hub's file, checked the way WireGuard
// will read them, one file at a time and across files. A linter: one line a finding, nothing for
// what is sound, then one summary line.
#include <sys/stat.h>

#include <string>

#include "cmd/commands.h"
#include "sys/fsys.h"
#include "net/networkaudit.h"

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
  // Like validate: what is neither file nor directory is a wrong target, not a finding.
  if (auto st = statPath(target); st && !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    io.console.fail("target must be file or directory");
    return 2;
  }
  NetworkAudit audit(AuditOptions{.hubPath = std::string(parsed->text("hub"))});
  audit.run(target);
  FindingCounts counts = printFindings(audit.findings(), io.console);
  io.console.info("audit: " + std::to_string(audit.files()) + " files, " +
                  std::to_string(audit.nodes()) + " nodes, " + std::to_string(counts.errors) +
                  " errors, " + std::to_string(counts.warnings) + " warnings");
  return counts.errors > 0 ? 1 : 0;
}

}  // namespace tunrig
