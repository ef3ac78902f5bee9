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

#include "base/hubsettings.h"
#include "base/keys.h"
#include "base/netaddr.h"
#include "base/quote.h"
#include "base/text.h"
#include "cmd/commands.h"
#include "cmd/options.h"
#include "cmd/routecmd.h"
#include "lexical/validators.h"
#include "net/nodeaddress.h"
#include "net/nodeconf.h"
#include "net/nodestate.h"
#include "net/rotatekey.h"
#include "net/sitefiles.h"
#include "sys/ask.h"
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
  bool psk = false;                   // a preshared key too
  std::string expiresWord;            // as given; empty: none
  std::optional<UtcSeconds> expires;  // settled from `expiresWord`
  std::string routesWord;             // as given; empty: none
  std::vector<IpNetwork> routes;      // settled from `routesWord`
  std::vector<IpNetwork> reach;       // a wg_only node's: every other node's routes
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
      .psk = parsed.flag("psk"),
      .expiresWord = std::string(parsed.text("expires")),
      .expires = std::nullopt,
      .routesWord = std::string(parsed.text("route")),
      .routes = {},
      .reach = {},
  };
}

// Host name and address (prompting for whichever is missing), interface name and routing mode.
MaybeError settleNodeValues(genOptions& opts, Io& io) {
  if (opts.hostname.empty()) opts.hostname = ask(io.console, io.input, "Enter hostname: ");
  if (auto err = validateHostname(opts.hostname)) return err;
  if (opts.ip.empty()) opts.ip = ask(io.console, io.input, kIpPrompt.view());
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
  if (!opts.expiresWord.empty()) {
    opts.expires = parseGivenTime(opts.expiresWord);
    if (!opts.expires) {
      return Error{"--expires " + quoteValue(opts.expiresWord) +
                   ": not a date (YYYY-MM-DD) or an RFC 3339 time (2027-02-01T09:30:00+01:00)"};
    }
  }
  if (!opts.routesWord.empty()) {
    auto routes = routesOfWord(opts.routesWord);
    if (!routes) return std::move(routes.error());
    opts.routes = std::move(*routes);
    const HubSettings hub;
    if (auto refusal = refuseRoutes(opts.routes, opts.hostname, {}, hub.network, hub.orvoHost))
      return Error{std::move(refusal->text)};
  }
  return std::nullopt;
}

// The routes of the other node files in the output directory: the node's own must overlap none,
// and a wg_only node routes them all. The caller holds the directory's lock.
MaybeError settleRoutes(genOptions& opts) {
  auto files = readSiteFiles(opts.outDir, opts.hostname);
  if (!files) return std::move(files.error());
  const HubSettings hub;
  if (auto refusal = refuseRoutes(opts.routes, opts.hostname, *files, hub.network, hub.orvoHost))
    return Error{std::move(refusal->text)};
  if (opts.routing == Routing::WgOnly) opts.reach = reachOf(*files, opts.hostname);
  return std::nullopt;
}

// The node's document: its routes line, and a wg_only node's AllowedIPs with every other node's
// routes after the node network.
SecretText nodeDocument(const genOptions& opts, const KeyPair& keys, std::string_view psk) {
  SecretText b =
      buildNodeConfig(opts.hostname, opts.address, opts.routing, keys.priv.view(), keys.pub, psk);
  if (opts.expires) b = withStateLine(b.view(), StateWord::Expires, *opts.expires);
  if (!opts.routes.empty()) b = withRoutesLine(b.view(), opts.routes);
  if (!opts.reach.empty()) {
    // buildNodeConfig writes the one AllowedIPs line of the one [Peer].
    b = std::move(
        *withPeerAllowedIPs(b.view(), wgOnlyAllowedIPs(HubSettings{}.network, opts.reach)));
  }
  return b;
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

// The node's files in the order they are written: the document, the private and the public key
// file, and the preshared key file when there is one.
std::vector<SetFile> nodeFiles(const genOptions& opts, const std::string& outDir,
                               const SecretText& b, const KeyPair& keys, const SecretText& psk) {
  auto file = [&outDir](std::string name, std::string_view content, bool secret) {
    std::string path = joinPath(outDir, name);
    return SetFile{std::move(name), std::move(path), content, secret};
  };
  std::vector<SetFile> files{file(configFileName(opts.hostname, opts.iface), b.view(), true),
                             file(privateKeyFileName(opts.hostname), keys.priv.view(), true),
                             file(publicKeyFileName(opts.hostname), keys.pub, false)};
  if (!psk.empty()) files.push_back(file(presharedKeyFileName(opts.hostname), psk.view(), true));
  return files;
}

// The preshared key, when one is asked for; empty without.
Result<SecretText> presharedKeyFor(const genOptions& opts, RandomFill random) {
  if (!opts.psk) return SecretText();
  return generatePresharedKey(random);
}

// A new key pair, the document made from it, and the node's files written, once whatever stands
// in the output directory has been looked at and the user has agreed to replace it. Without a
// preshared key, an old one's file goes with the rest of the old set.
int writeNode(const genOptions& opts, Io& io) {
  auto keys = generateKeys(io.random);
  if (!keys) return failed(io.console, "failed to generate keys: " + keys.error().message);
  auto psk = presharedKeyFor(opts, io.random);
  if (!psk) return failed(io.console, "failed to generate keys: " + psk.error().message);
  SecretText b = nodeDocument(opts, *keys, psk->view());
  const std::string outDir = cleanPath(opts.outDir);
  const std::vector<SetFile> files = nodeFiles(opts, outDir, b, *keys, *psk);
  const std::string& confPath = files[0].path;
  // Whatever stands in the directory is looked at before anything is asked or written.
  auto dir = OutputDir::open(outDir);
  if (!dir) return failed(io.console, dir.error().message);
  auto checked = dir->check(files);
  if (!checked) return failed(io.console, checked.error().message);
  Result<std::optional<LeftOutFile>> leftOut = std::nullopt;
  if (!opts.psk) {
    const std::string name = presharedKeyFileName(opts.hostname);
    leftOut = checkLeftOut(*dir, name, joinPath(outDir, name));
    if (!leftOut) return failed(io.console, leftOut.error().message);
  }
  bool agreed = opts.force || opts.nonInteractive;
  if (!mayWrite(agreed, confPath, checked->front().exists(), io.console, io.input)) {
    return failed(io.console, "aborted");
  }
  const LeftOutFile* gone = *leftOut ? &**leftOut : nullptr;
  if (auto err = writeCheckedSet(*dir, files, *checked, io.console, gone)) {
    return failed(io.console, err->message);
  }
  io.console.info("config written: " + showValue(confPath));
  io.console.info("set permissions: chmod 600 <file>");
  if (!opts.routes.empty()) sayStaleNodeFiles(outDir, io.console);
  return 0;
}

}  // namespace

int runGenerate(const Call& call) {
  Io& io = call.io;
  genOptions opts = genOptionsOf(call.options);
  if (auto err = preparePatterns({Field::hostname, Field::ipHost})) return call.fail(err->message);
  if (auto err = settleNodeValues(opts, io)) return call.reject(err->message);
  if (auto err = makeDirs(opts.outDir, kDirMode)) return call.fail(err->message);
  // Held from choosing or checking the address until the files are written: another run picks
  // another address. A drop box is written without it when the address is given.
  auto lock =
      lockOutputDir(cleanPath(opts.outDir), opts.ip != kNextAddress, io.lockWait, io.console);
  if (!lock) return call.fail(lock.error().message);
  if (auto err = settleAddress(opts, io.console)) return call.fail(err->message);
  if (auto err = settleRoutes(opts)) return call.fail(err->message);
  return writeNode(opts, io);
}

}  // namespace tunrig
