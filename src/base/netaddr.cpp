/*
 * Turns address and network texts into 16-byte values and back, and compares those values by their
 * leading bits. Parsing leaves the address itself to inet_pton and checks the prefix length here
 * against the family's width, the range the bit comparisons rely on. An IPv4 address fills the
 * first four bytes and leaves the rest zero, so whole values can be compared and sorted for either
 * family. Host bits survive parsing; they are cleared only through networkOf, on which the
 * host-bit test and the routed set are built.
 */
#include "base/netaddr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "base/text.h"

namespace tunrig {

namespace {

// The longest text inet_pton takes: eight groups with an IPv4 tail, "ffff:...:255.255.255.255".
constexpr size_t kLongestAddressText = 45;

int familyBits(const IpAddress& a) {
  return a.v6 ? 128 : 32;
}

// True when the first `bits` bits of the two addresses are equal.
bool samePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  // Besides being quicker, this keeps a /128 from reading bytes[16], one past the end of the
  // array.
  if (rest == 0) return true;
  // For a /20, two whole bytes are compared above and rest is 4: 0xFF << 4 is 0xFF0, which the
  // cast cuts to 0xF0, the top four bits of the third byte.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// A prefix length as wg reads one: a digit first, then digits only, at most `limit`.
std::optional<int> parsePrefix(std::string_view text, int limit) {
  if (text.empty() || !isDigit(text.front())) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = std::min<long>(value * 10 + (c - '0'), 1000);  // saturates like strtoul's overflow
  }
  if (value > limit) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<IpAddress> parseAddress(std::string_view text) {
  if (text.size() > kLongestAddressText || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  char buf[kLongestAddressText + 1];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpAddress a;
  a.v6 = text.find(':') != std::string_view::npos;
  if (::inet_pton(a.v6 ? AF_INET6 : AF_INET, buf, a.bytes.data()) != 1) return std::nullopt;
  return a;
}

std::optional<IpNetwork> parseNetwork(std::string_view text) {
  const size_t slash = text.find('/');
  std::optional<IpAddress> a = parseAddress(text.substr(0, slash));
  if (!a) return std::nullopt;
  // The prefix starts as the family's full width, which is both the result when there is no slash
  // and the limit for the prefix parsed below.
  IpNetwork n{*a, familyBits(*a)};
  if (slash == std::string_view::npos) return n;
  std::optional<int> prefix = parsePrefix(text.substr(slash + 1), n.prefix);
  if (!prefix) return std::nullopt;
  n.prefix = *prefix;
  return n;
}

std::string_view addressFault(std::string_view text) {
  if (text.empty()) return "empty";
  if (parseAddress(text)) return {};
  if (text.find(':') != std::string_view::npos) return "not an IPv6 address";
  if (!std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || c == '.'; })) {
    return "not decimal octets";
  }
  int octets = 0;
  bool leadingZero = false, over255 = false;
  size_t start = 0;
  while (true) {
    // With no further dot, find gives npos and the minimum turns it into the end of the text.
    // After a trailing dot the last octet is then empty, so "10.8.0." is refused as not four
    // octets.
    const size_t dot = std::min(text.find('.', start), text.size());
    std::string_view octet = text.substr(start, dot - start);
    if (octet.empty()) return "not four octets";
    ++octets;
    if (octet.size() > 1 && octet.front() == '0') leadingZero = true;
    int value = 0;
    for (char c : octet) value = std::min(value * 10 + (c - '0'), 1000);
    if (value > 255) over255 = true;
    if (dot == text.size()) break;
    start = dot + 1;
  }
  if (octets != 4) return "not four octets";
  if (leadingZero) return "leading zero";
  if (over255) return "octet over 255";
  return "not an address";
}

bool contains(const IpNetwork& net, const IpAddress& a) {
  return net.addr.v6 == a.v6 && samePrefix(net.addr, a, net.prefix);
}

bool overlaps(const IpNetwork& a, const IpNetwork& b) {
  return a.addr.v6 == b.addr.v6 && samePrefix(a.addr, b.addr, std::min(a.prefix, b.prefix));
}

bool hasHostBits(const IpNetwork& net) {
  return networkOf(net).addr != net.addr;
}

IpNetwork networkOf(const IpNetwork& net) {
  IpNetwork out = net;
  const int bits = familyBits(net.addr);
  for (int byte = 0; byte < bits / 8; ++byte) {
    // The number of network bits in this byte: for a /20 it is 8, 8, 4 and 0, giving the masks
    // 0xFF, 0xFF, 0xF0 and 0x00 once the shifted value is cut to a byte.
    const int keep = std::clamp(net.prefix - byte * 8, 0, 8);
    out.addr.bytes[byte] &= static_cast<std::uint8_t>(0xFF00 >> keep);
  }
  return out;
}

IpAddress lastAddress(const IpNetwork& net) {
  IpAddress out = net.addr;
  const int bits = familyBits(net.addr);
  for (int byte = 0; byte < bits / 8; ++byte) {
    const int keep = std::clamp(net.prefix - byte * 8, 0, 8);
    out.bytes[byte] |= static_cast<std::uint8_t>(0xFF >> keep);
  }
  return out;
}

std::uint32_t ipv4Value(const IpAddress& a) {
  if (a.v6) return 0;
  return (std::uint32_t{a.bytes[0]} << 24) | (std::uint32_t{a.bytes[1]} << 16) |
         (std::uint32_t{a.bytes[2]} << 8) | a.bytes[3];
}

IpAddress ipv4Address(std::uint32_t value) {
  IpAddress a;
  for (int byte = 0; byte < 4; ++byte) {
    a.bytes[byte] = static_cast<std::uint8_t>(value >> (24 - 8 * byte));
  }
  return a;
}

std::string formatAddress(const IpAddress& a) {
  char buf[INET6_ADDRSTRLEN];
  if (::inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), buf, sizeof buf) == nullptr) {
    return {};
  }
  return buf;
}

std::string formatNetwork(const IpNetwork& n) {
  return formatAddress(n.addr) + "/" + std::to_string(n.prefix);
}

std::vector<IpNetwork> routedSet(std::vector<IpNetwork> items) {
  for (IpNetwork& item : items) item = networkOf(item);
  auto key = [](const IpNetwork& n) { return std::tie(n.addr.v6, n.addr.bytes, n.prefix); };
  std::sort(items.begin(), items.end(),
            [&key](const IpNetwork& a, const IpNetwork& b) { return key(a) < key(b); });
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

}  // namespace tunrig
