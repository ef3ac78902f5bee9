// disable, enable and expire: one state line of a node's configuration file set or taken out,
// the rest of the file kept byte for byte, written with generate's safety under the directory's
// lock. orvo-sync then takes the node off the hub or puts it back.
#include <ctime>

#include "base/quote.h"
#include "cmd/commands.h"
#include "cmd/nodecmd.h"
#include "net/nodestate.h"
#include "sys/safewrite.h"

namespace tunrig {

namespace {

// What a run asks of the line, and what it says.
struct StateChange {
  StateWord word;
  // Empty asks for the line to be taken out, which is how enable and "expire --at never" are
  // expressed.
  std::optional<UtcSeconds> at;
  std::string done;     // "n2 disabled"
  std::string already;  // "n2 is already disabled"
};

// A disabled line is compared by presence alone, because runDisable passes the current time: a
// node disabled at 1000 and disabled again at 2000 counts as already so. An expiry is compared by
// value, so a different date is a change and the same date is not.
bool alreadySo(const StateLines& state, const StateChange& change) {
  if (change.word == StateWord::Disabled)
    return state.disabledAt.has_value() == change.at.has_value();
  return state.expiresAt == change.at;
}

// The next step, once the file is written.
std::string nextStep(const NodeCommand& node, const StateLines& after, UtcSeconds now) {
  // Judged from both state lines and the clock, so a node just enabled still counts as off when
  // its expiry has passed.
  const bool off = lifeAt(after, now) != NodeLife::On;
  if (off) return "run tunrig orvo-sync --apply to take " + node.host + " off the hub";
  if (after.expiresAt) {
    return "the first tunrig orvo-sync --apply from " + formatUtcShort(*after.expiresAt) +
           " on takes " + node.host + " off the hub";
  }
  return "run tunrig orvo-sync --apply to put " + node.host + " on the hub";
}

// Writes the text as a set of one file, checked before it is replaced. A failure's message is
// printed here, so the caller only passes the status on.
int writeState(const NodeCommand& node, std::string_view text, const Call& call) {
  auto dir = OutputDir::open(node.dir);
  if (!dir) return call.fail(dir.error().message);
  const SetFile files[] = {{node.confName, node.confPath, text, true}};
  auto checked = dir->check(files);
  if (!checked) return call.fail(checked.error().message);
  if (auto err = writeCheckedSet(*dir, files, *checked, call.console())) {
    return call.fail(err->message);
  }
  return 0;
}

// The shared body of the three commands. `node` holds the directory's lock until this returns, so
// the text that is read, changed and written back stays under one lock. A status from a helper
// comes with its message already printed.
int changeState(const Call& call, std::string_view word, StateChange change) {
  auto node = openNodeCommand(call, word);
  if (!node) return node.error();
  auto file = readNodeFile(call, *node);
  if (!file) return file.error();
  const std::string& shown = file->shown;
  const std::string_view text = file->content.text();
  // Returning before the write keeps the time of the first disable in the file.
  if (alreadySo(file->state, change)) {
    call.console().info(change.already);
    return 0;
  }
  SecretText next = withStateLine(text, change.word, change.at);
  if (int status = writeState(*node, next.view(), call)) return status;
  call.console().info(change.done + ": " + shown);
  // Read back from the new text, so that the state line this run did not touch counts too.
  StateLines after = readStateLines(next.view()).state;
  const UtcSeconds now = std::time(nullptr);
  // Enabling takes out only the disabled line. A node that also has an expiry of yesterday stays
  // off the hub, and the user has to move or drop that expiry as well.
  if (change.word == StateWord::Disabled && !change.at && lifeAt(after, now) != NodeLife::On) {
    call.console().warn(node->host + " is still " + lifeText(after, now) + ": tunrig expire " +
                        node->host + " --at DATE|never");
  }
  call.console().line(nextStep(*node, after, now));
  return 0;
}

// Runs before openNodeCommand has checked the word, hence the empty result for a missing name and
// showValue for whatever was typed.
std::string hostWord(const Call& call) {
  Args words = call.options.remaining();
  return words.empty() ? std::string() : showValue(words.front());
}

}  // namespace

// runExpire depends on this check: there a text that does not parse leaves the time empty, just as
// "never" does, and would take the expiry out.
MaybeError expireValues(const ParsedOptions& parsed) {
  std::string_view at = parsed.text("at");
  if (at.empty()) return Error{"expire needs --at DATE: YYYY-MM-DD, an RFC 3339 time, or never"};
  if (at == "never" || parseGivenTime(at)) return std::nullopt;
  return Error{"--at " + quoteValue(at) +
               ": not a date (YYYY-MM-DD), an RFC 3339 time (2027-02-01T09:30:00+01:00) or "
               "never"};
}

int runDisable(const Call& call) {
  const std::string host = hostWord(call);
  return changeState(
      call, "disable",
      {StateWord::Disabled, std::time(nullptr), host + " disabled", host + " is already disabled"});
}

int runEnable(const Call& call) {
  const std::string host = hostWord(call);
  return changeState(
      call, "enable",
      {StateWord::Disabled, std::nullopt, host + " enabled", host + " is already enabled"});
}

int runExpire(const Call& call) {
  const std::string host = hostWord(call);
  std::string_view given = call.options.text("at");
  std::optional<UtcSeconds> at;
  if (given != "never") at = parseGivenTime(given);
  if (!at) {
    return changeState(call, "expire",
                       {StateWord::Expires, std::nullopt, host + " has no expiry",
                        host + " already has no expiry"});
  }
  const std::string when = formatUtcShort(*at);
  return changeState(
      call, "expire",
      {StateWord::Expires, at, host + " expires " + when, host + " already expires " + when});
}

}  // namespace tunrig
