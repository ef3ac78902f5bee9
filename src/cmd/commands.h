// The commands and the one table that names them. Every command returns its exit status:
// 0 success, 1 the work failed, 2 the command line or a value was rejected. The dispatcher does
// the opening every command shares (its options parsed, its target looked at); a command's
// function starts at its own work, and a step that fails is one line:
// `return call.fail(err->message);`.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/findingspool.h"
#include "base/keys.h"
#include "cmd/options.h"
#include "sys/console.h"
#include "sys/input.h"
#include "sys/lock.h"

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

// Prints `text` as an error line and returns the status it ends the command with: 1, the work
// failed; 2, the command line or a value was rejected.
int failed(Console& console, std::string_view text);
int rejected(Console& console, std::string_view text);

// How a command reads the words after its command word.
enum class Words {
  Ignored,          // not at all
  OptionsFirst,     // options, then its other words: the first that is not an option ends them
  OptionsAnywhere,  // options before or after its one other word, the target
};

// What a command works on.
enum class Target {
  None,
  // The one word besides the options, else the directory generate writes into. What is neither
  // a regular file nor a directory is refused (status 2); a status that cannot be read is the
  // command's to report (as a finding).
  Tree,
  // The option --target, else the first word after the options; it must be there (status 2
  // without one) and its status must be readable (status 1).
  Named,
};

// One run of a command: its parsed options and its target, looked at.
struct Call {
  Io& io;
  const ParsedOptions& options;
  std::string target;                       // empty for Target::None
  std::optional<struct stat> targetStatus;  // nothing when it could not be read
  bool jsonRejections = false;              // a refusal is printed as one JSON document

  Console& console() const { return io.console; }
  // Prints the error line and returns 1.
  int fail(std::string_view text) const { return failed(io.console, text); }
  // Prints why the command line was refused, in the form the command line asked for, and
  // returns 2.
  int reject(std::string_view text) const;
};

// One row of the command table.
struct CommandRow {
  std::string_view word;
  std::span<const OptionSpec> options;
  Words words;
  // The check of the options' values that comes before the target's (status 2 when it fails);
  // none when every value is the command's own work.
  MaybeError (*values)(const ParsedOptions&);
  Target target;
  int (*run)(const Call&);
  // "--json" before "--" on the command line makes a refusal one JSON document, a finding of
  // kind "usage" (status 2), even when the refusal is of the command line itself.
  bool jsonRejections = false;
};

// The commands, in the order the command lists show them.
std::span<const CommandRow> commandTable();

// "generate, validate, ..., version": the words of the table.
std::string commandList();

// Runs the command the first word names with the words after it, and returns its status. No
// word prints the version and the command list; an unknown one is refused with the list.
int dispatch(std::span<const std::string_view> words, Io& io);

MaybeError statusValues(const ParsedOptions& parsed);
MaybeError orvoSyncValues(const ParsedOptions& parsed);

int runGenerate(const Call& call);
int runValidate(const Call& call);
int runAudit(const Call& call);
int runStatus(const Call& call);
int runOrvoPeer(const Call& call);
int runOrvoSync(const Call& call);
int runRemove(const Call& call);
int runDisable(const Call& call);
int runEnable(const Call& call);
MaybeError expireValues(const ParsedOptions& parsed);
int runExpire(const Call& call);
int runRotate(const Call& call);
MaybeError routeValues(const ParsedOptions& parsed);
int runRoute(const Call& call);
int runKeys(const Call& call);
int runVersion(const Call& call);

}  // namespace tunrig
