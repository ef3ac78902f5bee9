// The command table and the dispatcher: each command's word, options, target and function, and
// the opening they share. The table is constant data: nothing of it is made at start-up.
#include <ctime>

#include "base/hubsettings.h"
#include "base/quote.h"
#include "build_config.h"
#include "cmd/commands.h"
#include "net/livereport.h"
#include "sys/fsys.h"

namespace tunrig {

namespace {

// A constant object, so that the option tables below can take the hub file's default path from it
// and stay constant themselves.
constexpr HubSettings kHub{};

// Each row holds the option's name, its kind, the text it has when it is not given, and its help.
// The default of "out" is the same directory as kDefaultTree: change both together, or audit and
// status without a target look elsewhere than generate writes.
constexpr OptionSpec kGenerateOptions[] = {
    {"hostname", OptionKind::Text, "", "Node hostname (e.g. tovi)"},
    {"ip", OptionKind::Text, "", "Node IP (10.8.0.x)"},
    {"interface", OptionKind::Text, "wg0", "Interface name (e.g. wg0)"},
    {"routing", OptionKind::Text, "wg_only", "Routing mode: wg_only | full_tunnel"},
    {"out", OptionKind::Text, "wireguard_configs", "Output directory for configs"},
    {"force", OptionKind::Flag, "false", "Overwrite existing files without prompt"},
    {"yes", OptionKind::Flag, "false", "Non-interactive mode (assume yes)"},
    {"expires", OptionKind::Text, "", "Expiry: YYYY-MM-DD or an RFC 3339 time"},
    {"psk", OptionKind::Flag, "false", "A preshared key too, in <host>_psk.key"},
    {"route", OptionKind::Text, "", "Networks behind the node: CIDR[,CIDR...]"},
};

// The target may also be given as a plain word; settleTarget prefers the option when both are
// there.
constexpr OptionSpec kValidateOptions[] = {
    {"target", OptionKind::Text, "", "Config file or directory to validate"},
};

// No default path here, unlike status and orvo-sync: runAudit hands the empty text on and sets
// findHub.
constexpr OptionSpec kAuditOptions[] = {
    {"hub", OptionKind::Text, "", "The hub's own configuration file"},
};

// WireGuard refuses a session 180 s after its handshake; a node that keeps its tunnel alive
// (PersistentKeepalive) makes a new one every two minutes.
constexpr OptionSpec kStatusOptions[] = {
    {"hub", OptionKind::Text, kHub.hubFilePath, "The hub's own configuration file"},
    {"interface", OptionKind::Text, "", "The running interface; default: the hub file's name"},
    {"stale", OptionKind::Text, "180", "Seconds after its handshake a node is down"},
    {"ignore-down", OptionKind::Text, "",
     "Nodes that may be down or never seen: NAME,... (laptops that sleep)"},
    {"json", OptionKind::Flag, "false", "One JSON document instead of the table"},
    {"prometheus", OptionKind::Flag, "false",
     "One reading in the Prometheus text format instead of the table"},
};

constexpr OptionSpec kOrvoPeerOptions[] = {
    {"name", OptionKind::Text, "", "Node name"},
    {"pub", OptionKind::Text, "", "WireGuard public key"},
    {"ip", OptionKind::Text, "", "Node IP (10.8.0.x)"},
};

// The tree is not an option but the one other word, which settleTarget reads.
constexpr OptionSpec kOrvoSyncOptions[] = {
    {"hub", OptionKind::Text, kHub.hubFilePath, "The hub's own configuration file"},
    {"check", OptionKind::Flag, "false", "List the changes a run would make; write nothing"},
    {"apply", OptionKind::Flag, "false", "Bring the running interface in step with the file"},
    {"interface", OptionKind::Text, "", "The running interface; default: the hub file's name"},
};

// The node commands: the node's name, before or after these.
constexpr OptionSpec kRemoveOptions[] = {
    {"interface", OptionKind::Text, "", "The interface of its configuration file, if several"},
    {"out", OptionKind::Text, "wireguard_configs", "The directory of the node's files"},
    {"yes", OptionKind::Flag, "false", "Remove without asking"},
};

// Shared by disable and enable: an option added here appears in both.
constexpr OptionSpec kNodeStateOptions[] = {
    {"interface", OptionKind::Text, "", "The interface of its configuration file, if several"},
    {"out", OptionKind::Text, "wireguard_configs", "The directory of the node's files"},
};

constexpr OptionSpec kExpireOptions[] = {
    {"at", OptionKind::Text, "", "When: YYYY-MM-DD, an RFC 3339 time, or never"},
    {"interface", OptionKind::Text, "", "The interface of its configuration file, if several"},
    {"out", OptionKind::Text, "wireguard_configs", "The directory of the node's files"},
};

// The row of rotate has no check of values, so how "psk" and "no-psk" go together is left to
// runRotate.
constexpr OptionSpec kRotateOptions[] = {
    {"interface", OptionKind::Text, "", "The node's interface; default: its one file's"},
    {"out", OptionKind::Text, "wireguard_configs", "The directory of the node's files"},
    {"psk", OptionKind::Flag, "false", "Give the node a preshared key (one it has is renewed)"},
    {"no-psk", OptionKind::Flag, "false", "Take the node's preshared key away"},
};

constexpr OptionSpec kRouteOptions[] = {
    {"add", OptionKind::Text, "", "A network behind the node to route to it: CIDR"},
    {"remove", OptionKind::Text, "", "A network of the node's to route no more: CIDR"},
    {"update-nodes", OptionKind::Flag, "false",
     "Rewrite the wg_only node files that lack a route (no NODE)"},
    {"interface", OptionKind::Text, "", "The interface of its configuration file, if several"},
    {"out", OptionKind::Text, "wireguard_configs", "The directory of the node files"},
};

// In the order the command lists show them.
constexpr CommandRow kCommands[] = {
    {"generate", kGenerateOptions, Words::OptionsFirst, nullptr, Target::None, runGenerate},
    {"validate", kValidateOptions, Words::OptionsFirst, nullptr, Target::Named, runValidate},
    {"audit", kAuditOptions, Words::OptionsAnywhere, nullptr, Target::Tree, runAudit},
    {"status", kStatusOptions, Words::OptionsAnywhere, statusValues, Target::Tree, runStatus, true},
    {"orvo-peer", kOrvoPeerOptions, Words::OptionsFirst, nullptr, Target::None, runOrvoPeer},
    {"orvo-sync", kOrvoSyncOptions, Words::OptionsAnywhere, orvoSyncValues, Target::Tree,
     runOrvoSync},
    {"remove", kRemoveOptions, Words::OptionsAnywhere, nullptr, Target::None, runRemove},
    {"disable", kNodeStateOptions, Words::OptionsAnywhere, nullptr, Target::None, runDisable},
    {"enable", kNodeStateOptions, Words::OptionsAnywhere, nullptr, Target::None, runEnable},
    {"expire", kExpireOptions, Words::OptionsAnywhere, expireValues, Target::None, runExpire},
    {"rotate", kRotateOptions, Words::OptionsAnywhere, nullptr, Target::None, runRotate},
    {"route", kRouteOptions, Words::OptionsAnywhere, routeValues, Target::None, runRoute},
    {"keys", {}, Words::OptionsFirst, nullptr, Target::None, runKeys},
    {"version", {}, Words::Ignored, nullptr, Target::None, runVersion},
};

// The directory generate writes into, where a tree command looks when it is named no target.
constexpr std::string_view kDefaultTree = "wireguard_configs";

// The one place that chooses the form of a refusal. Both forms end with status 2, so a script can
// rely on the status whether or not it asked for JSON.
int refuse(Console& console, bool json, std::string_view text) {
  if (!json) return rejected(console, text);
  console.line(usageJson(text, std::time(nullptr)));
  return 2;
}

// The target looked at as the row says; a status other than 0 when the run ends here.
int settleTarget(const CommandRow& row, Call& call) {
  // For a row with Target::None these words stay in call.options, where the command itself can
  // read them, as the node commands do for the node's name.
  Args words = call.options.remaining();
  if (row.target == Target::None) return 0;
  if (row.target == Target::Named) {
    call.target = call.options.text("target");
    // An empty "target" counts as not given, so the first plain word is tried next, and only then
    // is the command line refused.
    if (call.target.empty() && !words.empty()) call.target = words.front();
    if (call.target.empty()) return call.reject("provide a file or directory via --target or arg");
  } else {
    call.target = words.empty() ? kDefaultTree : words.front();
  }
  auto st = statPath(call.target);
  // Only a named target ends the run here, with status 1. For a tree, targetStatus stays empty and
  // the command goes on, to report the failure in its own way.
  if (!st && row.target == Target::Named) return call.fail(st.error().message);
  if (st) call.targetStatus = *st;
  // A device, socket or pipe is refused for both kinds of target, before a command could try to
  // read it.
  if (st && !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    return call.reject("target must be file or directory");
  }
  return 0;
}

// The opening every command shares: its options, their values, then its target; then its own
// work.
int runRow(const CommandRow& row, Args args, Io& io) {
  // Words::Ignored also maps to Leading, which makes no difference, as the parser is then given no
  // words.
  const OptionParser parser{
      row.word, row.options,
      row.words == Words::OptionsAnywhere ? OptionPlace::Anywhere : OptionPlace::Leading};
  // With no words to parse, version cannot be refused for what follows it: "version --nonsense"
  // still prints the version.
  auto parsed = parser.parse(row.words == Words::Ignored ? Args{} : args);
  // When parsing failed there are no options to ask, so the raw words are searched instead:
  // "status --json" with an unknown option after it is still refused in JSON. The row's own
  // setting is tested first, since other commands have no "json" option to look up.
  bool json = row.jsonRejections && (parsed ? parsed->flag("json") : flagOnLine(args, "json"));
  // Must come before the Call is made, which needs the parsed options.
  if (!parsed) return refuse(io.console, json, parsed.error().message);
  // The Call refers to `parsed` without owning it; both live until row.run returns.
  Call call{io, *parsed, {}, std::nullopt, json};
  // Values come before the target: with a bad value and a missing path, the value is what gets
  // reported.
  if (row.values) {
    if (auto err = row.values(*parsed)) return call.reject(err->message);
  }
  // 0 means go on. That works because fail and reject return 1 and 2, never 0.
  if (int status = settleTarget(row, call)) return status;
  return row.run(call);
}

}  // namespace

int failed(Console& console, std::string_view text) {
  console.fail(text);
  return 1;
}

// Differs from failed only in the status, by which a caller tells a wrong command line from work
// that went wrong.
int rejected(Console& console, std::string_view text) {
  console.fail(text);
  return 2;
}

// Lets a command refuse something after the opening in the same form, text or JSON, that runRow
// settled on.
int Call::reject(std::string_view text) const {
  return refuse(io.console, jsonRejections, text);
}

std::span<const CommandRow> commandTable() {
  // The span views a constant array that lasts as long as the program, so callers may keep it.
  return kCommands;
}

std::string commandList() {
  std::string list;
  for (const CommandRow& c : kCommands) {
    // The separator goes before every word but the first: "generate, validate, audit" and so on.
    if (!list.empty()) list.append(", ");
    list.append(c.word);
  }
  return list;
}

// A literal: printing it builds no string. Further words are not looked at.
int runVersion(const Call& call) {
  call.console().line(build::kVersionLine);
  return 0;
}

int dispatch(std::span<const std::string_view> words, Io& io) {
  // No word at all is not an error: the status is 0, while an unknown word below gives 2.
  if (words.empty()) {
    io.console.line(build::kVersionLine);
    io.console.line("Commands: " + commandList());
    return 0;
  }
  std::string_view sub = words.front();
  Args args = words.subspan(1);
  // Rewritten before the search, so both spellings take the same path as version. Only the first
  // word is treated so; later ones belong to the command.
  if (sub == "-v" || sub == "--version") sub = "version";
  for (const CommandRow& c : kCommands) {
    // The whole word must match, with case: neither "gen" nor "Generate" finds a row.
    if (c.word == sub) return runRow(c, args, io);
  }
  // The word is whatever was typed, so showValue quotes it when its bytes could disturb the
  // terminal.
  io.console.fail("unknown command: " + showValue(sub));
  io.console.line("Available: " + commandList());
  return 2;
}

}  // namespace tunrig
