// Placeholder until the command lands.
#include "commands.h"

namespace tunrig {
int runOrvoPeer(Args, Io& io) {
  io.console.fail("not built yet");
  return 2;
}
}  // namespace tunrig
