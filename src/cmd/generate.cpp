// The generate command: a node's configuration file and key files, from options or prompts.
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/keys.h"
#include "base/netaddr.h"
#include "base/quote.h"
#include "base/text.h"
#include "cmd/commands.h"
#include "cmd/options.h"
#include "lexical/validators.h"
#include "net/nodeaddress.h"
#include "net/nodeconf.h"
#include "sys/atomicfile.h"
#include "sys/fsys.h"
#include "sys/safewrite.h"

namespace tunrig {

namespace {

constexpr mode_t kDirMode = 0755;

// The address value that asks for the lowest free one.
constexpr std::string_view kNextAddress = "next";

constexpr ShortText kIpPrompt =
    ShortText("Enter IP (").append(kNodeAddressForm.view()).append("): ");

// The command's settings; host name and address may still be filled in from prompts.
struct genOptions {
  std::string hostname;
  std::string ip;       // as given: an address, or "next"
  IpAddress address{};  // settled from `ip`
  std::string iface;
  std::string routingWord;
  Routing routing = Routing::WgOnly;  // settled from `routingWord`
  std::string outDir;
  bool force = false;
  bool nonInteractive = false;
};

genOptions genOptionsOf(const ParsedOptions& parsed) {
  return genOptions{
      .hostname = std::string(parsed.text("hostname")),
      .ip = std::string(parsed.text("ip")),
      .address = {},
      .iface = std::string(parsed.text("interface")),
      .routingWord = std::string(parsed.text("routing")),
      .routing = Routing::WgOnly,
      .outDir = std::string(parsed.text("out")),
      .force = parsed.flag("force"),
      .nonInteractive = parsed.flag("yes"),
  };
}

// Asks and returns the answer without surrounding white space. Only typed answers are trimmed;
// option values are taken as given.
std::string ask(Io& io, std::string_view question) {
  io.console.prompt(question);
  return std::string(trimSpace(io.input.readLine()));
}

// Host name and address (prompting for whichever is missing), interface name and routing mode.
MaybeError settleNodeValues(genOptions& opts, Io& io) {
  if (opts.hostname.empty()) opts.hostname = ask(io, "Enter hostname: ");
  if (auto err = validateHostname(opts.hostname)) return err;
  if (opts.ip.empty()) opts.ip = ask(io, kIpPrompt.view());
  if (opts.ip != kNextAddress) {
    if (auto err = validateIPHost(opts.ip)) return err;
    auto address = checkNodeAddress(opts.ip);
    if (!address) return std::move(address.error());
    opts.address = *address;
  }
  if (opts.iface.empty()) opts.iface = "wg0";
  // The interface name becomes part of a file name; a "/" would place it outside the output
  // directory.
  if (opts.iface.find('/') != std::string::npos) return Error{"invalid interface name"};
  auto routing = routingOfWord(opts.routingWord);
  if (!routing) return Error{"routing must be wg_only or full_tunnel"};
  opts.routing = *routing;
  return std::nullopt;
}

// For `next`, the address chosen (said in an info line); for a given one, the check that no other
// node file in the output directory holds it. The caller holds the directory's lock, so no other
// run takes the same address before this one's files are written.
MaybeError settleAddress(genOptions& opts, Console& console) {
  std::string ownPath = joinPath(opts.outDir, configFileName(opts.hostname, opts.iface));
  if (opts.ip != kNextAddress) {
    return checkAddressFree(opts.outDir, ownPath, opts.address);
  }
  auto chosen = chooseNextAddress(opts.outDir, ownPath);
  if (!chosen) return std::move(chosen.error());
  opts.address = chosen->address;
  console.info(chosen->said);
  return std::nullopt;
}

// The output directory's lock, held from choosing the address until the files are written:
// another run picks another address, and a reader that takes the lock never finds half a set.
// A directory this user may write but not read (a drop box) cannot be opened to be locked; a set
// with a given address is then written without the lock, as it always was.
Result<std::optional<DirectoryLock>> lockOutputDir(const genOptions& opts, Io& io) {
  auto lock =
      DirectoryLock::acquire(cleanPath(opts.outDir), LockMode::Exclusive, io.lockWait, io.console);
  if (lock) return std::optional<DirectoryLock>(std::move(*lock));
  if (lock.error().code == EACCES && opts.ip != kNextAddress) return std::nullopt;
  return std::unexpected(std::move(lock.error()));
}

// The node's files in the order they are written: the document, then the private and the public
// key file.
std::array<SetFile, 3> nodeFiles(const genOptions& opts, const std::string& outDir,
                                 const SecretText& b, const KeyPair& keys) {
  auto file = [&outDir](std::string name, std::string_view content, bool secret) {
    std::string path = joinPath(outDir, name);
    return SetFile{std::move(name), std::move(path), content, secret};
  };
  return {file(configFileName(opts.hostname, opts.iface), b.view(), true),
          file(privateKeyFileName(opts.hostname), keys.priv.view(), true),
          file(publicKeyFileName(opts.hostname), keys.pub, false)};
}

// True when writing to `confPath` may go ahead: nothing stands there, the user said so on the
// command line, or answers y / yes now.
bool mayWrite(const genOptions& opts, const std::string& confPath, bool confExists, Io& io) {
  if (opts.force || opts.nonInteractive || !confExists) return true;
  io.console.warn(showValue(confPath) + " exists");
  std::string ans = toLower(ask(io, "Overwrite? (y/N): "));
  return ans == "y" || ans == "yes";
}

// Opens every file as it was checked, makes the secret ones unreadable to others and writes the
// set. Interrupts wait until the set is written or undone, and take effect before any message.
MaybeError writeNodeFiles(const OutputDir& dir, std::span<const SetFile> files,
                          std::span<const EntryState> checked, Console& console) {
  HeldSignals held;
  auto set = OpenFileSet::open(dir, files, checked);
  if (!set) return std::move(set.error());
  auto changes = set->protectSecrets();
  if (!changes) return std::move(changes.error());
  for (const ModeChange& change : *changes) {
    console.warn(showValue(change.path) + ": others could read it; mode now " +
                 octalMode(change.mode));
  }
  return set->write();
}

// A new key pair, the document made from it, and the three files written, once whatever stands in
// the output directory has been looked at and the user has agreed to replace it.
int writeNode(const genOptions& opts, Io& io) {
  auto keys = generateKeys(io.random);
  if (!keys) return failed(io.console, "failed to generate keys: " + keys.error().message);
  SecretText b =
      buildNodeConfig(opts.hostname, opts.address, opts.routing, keys->priv.view(), keys->pub);
  const std::string outDir = cleanPath(opts.outDir);
  const std::array<SetFile, 3> files = nodeFiles(opts, outDir, b, *keys);
  const std::string& confPath = files[0].path;
  // Whatever stands in the directory is looked at before anything is asked or written.
  auto dir = OutputDir::open(outDir);
  if (!dir) return failed(io.console, dir.error().message);
  auto checked = dir->check(files);
  if (!checked) return failed(io.console, checked.error().message);
  if (!mayWrite(opts, confPath, checked->front().exists(), io)) {
    return failed(io.console, "aborted");
  }
  if (auto err = writeNodeFiles(*dir, files, *checked, io.console)) {
    return failed(io.console, err->message);
  }
  io.console.info("config written: " + showValue(confPath));
  io.console.info("set permissions: chmod 600 <file>");
  return 0;
}

}  // namespace

int runGenerate(const Call& call) {
  Io& io = call.io;
  genOptions opts = genOptionsOf(call.options);
  if (auto err = preparePatterns({Field::hostname, Field::ipHost})) return call.fail(err->message);
  if (auto err = settleNodeValues(opts, io)) return call.reject(err->message);
  if (auto err = makeDirs(opts.outDir, kDirMode)) return call.fail(err->message);
  // Held from choosing or checking the address until the files are written.
  auto lock = lockOutputDir(opts, io);
  if (!lock) return call.fail(lock.error().message);
  if (auto err = settleAddress(opts, io.console)) return call.fail(err->message);
  return writeNode(opts, io);
}

}  // namespace tunrig
