/*
 * Joins the given values into the three lines without checking them; the comma before the routes
 * is written only when there are routes, so a plain node ends at "/32".
 */
#include "net/hubpeer.h"

namespace tunrig {

std::array<std::string, 3> hubPeerLines(std::string_view pub, std::string_view ip,
                                        std::string_view routes) {
  std::string publicKey = "PublicKey = ";
  publicKey.append(pub);
  std::string allowedIPs = "AllowedIPs = ";
  allowedIPs.append(ip).append("/32");
  if (!routes.empty()) allowedIPs.append(", ").append(routes);
  return {"[Peer]", std::move(publicKey), std::move(allowedIPs)};
}

}  // namespace tunrig
