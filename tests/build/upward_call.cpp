// A program that calls net's interfaceOfHubFile. Linked to net's library it builds; linked to
// base's alone, as a unit of base would be, it must fail to link (build.upward_call).
#include "net/wgquick.h"

int main() {
  return tunrig::interfaceOfHubFile("/etc/wireguard/wg0.conf") == "wg0" ? 0 : 1;
}
