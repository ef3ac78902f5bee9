// Values as wg setconf reads them, with no lookup of any name: a port by getaddrinfo's rule for a
// service, a FwMark, a PersistentKeepalive, an Endpoint cut into host and port, and the form of
// its host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conf/services.h"

namespace tunrig {

// A ListenPort or Endpoint port. glibc takes a text that strtoul reads whole as a number, unless
// that number is negative as an int, and looks anything else up as a UDP service name.
struct PortReading {
  enum Kind {
    Number,       // `port` is the number written, 0-65535
    Negative,     // "-4294967295" and the like: `port` is what wg takes, where the sign wraps
                  // round to (1); "-0", wrapping round to 0, is the Number 0
    OverMax,      // wg takes the number modulo 65536 (65536 becomes 0)
    ServiceName,  // a name `services` knows; `port` is its port
    Unknown,      // no number and no name wg's C library knows: wg refuses it
  } kind = Unknown;
  int port = 0;
};

// Without `services` no name is known.
PortReading readPort(std::string_view text, const UdpServices* services);

// "off" in any case, or a decimal number, or "0x" and hexadecimal digits, at most 0xffffffff.
bool isFwMark(std::string_view text);

// Digits (all of them below `base`) as strtoul reads them in that base, saturated at `cap`.
unsigned long long digitsValue(std::string_view digits, unsigned base, unsigned long long cap);

// "off" in any case, or a decimal number of at most 65535.
bool isKeepalive(std::string_view text);

// A number as strtol reads it in base 0, the way ip reads an MTU: a sign, then "0x" and
// hexadecimal digits, "0" and octal digits, or decimal digits; nothing after them.
struct CNumber {
  long long value = 0;  // saturated at +-2^40, far beyond any limit it is held to
  bool octal = false;   // written with a leading zero (and not the single digit 0)
};
std::optional<CNumber> readCNumber(std::string_view text);

// A number as strtoul reads it in base 0, the way ip reads a routing table: a sign, then "0x"
// and hexadecimal digits, "0" and octal digits, or decimal digits; nothing after them. A "-"
// negates it modulo 2^64; a number past 2^64-1 is 2^64-1, with or without the "-".
std::optional<std::uint64_t> readCUnsigned(std::string_view text);

// The character a 44-character key must end in before its "=": the one whose 2 bits past the
// 32 bytes are 0 (wg refuses a key with them set). 0 when `text` is not such a key with them
// set.
char canonicalKeyEnd(std::string_view text);

// An IPv4 address as the C library's inet_aton reads it (getaddrinfo reads a numeric host so
// before it would look the text up as a name): one to four parts, each decimal, octal after a
// leading 0 or hexadecimal after 0x, the last filling the bytes the others leave.
struct Ipv4Reading {
  std::uint32_t address = 0;
  int parts = 0;
  bool octal = false;
  bool hex = false;
};
std::optional<Ipv4Reading> readInetAton(std::string_view text);

// "198.18.0.1"
std::string formatIpv4(std::uint32_t address);

// The scheme of a URL ("udp" of "udp://host:port"): letters, digits, "+", "-" and "." after a
// letter, then "://". Empty for any other text. wg reads no scheme: it cuts the value at its
// last ":" and looks the host up with the scheme still on it, which fails.
std::string_view urlScheme(std::string_view value);

// An Endpoint as wg cuts it: "[host]:port", else at the last ":".
struct EndpointParts {
  enum Fault { None, NoClosingBracket, NoPort } fault = None;
  std::string_view host;
  std::string_view port;
};
EndpointParts splitEndpoint(std::string_view value);

// The form of an Endpoint host, judged without resolving it.
struct HostReading {
  enum Kind {
    Address,        // an IPv4 or IPv6 address as inet_pton takes it (IPv6 with a zone too)
    Name,           // a host name: labels of letters, digits, "-" and "_"
    Empty,          // nothing before the port
    BadAddress,     // meant as an address (digits last, or ":" in it) but not one; see `fault`
    OtherSpelling,  // an IPv4 address as inet_aton reads it, not in four decimal parts; `ipv4`
    NumericName,    // an IPv4 address with a final dot: a name no name server holds
    BadName,        // neither
  } kind = BadName;
  std::string_view fault;  // for BadAddress: addressFault's words, or "bad zone"
  Ipv4Reading ipv4;        // for OtherSpelling
};
HostReading readHost(std::string_view host);

}  // namespace tunrig
