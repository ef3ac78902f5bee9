#include "conf/wgvalues.h"

#include <algorithm>
#include <cstdint>

#include "base/netaddr.h"
#include "base/text.h"

namespace tunrig {

namespace {

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isOff(std::string_view s) {
  return s.size() == 3 && (s[0] | 0x20) == 'o' && (s[1] | 0x20) == 'f' && (s[2] | 0x20) == 'f';
}

unsigned long long decimalValue(std::string_view digits, unsigned long long cap) {
  return digitsValue(digits, 10, cap);
}

// Host name form, as a resolver would be asked for it: dot-separated labels of letters, digits,
// "-" and "_", at most 63 characters each and 253 in all, a final dot allowed.
bool isHostName(std::string_view s) {
  if (s.ends_with('.')) s.remove_suffix(1);
  if (s.empty() || s.size() > 253) return false;
  size_t label = 0;
  for (char c : s) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!(letter || isDigit(c) || c == '-' || c == '_')) return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

// A host meant as an IPv4 address: its last label is all digits (no top-level domain is), or
// hexadecimal as the C library also takes it.
bool meantAsIpv4(std::string_view host) {
  const size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (allDigits(last)) return true;
  return last.size() > 2 && last[0] == '0' && (last[1] | 0x20) == 'x';
}

// The value of a hexadecimal digit, or -1.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// One part of an inet_aton address from the front of `rest`, which it leaves after the part.
std::optional<std::uint64_t> takeAtonPart(std::string_view& rest, Ipv4Reading& reading) {
  if (rest.empty() || !isDigit(rest.front())) return std::nullopt;
  unsigned base = 10;
  if (rest.size() > 1 && rest[0] == '0') {
    const bool hex = (rest[1] | 0x20) == 'x';
    base = hex ? 16 : 8;
    reading.hex |= hex;
    reading.octal |= !hex && isDigit(rest[1]);
    rest.remove_prefix(hex ? 2 : 1);
  }
  const size_t digits = std::min(rest.find('.'), rest.size());
  if (digits == 0 && base == 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest.substr(0, digits)) {
    const int digit = hexValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  rest.remove_prefix(digits);
  return value;
}

}  // namespace

std::optional<CNumber> readCNumber(std::string_view text) {
  constexpr long long kCap = 1LL << 40;
  const bool minus = text.starts_with('-');
  if (minus || text.starts_with('+')) text.remove_prefix(1);
  unsigned base = 10;
  CNumber number;
  if (text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    number.octal = true;
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const int digit = hexValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    number.value = std::min(kCap, number.value * base + digit);
  }
  if (minus) number.value = -number.value;
  return number;
}

std::optional<std::uint64_t> readCUnsigned(std::string_view text) {
  const bool minus = text.starts_with('-');
  if (minus || text.starts_with('+')) text.remove_prefix(1);
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
  }
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    const int digit = hexValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    overflow = overflow || value > (kMax - static_cast<unsigned>(digit)) / base;
    value = value * base + static_cast<unsigned>(digit);
  }
  // Past the largest value strtoul gives that value, and no "-" negates it.
  if (overflow) return kMax;
  return minus ? 0 - value : value;
}

char canonicalKeyEnd(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() != 44 || text.back() != '=') return 0;
  if (text.substr(0, 43).find_first_not_of(kAlphabet) != std::string_view::npos) return 0;
  const size_t last = kAlphabet.find(text[42]);
  return (last & 3) != 0 ? kAlphabet[last & ~size_t{3}] : 0;
}

std::optional<Ipv4Reading> readInetAton(std::string_view text) {
  Ipv4Reading reading;
  std::uint64_t parts[4] = {};
  std::string_view rest = text;
  while (true) {
    if (reading.parts == 4) return std::nullopt;
    std::optional<std::uint64_t> part = takeAtonPart(rest, reading);
    if (!part) return std::nullopt;
    parts[reading.parts++] = *part;
    if (rest.empty()) break;
    rest.remove_prefix(1);  // the "."
  }
  // Every part but the last is one byte; the last fills the bytes that are left.
  const int leading = reading.parts - 1;
  std::uint64_t address = 0;
  for (int i = 0; i < leading; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    address |= parts[i] << (24 - 8 * i);
  }
  if (parts[leading] >> (32 - 8 * leading) != 0) return std::nullopt;
  reading.address = static_cast<std::uint32_t>(address | parts[leading]);
  return reading;
}

std::string formatIpv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

unsigned long long digitsValue(std::string_view digits, unsigned base, unsigned long long cap) {
  unsigned long long v = 0;
  for (char c : digits) {
    if (v > (cap - static_cast<unsigned>(c - '0')) / base) return cap;
    v = v * base + static_cast<unsigned>(c - '0');
  }
  return v;
}

PortReading readPort(std::string_view text, const UdpServices* services) {
  std::string_view digits = text;
  const bool minus = digits.starts_with('-');
  if (minus || digits.starts_with('+')) digits.remove_prefix(1);
  if (allDigits(digits)) {
    // strtoul saturates at ULONG_MAX and negates after a "-"; glibc keeps the value as an int
    // and looks a negative one up as a name, which no services database holds.
    const unsigned long long v = decimalValue(digits, ~0ULL);
    const auto asInt = static_cast<std::int32_t>(static_cast<std::uint32_t>(minus ? 0 - v : v));
    if (asInt < 0) return {PortReading::Unknown, 0};
    // A "-" before 0 (or before a multiple of 2^32) wraps round to 0: wg reads port 0.
    if (minus && asInt != 0) return {PortReading::Negative, asInt & 0xFFFF};
    if (minus) return {PortReading::Number, 0};
    if (v > 65535) return {PortReading::OverMax, 0};
    return {PortReading::Number, static_cast<int>(v)};
  }
  if (services != nullptr) {
    if (std::optional<int> port = services->port(text)) return {PortReading::ServiceName, *port};
  }
  return {PortReading::Unknown, 0};
}

bool isFwMark(std::string_view text) {
  if (isOff(text)) return true;
  // Hexadecimal only after a lower-case "0x"; "0X10" is read as decimal and refused.
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x') {
    std::string_view hex = text.substr(2);
    if (!std::all_of(hex.begin(), hex.end(), isHexDigit)) return false;
    while (hex.size() > 1 && hex.front() == '0') hex.remove_prefix(1);
    return hex.size() <= 8;
  }
  return allDigits(text) && decimalValue(text, 1ULL << 33) <= 0xFFFFFFFFULL;
}

bool isKeepalive(std::string_view text) {
  return isOff(text) || (allDigits(text) && decimalValue(text, 1 << 20) <= 65535);
}

std::string_view urlScheme(std::string_view value) {
  const size_t end = value.find("://");
  if (end == std::string_view::npos || end == 0) return {};
  const std::string_view scheme = value.substr(0, end);
  auto letter = [](char c) { return asciiLower(c) >= 'a' && asciiLower(c) <= 'z'; };
  auto schemeChar = [&](char c) {
    return letter(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  };
  if (!letter(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), schemeChar)) return {};
  return scheme;
}

EndpointParts splitEndpoint(std::string_view value) {
  EndpointParts parts;
  if (value.starts_with('[')) {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) {
      parts.fault = EndpointParts::NoClosingBracket;
      return parts;
    }
    if (close + 2 >= value.size() || value[close + 1] != ':') {
      parts.fault = EndpointParts::NoPort;
      return parts;
    }
    parts.host = value.substr(1, close - 1);
    parts.port = value.substr(close + 2);
    return parts;
  }
  const size_t colon = value.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == value.size()) {
    parts.fault = EndpointParts::NoPort;
    return parts;
  }
  parts.host = value.substr(0, colon);
  parts.port = value.substr(colon + 1);
  return parts;
}

HostReading readHost(std::string_view host) {
  if (host.empty()) return {HostReading::Empty, {}, {}};
  if (host.find(':') != std::string_view::npos) {
    // An IPv6 address may carry a zone ("%eth0"), which the resolver takes; an empty one not.
    const size_t percent = host.find('%');
    std::string_view address = host.substr(0, percent);
    const std::string_view fault = addressFault(address);
    if (!fault.empty()) return {HostReading::BadAddress, fault, {}};
    if (percent != std::string_view::npos && percent + 1 == host.size()) {
      return {HostReading::BadAddress, "bad zone", {}};
    }
    return {HostReading::Address, {}, {}};
  }
  // getaddrinfo reads no address with a final dot: it asks for the name.
  if (host.ends_with('.') && meantAsIpv4(host.substr(0, host.size() - 1))) {
    return {HostReading::NumericName, {}, {}};
  }
  if (meantAsIpv4(host)) {
    const std::string_view fault = addressFault(host);
    if (fault.empty()) return {HostReading::Address, {}, {}};
    if (std::optional<Ipv4Reading> read = readInetAton(host)) {
      return {HostReading::OtherSpelling, {}, *read};
    }
    return {HostReading::BadAddress, fault, {}};
  }
  if (isHostName(host)) return {HostReading::Name, {}, {}};
  return {HostReading::BadName, {}, {}};
}

}  // namespace tunrig
