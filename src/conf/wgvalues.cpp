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

}  // namespace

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
    if (minus) return {PortReading::Negative, 0};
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
  if (host.empty()) return {HostReading::Empty, {}};
  if (host.find(':') != std::string_view::npos) {
    // An IPv6 address may carry a zone ("%eth0"), which the resolver takes; an empty one not.
    const size_t percent = host.find('%');
    std::string_view address = host.substr(0, percent);
    const std::string_view fault = addressFault(address);
    if (!fault.empty()) return {HostReading::BadAddress, fault};
    if (percent != std::string_view::npos && percent + 1 == host.size()) {
      return {HostReading::BadAddress, "bad zone"};
    }
    return {HostReading::Address, {}};
  }
  if (meantAsIpv4(host)) {
    const std::string_view fault = addressFault(host);
    if (!fault.empty()) return {HostReading::BadAddress, fault};
    return {HostReading::Address, {}};
  }
  if (isHostName(host)) return {HostReading::Name, {}};
  return {HostReading::BadName, {}};
}

}  // namespace tunrig
