// The rotate command: a node gets a new key pair and keeps everything else. Its file keeps every
// byte but the PrivateKey line's value (so its address, interface, routing and state lines stay),
// and the three files are written as generate writes them, all or nothing, under the lock of
// their directory.
#include <fcntl.h>

#include <optional>
#include <string>
#include <vector>

#include "base/hubsettings.h"
#include "base/keys.h"
#include "base/quote.h"
#include "base/text.h"
#include "cmd/commands.h"
#include "lexical/validators.h"
#include "net/nodeconf.h"
#include "net/rotatekey.h"
#include "net/sitefiles.h"
#include "sys/filecontent.h"
#include "sys/fsys.h"
#include "sys/lock.h"
#include "sys/safewrite.h"

namespace tunrig {

namespace {

// The interface of the host's one configuration file in `dir`, or the reason there is none
// (status 1 when it has none, 2 when it has several).
Result<std::string> onlyInterface(const DirHandle& dir, const std::string& shownDir,
                                  const std::string& host, int& status) {
  auto listing = listDirectory(dir, shownDir);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> found;
  const std::string prefix = host + "_";
  for (const DirEntry& e : *listing) {
    if (e.name.starts_with(prefix) && e.name.ends_with(".conf") &&
        e.name.size() > prefix.size() + 5) {
      found.push_back(e.name.substr(prefix.size(), e.name.size() - prefix.size() - 5));
    }
  }
  status = found.empty() ? 1 : 2;
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    return std::unexpected(Error{"no configuration file of " + host + " in " + shownDir});
  }
  std::string names;
  for (const std::string& f : found) names.append(names.empty() ? "" : ", ").append(showValue(f));
  return std::unexpected(
      Error{host + " has files for several interfaces (" + names + "): name one with --interface"});
}

// The node's files in the order they are written; the psk file when `psk` is not empty.
std::vector<SetFile> rotatedFiles(const std::string& outDir, const std::string& host,
                                  const std::string& iface, const SecretText& conf,
                                  const KeyPair& keys, const SecretText& psk) {
  auto file = [&outDir](std::string name, std::string_view content, bool secret) {
    std::string path = joinPath(outDir, name);
    return SetFile{std::move(name), std::move(path), content, secret};
  };
  std::vector<SetFile> files{file(configFileName(host, iface), conf.view(), true),
                             file(privateKeyFileName(host), keys.priv.view(), true),
                             file(publicKeyFileName(host), keys.pub, false)};
  if (!psk.empty()) files.push_back(file(presharedKeyFileName(host), psk.view(), true));
  return files;
}

// What becomes of the node's preshared key: a new one when it has one or --psk asks for one,
// none with --no-psk.
struct PskChoice {
  bool had = false;
  bool want = false;
};

// The node file's new text: the new key pair, and the preshared key as chosen (`psk` gets the
// new key, or stays empty).
Result<SecretText> rotatedText(std::string_view text, const KeyPair& keys, const PskChoice& choice,
                               const std::string& host, SecretText& psk, RandomFill random) {
  auto conf = withNewKey(text, keys.priv.view(), keys.pub);
  if (!conf || (!choice.want && !choice.had)) return conf;
  if (choice.want) {
    auto fresh = generatePresharedKey(random);
    if (!fresh) return std::unexpected(Error{"failed to generate keys: " + fresh.error().message});
    psk = std::move(*fresh);
  }
  return withPresharedKey(conf->view(), psk.view(), presharedKeyFileName(host));
}

// A wg_only node's AllowedIPs as they are now: the node network, then every other node's routes
// in the directory. The one thing rotate does not keep from the old file; a file that routes
// them already keeps its line byte for byte.
Result<SecretText> withReachNow(SecretText conf, const std::string& outDir,
                                const std::string& host) {
  const NodeNetwork network = HubSettings{}.network;
  std::optional<std::vector<IpNetwork>> allowed = wgOnlyAllowedOf(conf.view(), network);
  if (!allowed) return conf;
  auto files = readSiteFiles(outDir, host);
  if (!files) return std::unexpected(std::move(files.error()));
  std::vector<IpNetwork> reach = reachOf(*files, host);
  std::vector<IpNetwork> wanted = reach;
  wanted.push_back(network.network());
  if (routedSet(std::move(wanted)) == *allowed) return conf;
  return withPeerAllowedIPs(conf.view(), wgOnlyAllowedIPs(network, reach));
}

// The node's file read, its new text made, the node's files written; without a preshared key,
// an old psk file goes with the old set.
int rotateIn(const OutputDir& dir, const std::string& outDir, const std::string& host,
             const std::string& iface, std::optional<bool> pskWanted, Io& io) {
  const std::string name = configFileName(host, iface);
  const std::string shown = joinPath(outDir, name);
  auto text = readRegularFile(dir.fd(), name, showValue(shown));
  if (!text) return failed(io.console, text.error().message);
  auto keys = generateKeys(io.random);
  if (!keys) return failed(io.console, "failed to generate keys: " + keys.error().message);
  PskChoice choice{.had = hasPresharedKey(text->text()), .want = false};
  choice.want = pskWanted.value_or(choice.had);
  SecretText psk;
  auto rotated = rotatedText(text->text(), *keys, choice, host, psk, io.random);
  if (!rotated) return failed(io.console, showValue(shown) + ": " + rotated.error().message);
  auto conf = withReachNow(std::move(*rotated), outDir, host);
  if (!conf) return failed(io.console, showValue(shown) + ": " + conf.error().message);
  const std::vector<SetFile> files = rotatedFiles(outDir, host, iface, *conf, *keys, psk);
  auto checked = dir.check(files);
  if (!checked) return failed(io.console, checked.error().message);
  Result<std::optional<LeftOutFile>> leftOut = std::nullopt;
  const std::string pskName = presharedKeyFileName(host);
  if (!choice.want) leftOut = checkLeftOut(dir, pskName, joinPath(outDir, pskName));
  if (!leftOut) return failed(io.console, leftOut.error().message);
  const LeftOutFile* gone = *leftOut ? &**leftOut : nullptr;
  if (auto err = writeCheckedSet(dir, files, *checked, io.console, gone, true)) {
    return failed(io.console, err->message);
  }
  io.console.info(host + ": new key " + shortKey(keys->pub));
  if (choice.want) {
    io.console.info(host + ": new preshared key in " + showValue(joinPath(outDir, pskName)));
  } else if (choice.had) {
    io.console.info(host + ": preshared key taken away");
  }
  io.console.info("config written: " + showValue(shown));
  io.console.info("install it on " + host + ", then run tunrig orvo-sync --apply to put the " +
                  "new key on the hub");
  return 0;
}

}  // namespace

int runRotate(const Call& call) {
  Io& io = call.io;
  Args words = call.options.remaining();
  if (words.empty()) return call.reject("name the node to rotate: tunrig rotate NODE");
  std::string host(words.front());
  if (auto err = preparePatterns({Field::hostname})) return call.fail(err->message);
  if (auto err = validateHostname(host)) return call.reject(err->message);
  if (call.options.flag("psk") && call.options.flag("no-psk")) {
    return call.reject("--psk and --no-psk: name one of them");
  }
  std::optional<bool> pskWanted;
  if (call.options.flag("psk")) pskWanted = true;
  if (call.options.flag("no-psk")) pskWanted = false;
  std::string iface(call.options.text("interface"));
  if (iface.find('/') != std::string::npos) return call.reject("invalid interface name");
  const std::string outDir = cleanPath(std::string(call.options.text("out")));
  auto lock = lockOutputDir(outDir, false, io.lockWait, io.console);
  if (!lock) return call.fail(lock.error().message);
  auto dir = OutputDir::open(outDir);
  if (!dir) return call.fail(dir.error().message);
  if (iface.empty()) {
    auto handle = openDirectory(AT_FDCWD, outDir, showValue(outDir), true);
    if (!handle) return call.fail(handle.error().message);
    int status = 1;
    auto only = onlyInterface(*handle, showValue(outDir), host, status);
    if (!only)
      return status == 2 ? call.reject(only.error().message) : call.fail(only.error().message);
    iface = *only;
  }
  return rotateIn(*dir, outDir, host, iface, pskWanted, io);
}

}  // namespace tunrig
