// Values as wg setconf reads them. What the tables take and refuse is what wg 1.0.20210914 with
// glibc did with each value in a file of its own; host names and zones were judged by form only.
#include "conf/wgvalues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tunrig {
namespace {

// The kind is asserted together with the port because several kinds share port 0: "0" is a real
// Number, while OverMax and Unknown leave 0 as a filler. A caller therefore has to look at the
// kind before it uses the port.
TEST(WgValues, PortsAsGetaddrinfoReadsThem) {
  // The ssh line is there to be passed over: its protocol is tcp, so a lookup of "ssh" must end as
  // Unknown although the name stands in the table.
  const UdpServices services = UdpServices::parse("domain 53/udp\nhttps 443/udp\nssh 22/tcp\n");
  struct Case {
    const char* text;
    PortReading::Kind kind;
    int port;
  };
  // The rows follow one path: the digits are read modulo 2^64, the result is narrowed to an int, a
  // negative int sends the text to the service names, and what is left is held against 65535. For
  // "-4294901759" the low 32 bits are 2^32 - 4294901759 = 65537, whose low 16 bits give port 1.
  // The minus sign makes its kind Negative, not OverMax, though 65537 is above the limit.
  const Case cases[] = {
      {"51820", PortReading::Number, 51820},
      {"0", PortReading::Number, 0},
      {"65535", PortReading::Number, 65535},
      {"+51820", PortReading::Number, 51820},
      {"051820", PortReading::Number, 51820},
      {"65536", PortReading::OverMax, 0},       // wg takes it as 0
      {"4294967296", PortReading::OverMax, 0},  // as 0 too
      {"2147483647", PortReading::OverMax, 0},
      {"2147483648", PortReading::Unknown, 0},               // negative as an int: a name
      {"99999999999999999999999", PortReading::Unknown, 0},  // ULONG_MAX: -1 as an int
      {"-1", PortReading::Unknown, 0},
      {"-0", PortReading::Number, 0},  // strtoul's 0, and no sign on it
      {"-000", PortReading::Number, 0},
      {"-4294967296", PortReading::Number, 0},    // 2^64 - 2^32: 0 as an int
      {"-4294967295", PortReading::Negative, 1},  // wraps round to 1
      {"-4294901759", PortReading::Negative, 1},  // 65537 as an int: port 1
      {"0x10", PortReading::Unknown, 0},
      {"domain", PortReading::ServiceName, 53},
      {"https", PortReading::ServiceName, 443},
      {"HTTPS", PortReading::Unknown, 0},  // names keep their case
      {"ssh", PortReading::Unknown, 0},    // TCP only
      {"+", PortReading::Unknown, 0},
      {"", PortReading::Unknown, 0},
  };
  for (const Case& c : cases) {
    const PortReading r = readPort(c.text, &services);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.port, c.port) << c.text;
  }
  // A null table means there are no names to look up. "domain", found as 53 above, then turns into
  // Unknown; the pointer must not be followed.
  EXPECT_EQ(readPort("domain", nullptr).kind, PortReading::Unknown);
}

TEST(WgValues, FwMarkAndKeepalive) {
  // The limit is on the value, not on the number of digits: "0x0000ffffffff" has twelve hex digits
  // and still fits 32 bits, while "0x100000000" is 2^32 and does not. "off" is matched in either
  // case, yet the prefix must be a lower-case "0x". A sign is refused even behind the prefix, as
  // in "0x-5", which a plain strtoul call on the rest would let through.
  const std::pair<const char*, bool> fwMarks[] = {
      {"off", true},
      {"OFF", true},
      {"0", true},
      {"00", true},
      {"4294967295", true},
      {"4294967296", false},
      {"0x10", true},
      {"0xFF", true},
      {"0xffffffff", true},
      {"0x0000ffffffff", true},
      {"0x100000000", false},
      {"0X10", false},
      {"0x", false},
      {"0x-5", false},
      {"0x1g", false},
      {"-1", false},
      {"+1", false},
      {"1e3", false},
      {"", false},
      {"of", false},
  };
  for (const auto& [text, ok] : fwMarks) EXPECT_EQ(isFwMark(text), ok) << text;
  // Decimal up to 65535 or "off", with no hex form, unlike the mark above. The twenty nines are
  // more than 2^64, so a reader that let its sum wrap round could take them for a small number;
  // they must be refused.
  const std::pair<const char*, bool> keepalives[] = {
      {"25", true},     {"0", true},     {"00025", true}, {"65535", true},
      {"65536", false}, {"Off", true},   {"+5", false},   {"-1", false},
      {"0x10", false},  {"25;c", false}, {"", false},     {"99999999999999999999", false},
  };
  for (const auto& [text, ok] : keepalives) EXPECT_EQ(isKeepalive(text), ok) << text;
}

// As ip reads a routing table: strtoul in base 0.
TEST(WgValues, UnsignedNumbersAsStrtoulReadsThem) {
  // 2^64 - 1 is both the value strtoul returns on overflow and the honest reading of "-1" and of
  // "18446744073709551615". The result alone does not tell these apart.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // Base 0 picks the base from the prefix: 0376 is 3*64 + 7*8 + 6 = 254. The whole text has to be
  // used up, so "08" fails because the octal reading stops before the 8, and "254 " fails on its
  // trailing blank. The long negative row is 2^64 - 18446744073709551362 = 254.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"254", 254},
      {"0xfe", 254},
      {"0XFE", 254},
      {"0376", 254},
      {"+254", 254},
      {"-0", 0},
      {"-1", kMax},
      {"-18446744073709551362", 254},  // negated modulo 2^64
      {"18446744073709551615", kMax},
      {"18446744073709551616", kMax},   // past 2^64-1: held there, ERANGE
      {"-18446744073709551616", kMax},  // held there, not negated
      {"0x100000000", 0x100000000ULL},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"main", std::nullopt},
      {"254 ", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(readCUnsigned(text), value) << text;
}

TEST(WgValues, TheSchemeOfAUrl) {
  // The scheme comes back in the case it was typed in. An empty result covers two situations:
  // there is no "://" at all, as in host:port, or what stands before it is not a letter followed
  // by letters, digits, "+", "-" or ".". "1udp" fails on its first character, "u_p" on the
  // underscore.
  const std::pair<const char*, const char*> cases[] = {
      {"udp://orvo.example.net:51820", "udp"},
      {"UDP://198.18.0.1:51820", "UDP"},
      {"wg+udp://[::1]:1", "wg+udp"},
      {"a1.b-c://x", "a1.b-c"},
      {"orvo.example.net:51820", ""},
      {"://orvo.example.net:51820", ""},
      {"1udp://x:1", ""},
      {"u_p://x:1", ""},
      {"[::1]:51820", ""},
      {"udp:/x:1", ""},
  };
  for (const auto& [value, scheme] : cases) EXPECT_EQ(urlScheme(value), scheme) << value;
}

TEST(WgValues, EndpointsCutAsWgCutsThem) {
  struct Case {
    const char* value;
    EndpointParts::Fault fault;
    const char* host;
    const char* port;
  };
  // A leading "[" switches the rule: the host then runs to the "]", and ":" with a port must
  // follow directly. Without it the last ":" cuts, whatever the host looks like. An empty host is
  // no fault at this stage, since readHost reports it as Empty; an empty port is one. On a fault
  // both parts stay empty.
  const Case cases[] = {
      {"orvo.example.net:51820", EndpointParts::None, "orvo.example.net", "51820"},
      {"[fd00::1]:51820", EndpointParts::None, "fd00::1", "51820"},
      {"fd00::1:51820", EndpointParts::None, "fd00::1", "51820"},  // the last ":" cuts
      {"[orvo.example.net]:1", EndpointParts::None, "orvo.example.net", "1"},
      {"[]:51820", EndpointParts::None, "", "51820"},
      {":51820", EndpointParts::None, "", "51820"},
      {"host:51820:1", EndpointParts::None, "host:51820", "1"},
      {"orvo.example.net", EndpointParts::NoPort, "", ""},
      {"orvo.example.net:", EndpointParts::NoPort, "", ""},
      {"[fd00::1]", EndpointParts::NoPort, "", ""},
      {"[fd00::1]:", EndpointParts::NoPort, "", ""},
      {"[fd00::1]x:51820", EndpointParts::NoPort, "", ""},
      {"[fd00::1:51820", EndpointParts::NoClosingBracket, "", ""},
  };
  for (const Case& c : cases) {
    const EndpointParts p = splitEndpoint(c.value);
    EXPECT_EQ(p.fault, c.fault) << c.value;
    EXPECT_EQ(p.host, c.host) << c.value;
    EXPECT_EQ(p.port, c.port) << c.value;
  }
}

TEST(WgValues, HostForms) {
  struct Case {
    const char* host;
    HostReading::Kind kind;
    // Filled in for BadAddress rows; for the other kinds the table expects an empty text.
    const char* fault;
  };
  const Case cases[] = {
      {"198.18.0.1", HostReading::Address, ""},
      {"fd00::1", HostReading::Address, ""},
      {"fe80::1%1", HostReading::Address, ""},
      {"fe80::1%lo", HostReading::Address, ""},  // a zone is a name: form only
      {"orvo.example.net", HostReading::Name, ""},
      {"orvo.example.net.", HostReading::Name, ""},
      {"my_host.local", HostReading::Name, ""},
      {"1e100.net", HostReading::Name, ""},
      {"localhost", HostReading::Name, ""},
      {"", HostReading::Empty, ""},
      {"198.18.0.010", HostReading::OtherSpelling, ""},  // inet_aton: octal
      {"198.18.1", HostReading::OtherSpelling, ""},      // inet_aton: 198.18.0.1
      {"0xc6.18.0.1", HostReading::OtherSpelling, ""},
      {"198.18.0.1.", HostReading::NumericName, ""},  // looked up as a name
      {"198.18.1.", HostReading::NumericName, ""},
      {"10.8.0.999", HostReading::BadAddress, "octet over 255"},
      {"10.8.0.08", HostReading::BadAddress, "leading zero"},  // inet_aton: no octal 8
      {"host.0x1f", HostReading::BadAddress, "not decimal octets"},
      {"fe80::1%", HostReading::BadAddress, "bad zone"},
      {"host:51820", HostReading::BadAddress, "not an IPv6 address"},
      {"bad!host", HostReading::BadName, ""},
      {"a..b", HostReading::BadName, ""},
      {".a", HostReading::BadName, ""},
      {"h\xc3\xa9.example", HostReading::BadName, ""},
  };
  for (const Case& c : cases) {
    const HostReading h = readHost(c.host);
    EXPECT_EQ(h.kind, c.kind) << c.host;
    EXPECT_EQ(h.fault, c.fault) << c.host;
  }
  // 63 characters is the longest label allowed, so the pair of lines holds the limit from both
  // sides.
  EXPECT_EQ(readHost(std::string(63, 'a') + ".net").kind, HostReading::Name);
  EXPECT_EQ(readHost(std::string(64, 'a') + ".net").kind, HostReading::BadName);
  std::string longName;
  // 64 times four characters makes 256. The labels are three letters long, so the total length is
  // what refuses this name.
  for (int i = 0; i < 64; ++i) longName += "abc.";
  EXPECT_EQ(readHost(longName).kind, HostReading::BadName);  // over 253 characters
}

}  // namespace
// The readings were taken from the C library (inet_aton) and ip (ip link set mtu) on this system.
TEST(WgValues, Ipv4AsInetAtonReadsIt) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: inet_aton reads no address
    int parts;
    bool octal;
    bool hex;
  };
  // With fewer than four parts the last one fills all remaining bytes. In "198.1179649" it covers
  // three: 1179649 = 18 * 65536 + 1, hence 198.18.0.1. The same rule sets its limit: after one
  // part 16777215 (2^24 - 1) still fits and 16777216 does not.
  const Case cases[] = {
      {"198.18.0.1", "198.18.0.1", 4, false, false},
      {"198.022.0.1", "198.18.0.1", 4, true, false},
      {"198.18.1", "198.18.0.1", 3, false, false},
      {"198.1179649", "198.18.0.1", 2, false, false},
      {"3323068417", "198.18.0.1", 1, false, false},
      {"0xc6.0x12.0.1", "198.18.0.1", 4, false, true},
      {"0XC6.0X12.0.1", "198.18.0.1", 4, false, true},
      {"0.0.0.0", "0.0.0.0", 4, false, false},
      {"1.16777215", "1.255.255.255", 2, false, false},
      {"0xffffffff", "255.255.255.255", 1, false, true},
      {"1.16777216", nullptr, 0, false, false},
      {"4294967296", nullptr, 0, false, false},
      {"0x100000000", nullptr, 0, false, false},
      {"08.1.1.1", nullptr, 0, false, false},
      {"198.18.0.1.", nullptr, 0, false, false},
      {"1.2.3.4.5", nullptr, 0, false, false},
      {"256.1.1.1", nullptr, 0, false, false},
      {"0x.1", nullptr, 0, false, false},
      {"1.0x", nullptr, 0, false, false},
      {"+1.2.3.4", nullptr, 0, false, false},
      {"1..2", nullptr, 0, false, false},
      {"", nullptr, 0, false, false},
  };
  for (const Case& c : cases) {
    const std::optional<Ipv4Reading> r = readInetAton(c.text);
    // An assertion and not an expectation, because the lines below dereference the result.
    ASSERT_EQ(r.has_value(), c.address != nullptr) << c.text;
    if (!r) continue;
    EXPECT_EQ(formatIpv4(r->address), c.address) << c.text;
    EXPECT_EQ(r->parts, c.parts) << c.text;
    EXPECT_EQ(r->octal, c.octal) << c.text;
    EXPECT_EQ(r->hex, c.hex) << c.text;
  }
}

TEST(WgValues, NumbersAsIpReadsThem) {
  struct Case {
    const char* text;
    bool read;
    long long value;
    bool octal;
  };
  // "01420" is octal: 512 + 4*64 + 2*8 = 784, a valid number but hardly the 1420 it looks like, so
  // the octal flag is reported with it. "01480" has digits left over after the octal part and
  // gives no number. Values too large to hold are capped at 2^40, still a number, so that a range
  // check can refuse them as too big.
  const Case cases[] = {
      {"1420", true, 1420, false},
      {"0x500", true, 1280, false},
      {"0X500", true, 1280, false},
      {"01420", true, 784, true},
      {"+1420", true, 1420, false},
      {"-1", true, -1, false},
      {"0", true, 0, false},
      {"01480", false, 0, false},
      {"0x", false, 0, false},
      {"1420 bytes", false, 0, false},
      {"", false, 0, false},
      {"large", false, 0, false},
      {"99999999999999999999", true, 1LL << 40, false},
  };
  for (const Case& c : cases) {
    const std::optional<CNumber> n = readCNumber(c.text);
    ASSERT_EQ(n.has_value(), c.read) << c.text;
    if (!n) continue;
    EXPECT_EQ(n->value, c.value) << c.text;
    EXPECT_EQ(n->octal, c.octal) << c.text;
  }
}

TEST(WgValues, TheLastCharacterOfAKey) {
  // 43 base64 characters carry 258 bits for a key of 256, so the two lowest bits of the last
  // character are spare and must be zero in the canonical text.
  const std::string key = "iNTWiT5lFM3gj2O8AGJbyPQ5JZMOJkFeuOuDeZjq/nk=";
  EXPECT_EQ(canonicalKeyEnd(key), 0);  // canonical already
  const struct {
    char last;
    char wanted;
  } cases[] = {{'l', 'k'}, {'n', 'k'}, {'B', 'A'}, {'/', '8'}, {'3', '0'}};
  // The wanted character is the last one with its two spare bits cleared: "l" has index 37 and
  // goes to 36, "k"; "/" has index 63 and goes to 60, "8".
  for (const auto& c : cases) {
    std::string changed = key;
    // Index 42 is the last character before the "=".
    changed[42] = c.last;
    EXPECT_EQ(canonicalKeyEnd(changed), c.wanted) << c.last;
  }
  // 0 also stands for a text that has no key form, not just for a canonical one, so it is no proof
  // that the key is well formed.
  EXPECT_EQ(canonicalKeyEnd(key.substr(0, 43)), 0);               // no "="
  // 1 + 41 + 2 = 44 characters, the right length, and the last one is the "l" corrected above. The
  // "!" alone makes the answer 0.
  EXPECT_EQ(canonicalKeyEnd("!" + key.substr(1, 41) + "l="), 0);  // not base64 throughout
}

}  // namespace tunrig
