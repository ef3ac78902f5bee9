// The commands, each run with the words after its command word. Every command returns its exit
// status: 0 success, 1 the work failed, 2 the command line or a value was rejected.
#pragma once

#include "base/findingspool.h"
#include "base/keys.h"
#include "cmd/options.h"
#include "sys/atomicfile.h"
#include "sys/console.h"
#include "sys/input.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace tunrig {

// What a command may use of the outside world; tests hand in their own.
struct Io {
  Console& console;
  LineReader& input;
  RandomFill random;
  // How long a directory's lock that another process holds is waited for.
  LockWait lockWait{};
  // How much of audit's findings is held in memory before the rest goes to a temporary file.
  std::size_t findingBudget = kFindingBudget;
};

// Parses `args` with the command's parser. On failure the parser's text is printed and nothing
// is returned: the command then returns 2.
std::optional<ParsedOptions> parseCommandOptions(const OptionParser& parser, Args args, Io& io);

// The tree a network command works on: the first word after the options, else the directory
// generate writes into.
std::string targetOrDefault(const ParsedOptions& parsed);

// A target that is neither a regular file nor a directory is a wrong command line, not a
// finding: true, with the message printed, and the command returns 2.
bool rejectWrongTarget(const struct stat& st, Console& console);

int runGenerate(Args args, Io& io);
int runValidate(Args args, Io& io);
int runAudit(Args args, Io& io);
int runStatus(Args args, Io& io);
int runOrvoPeer(Args args, Io& io);
int runOrvoSync(Args args, Io& io);
int runKeys(Args args, Io& io);

}  // namespace tunrig
