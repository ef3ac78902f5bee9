// Addresses and networks as numbers, read the way WireGuard's tools read them, with the prefix
// and overlap tests the checks across peers and files need.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunrig {

struct IpAddress {
  bool v6 = false;
  // IPv4 in the first four bytes, network order.
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};

struct IpNetwork {
  IpAddress addr;
  int prefix = 0;  // 0-32 or 0-128
  bool operator==(const IpNetwork&) const = default;
};

// inet_pton's rules: IPv4 as four decimal octets 0-255 without leading zeros; IPv6 (any text
// holding ":") in RFC 4291 form, no zone.
std::optional<IpAddress> parseAddress(std::string_view text);

// An address, optionally "/" and a decimal prefix of at most 32 (IPv4) or 128 (IPv6) digits
// only; without a prefix the network is the single address (/32 or /128). As wg reads an
// AllowedIPs item.
std::optional<IpNetwork> parseNetwork(std::string_view text);

// Why parseAddress refuses `text`, for a message: "empty", "not an IPv6 address" (text with
// ":"), "not decimal octets", "not four octets", "leading zero", "octet over 255" or "not an
// address"; empty when it takes it.
std::string_view addressFault(std::string_view text);

// True when `net` holds `a` (same family).
bool contains(const IpNetwork& net, const IpAddress& a);
// True when the two networks share at least one address (same family).
bool overlaps(const IpNetwork& a, const IpNetwork& b);
// True when bits beyond the prefix are set (10.8.0.7/24).
bool hasHostBits(const IpNetwork& net);

// The network with the host bits cleared (10.8.0.7/24 gives 10.8.0.0/24), and its last address
// (10.8.0.255).
IpNetwork networkOf(const IpNetwork& net);
IpAddress lastAddress(const IpNetwork& net);
// The networks as wg holds them: host bits cleared, each once, in one order.
std::vector<IpNetwork> routedSet(std::vector<IpNetwork> items);

// The IPv4 address as a number (first byte highest); 0 for IPv6.
std::uint32_t ipv4Value(const IpAddress& a);
// The IPv4 address of that number.
IpAddress ipv4Address(std::uint32_t value);

// Canonical texts: "10.8.0.7", "fd00::1", "10.8.0.0/24".
std::string formatAddress(const IpAddress& a);
std::string formatNetwork(const IpNetwork& n);

}  // namespace tunrig
