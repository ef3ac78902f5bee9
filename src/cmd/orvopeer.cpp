// orvo-peer: prints the [Peer] block the hub needs for one node. It writes no file and reads no
// input; the values are checked and then printed exactly as given.
#include <string>

#include "base/keys.h"
#include "cmd/commands.h"
#include "lexical/validators.h"
#include "net/hubpeer.h"
#include "net/nodeaddress.h"

namespace tunrig {

namespace {

constexpr ShortText kIpHelp = ShortText("Node IP (").append(kNodeAddressForm.view()).append(")");

constexpr OptionSpec kOrvoPeerOptions[] = {
    {"name", OptionKind::Text, "", "Node name"},
    {"pub", OptionKind::Text, "", "WireGuard public key"},
    {"ip", OptionKind::Text, "", kIpHelp.view()},
};

}  // namespace

int runOrvoPeer(Args args, Io& io) {
  static constexpr OptionParser parser{"orvo-peer", kOrvoPeerOptions};
  auto parsed = parseCommandOptions(parser, args, io);
  if (!parsed) return 2;
  std::string_view name = parsed->text("name");
  std::string_view pub = parsed->text("pub");
  std::string_view ip = parsed->text("ip");
  if (name.empty() || pub.empty() || ip.empty()) {
    io.console.fail("--name, --pub and --ip are required");
    return 2;
  }
  if (auto err = preparePatterns({Field::hostname, Field::wgKey, Field::ipHost})) {
    io.console.fail(err->message);
    return 1;
  }
  // In this order; only the first failing check is reported.
  MaybeError err = validateHostname(name);
  if (!err) err = validateWGKey(pub);
  if (!err) err = validateIPHost(ip);
  if (!err) {
    if (auto address = checkNodeAddress(ip); !address) err = std::move(address.error());
  }
  // The lexical rule takes any base64 character last; wg takes only those whose 2 bits past the
  // 32 bytes are 0, so each key has one text.
  if (!err && !decodeKey(pub))
    err = Error{
        "invalid WireGuard key format: its last character before \"=\" must be one of "
        "AEIMQUYcgkosw048"};
  if (err) {
    io.console.fail(err->message);
    return 2;
  }

  const HubSettings hub;
  io.console.head("Add the following to Orvo's " + std::string(hub.hubFilePath));
  io.console.line("# " + std::string(name));
  for (const std::string& line : hubPeerLines(pub, ip)) io.console.line(line);
  return 0;
}

}  // namespace tunrig
