#include "net/nodeaddress.h"

#include <optional>

#include "net/netcheck.h"
#include "net/nextaddress.h"

namespace tunrig {

namespace {

// The addresses a host of the network may have: all but the network's own and its broadcast.
Error notAHost(const IpNetwork& network) {
  return Error{
      "IP must be a host address: " + formatAddress(ipv4Address(ipv4Value(network.addr) + 1)) +
      " to " + formatAddress(ipv4Address(ipv4Value(lastAddress(network)) - 1)) +
      ", written without leading zeros"};
}

}  // namespace

MaybeError checkNodeAddress(std::string_view text, const HubSettings& settings) {
  std::optional<IpNetwork> parsed = parseNetwork(settings.network);
  const IpNetwork network = parsed ? networkOf(*parsed) : IpNetwork{};
  // inet_pton's reading is the one wg and ip use: no octet over 255, no leading zero.
  std::optional<IpAddress> address = parseAddress(text);
  if (!address || address->v6 || !contains(network, *address) || *address == network.addr ||
      *address == lastAddress(network)) {
    return notAHost(network);
  }
  if (std::optional<IpAddress> hub = parseAddress(settings.hubAddress); hub && *address == *hub) {
    return Error{"IP " + std::string(settings.hubAddress) + " is the hub's address"};
  }
  return std::nullopt;
}

MaybeError checkAddressFree(const std::string& dir, const std::string& ownPath,
                            const IpAddress& address) {
  auto found = findUsedAddresses(dir, ownPath, AddressWalk::Check);
  if (!found) return std::move(found.error());  // not reached: nothing fails the walk
  auto holder = found->holders.find(ipv4Value(address));
  if (holder == found->holders.end()) return std::nullopt;
  return Error{addressUsedText(address, holder->second)};
}

}  // namespace tunrig
