// The keys command: one fresh private key, and a hint for deriving its public key.
#include "base/keys.h"
#include "base/secret.h"
#include "cmd/commands.h"

namespace tunrig {

int runKeys(const Call& call) {
  // The public key is never shown, so it is never computed.
  auto priv = generatePrivateKey(call.io.random);
  if (!priv) return call.fail(priv.error().message);
  SecretText line(12 + kKeyTextSize);
  line.append("PrivateKey: ").append(priv->view());
  call.console().line(line.view());
  call.console().line("(Use 'wg pubkey' to derive PublicKey safely)");
  return 0;
}

}  // namespace tunrig
