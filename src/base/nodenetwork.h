// The node network: the one IPv4 network the hub and every node live in, fixed when the program
// is built (TUNRIG_NETWORK, checked when configured: /16 to /29, canonical). The hub is its first
// host; the nodes take the hosts after it, up to the one before the broadcast address. Read from
// the build settings once, at compile time, into kBuiltInNetwork; everything that names the
// range takes a NodeNetwork as a value, so tests hand in others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/netaddr.h"
#include "build_config.h"

namespace tunrig {

// A text of a few bytes, made at compile time for the texts an option table holds, or at run time
// without an allocation.
class ShortText {
 public:
  constexpr ShortText() = default;
  constexpr explicit ShortText(std::string_view s) { append(s); }
  // What would not fit is left out; the longest text made here, the AllowedIPs line of
  // 255.255.255.248/29, is 32 bytes.
  constexpr ShortText& append(std::string_view s) {
    for (char c : s) put(c);
    return *this;
  }
  constexpr ShortText& appendNumber(std::uint32_t value) {
    char digits[10];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n != 0) put(digits[--n]);
    return *this;
  }
  constexpr std::string_view view() const { return {chars_.data(), size_}; }

 private:
  constexpr void put(char c) {
    if (size_ < chars_.size()) chars_[size_++] = c;
  }

  std::array<char, 40> chars_{};
  std::size_t size_ = 0;
};

struct NodeNetwork {
  std::uint32_t base = 0;  // the network's own address, as a number
  int prefix = 32;

  constexpr std::uint32_t broadcast() const { return base | ((1u << (32 - prefix)) - 1); }
  constexpr std::uint32_t hub() const { return base + 1; }
  constexpr std::uint32_t firstNode() const { return base + 2; }
  constexpr std::uint32_t lastNode() const { return broadcast() - 1; }
  // The octets the prefix fixes whole: 3 for a /24 to /29, 2 for a /16 to /23.
  constexpr int fixedOctets() const { return prefix / 8; }
  bool operator==(const NodeNetwork&) const = default;

  IpNetwork network() const { return IpNetwork{ipv4Address(base), prefix}; }
  IpAddress hubAddress() const { return ipv4Address(hub()); }
};

namespace detail {

constexpr std::optional<std::uint32_t> decimal(std::string_view s, std::uint32_t limit) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > limit) return std::nullopt;
  return value;
}

}  // namespace detail

// "10.8.0.0/24": four octets without leading zeros, a prefix from 16 to 29, no host bits.
constexpr std::optional<NodeNetwork> parseNodeNetwork(std::string_view text) {
  std::uint32_t base = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = text.find(i < 3 ? '.' : '/');
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<std::uint32_t> octet = detail::decimal(text.substr(0, end), 255);
    if (!octet) return std::nullopt;
    base = base << 8 | *octet;
    text.remove_prefix(end + 1);
  }
  std::optional<std::uint32_t> prefix = detail::decimal(text, 29);
  if (!prefix || *prefix < 16) return std::nullopt;
  NodeNetwork network{base, static_cast<int>(*prefix)};
  if ((base & ~(~0u << (32 - network.prefix))) != 0) return std::nullopt;
  return network;
}

// The first `count` octets of `address`, each followed by a dot: "10.8.0.".
constexpr ShortText leadingOctets(std::uint32_t address, int count) {
  ShortText text;
  for (int i = 0; i < count; ++i) text.appendNumber(address >> (24 - 8 * i) & 255).append(".");
  return text;
}

// "10.8.0.0/24".
constexpr ShortText networkText(const NodeNetwork& n) {
  ShortText text = leadingOctets(n.base, 3);
  return text.appendNumber(n.base & 255)
      .append("/")
      .appendNumber(static_cast<std::uint32_t>(n.prefix));
}

// How a prompt or an option's text names the addresses a node may take: where the prefix is a
// whole number of octets, those octets and an x for each other ("10.8.0.x", "172.16.x.x");
// else the network ("10.66.4.0/22").
constexpr ShortText addressForm(const NodeNetwork& n) {
  if (n.prefix % 8 != 0) return networkText(n);
  ShortText text = leadingOctets(n.base, n.fixedOctets());
  for (int i = n.fixedOctets(); i < 4; ++i) text.append(i < 3 ? "x." : "x");
  return text;
}

inline constexpr NodeNetwork kBuiltInNetwork = [] {
  constexpr std::optional<NodeNetwork> network = parseNodeNetwork(build::kNodeNetwork);
  static_assert(network.has_value(), "TUNRIG_NETWORK: an IPv4 network from /16 to /29");
  return *network;
}();
inline constexpr ShortText kNodeAddressForm = addressForm(kBuiltInNetwork);

}  // namespace tunrig
