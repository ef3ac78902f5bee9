// orvo-peer: prints the [Peer] block the hub needs for one node. It writes no file and reads no
// input; the values are checked and then printed exactly as given.
#include <string>

#include "base/keys.h"
#include "cmd/commands.h"
#include "lexical/validators.h"
#include "net/hubpeer.h"
#include "net/nodeaddress.h"

namespace tunrig {

int runOrvoPeer(const Call& call) {
  std::string_view name = call.options.text("name");
  std::string_view pub = call.options.text("pub");
  std::string_view ip = call.options.text("ip");
  if (name.empty() || pub.empty() || ip.empty()) {
    return call.reject("--name, --pub and --ip are required");
  }
  if (auto err = preparePatterns({Field::hostname, Field::wgKey, Field::ipHost})) {
    return call.fail(err->message);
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
  if (err) return call.reject(err->message);

  const HubSettings hub;
  call.console().head("Add the following to Orvo's " + std::string(hub.hubFilePath));
  call.console().line("# " + std::string(name));
  for (const std::string& line : hubPeerLines(pub, ip)) call.console().line(line);
  return 0;
}

}  // namespace tunrig
