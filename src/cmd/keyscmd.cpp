// The keys command: one fresh private key, and a hint for deriving its public key.
#include "cmd/commands.h"
#include "base/keys.h"
#include "base/secret.h"

namespace tunrig {

int runKeys(Args args, Io& io) {
  static constexpr OptionParser parser{"keys", {}};
  if (!parseCommandOptions(parser, args, io)) return 2;
  // The public key is never shown, so it is never computed.
  auto priv = generatePrivateKey(io.random);
  if (!priv) {
    io.console.fail(priv.error().message);
    return 1;
  }
  SecretText line(12 + kKeyTextSize);
  line.append("PrivateKey: ").append(priv->view());
  io.console.line(line.view());
  io.console.line("(Use 'wg pubkey' to derive PublicKey safely)");
  return 0;
}

}  // namespace tunrig
