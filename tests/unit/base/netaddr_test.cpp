// Addresses and networks as numbers: inet_pton's reading, wg's prefix rule, the fault named for
// a message, containment, overlap and the canonical texts.
#include "base/netaddr.h"

#include <gtest/gtest.h>

#include <string>

namespace tunrig {
namespace {

// Lets the tests below write networks as literals. A refused text is reported with its spelling
// and a default IpNetwork comes back, so the calling expression still evaluates and the checks
// after it run.
IpNetwork net(std::string_view text) {
  std::optional<IpNetwork> n = parseNetwork(text);
  EXPECT_TRUE(n.has_value()) << text;
  return n.value_or(IpNetwork{});
}

// The same bargain as net(), for a bare address. EXPECT_TRUE is needed in both: ASSERT_TRUE
// returns from the function without a value, which does not compile where a value must be
// returned.
IpAddress addr(std::string_view text) {
  std::optional<IpAddress> a = parseAddress(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress{});
}

TEST(NetAddr, ParseAddressTakesWhatInetPtonTakes) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const Case cases[] = {
      {"10.8.0.7", "10.8.0.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.8.0.010", nullptr},  // leading zero
      {"10.8.0.08", nullptr},
      {"010.8.0.1", nullptr},
      {"10.8.0.256", nullptr},
      {"10.8.0.999", nullptr},
      {"10.8.7", nullptr},
      {"10.8.0.1.2", nullptr},
      {"0x0a.8.0.1", nullptr},
      {"10.8.0.", nullptr},
      {"10..0.1", nullptr},
      {" 10.8.0.1", nullptr},
      {"10.8.0.1 ", nullptr},
      {"+10.8.0.1", nullptr},
      {"", nullptr},
      {"fd00::1", "fd00::1"},
      {"FD00:0:0:0:0:0:0:1", "fd00::1"},
      {"::", "::"},
      {"::ffff:10.8.0.2", "::ffff:10.8.0.2"},
      {"fe80::1%1", nullptr},  // no zone
      {"fd00::1::2", nullptr},
      {"fd00:12345::1", nullptr},
      {"[fd00::1]", nullptr},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"0000:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "0:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Case& c : cases) {
    std::optional<IpAddress> a = parseAddress(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(a.has_value()) << c.text;
    } else {
      ASSERT_TRUE(a.has_value()) << c.text;
      EXPECT_EQ(formatAddress(*a), c.canonical) << c.text;
    }
  }
  // Nine bytes, the last a NUL that belongs to the view. A parser that passed the bytes on as a C
  // string would stop at the NUL and accept the address in front of it.
  EXPECT_FALSE(parseAddress(std::string_view("10.8.0.1\0", 9)).has_value());
  // Longer than any address text, so it has to be refused and not cut to fit a buffer.
  EXPECT_FALSE(parseAddress(std::string(64, '1')).has_value());
}

TEST(NetAddr, ParseNetworkReadsThePrefixAsWgDoes) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const Case cases[] = {
      {"10.8.0.0/24", "10.8.0.0/24"},
      {"10.8.0.7/24", "10.8.0.7/24"},  // host bits are kept
      {"10.8.0.7", "10.8.0.7/32"},
      {"10.8.0.0/024", "10.8.0.0/24"},  // decimal, leading zeros and all
      {"10.8.0.0/0", "10.8.0.0/0"},
      {"10.8.0.0/32", "10.8.0.0/32"},
      {"10.8.0.0/33", nullptr},
      {"10.8.0.0/99999999999999999999999", nullptr},
      {"10.8.0.0/", nullptr},
      {"10.8.0.0/+24", nullptr},
      {"10.8.0.0/0x18", nullptr},
      {"10.8.0.0/24/1", nullptr},
      {"10.8.0.0/2410.9.0.0/24", nullptr},
      {"10.8.0.010/32", nullptr},
      {"fd00::/64", "fd00::/64"},
      {"fd00::1", "fd00::1/128"},
      {"fd00::/128", "fd00::/128"},
      {"fd00::/129", nullptr},
      {"/24", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<IpNetwork> n = parseNetwork(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(n.has_value()) << c.text;
    } else {
      ASSERT_TRUE(n.has_value()) << c.text;
      EXPECT_EQ(formatNetwork(*n), c.canonical) << c.text;
    }
  }
}

TEST(NetAddr, AddressFaultNamesWhyTheTextIsRefused) {
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {"10.8.0.1", ""},
      {"fd00::1", ""},
      {"", "empty"},
      {"10.8.0.010", "leading zero"},
      {"10.8.0.08", "leading zero"},
      {"10.8.0.999", "octet over 255"},
      {"10.8.0.1000", "octet over 255"},
      {"10.8.7", "not four octets"},
      {"10.8.0.1.5", "not four octets"},
      {"10..0.1", "not four octets"},
      {"10.8.0.", "not four octets"},
      {"0x0a.8.0.1", "not decimal octets"},
      {"orvo.example.net", "not decimal octets"},
      {"fd00::1::2", "not an IPv6 address"},
      {"10.8.0.1%1", "not decimal octets"},
  };
  for (const Case& c : cases) EXPECT_EQ(addressFault(c.text), c.fault) << c.text;
}

TEST(NetAddr, ContainsOverlapsAndHostBits) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  };
  const Case cases[] = {
      {"10.8.0.0/24", "10.8.0.5/32", true},    {"10.8.0.0/24", "10.8.0.0/24", true},
      {"10.8.0.0/24", "10.8.1.0/24", false},   {"10.8.0.0/23", "10.8.1.0/24", true},
      {"10.8.0.0/25", "10.8.0.128/25", false}, {"0.0.0.0/0", "192.0.2.1/32", true},
      {"10.8.0.7/24", "10.8.0.200/32", true},  // host bits do not matter
      {"fd00::/64", "fd00::1/128", true},      {"fd00::/64", "fd00:0:0:1::/64", false},
      {"::/0", "10.8.0.1/32", false},  // families never overlap
      {"fd00::/8", "fd00::/9", true},          {"fc00::/8", "fd00::/8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlaps(net(c.a), net(c.b)), c.overlap) << c.a << " " << c.b;
    EXPECT_EQ(overlaps(net(c.b), net(c.a)), c.overlap) << c.b << " " << c.a;
  }

  EXPECT_TRUE(contains(net("10.8.0.0/24"), addr("10.8.0.255")));
  EXPECT_FALSE(contains(net("10.8.0.0/24"), addr("10.8.1.0")));
  EXPECT_TRUE(contains(net("0.0.0.0/0"), addr("203.0.113.9")));
  EXPECT_FALSE(contains(net("0.0.0.0/0"), addr("::1")));
  // A prefix that ends inside a byte: seven bits cover both fc and fd, so the lowest bit of fd is
  // a host bit here and must not be compared.
  EXPECT_TRUE(contains(net("fd00::/7"), addr("fdff::1")));
  EXPECT_FALSE(contains(net("fd00::/8"), addr("fe00::1")));

  EXPECT_TRUE(hasHostBits(net("10.8.0.7/24")));
  EXPECT_FALSE(hasHostBits(net("10.8.0.0/24")));
  EXPECT_FALSE(hasHostBits(net("10.8.0.7/32")));
  // With /0 there are no network bits, so each bit that is set is a host bit, even in an address
  // that ends in zeros.
  EXPECT_TRUE(hasHostBits(net("10.8.0.0/0")));
  EXPECT_TRUE(hasHostBits(net("fd00::1/64")));
  EXPECT_FALSE(hasHostBits(net("fd00::/64")));
}

TEST(NetAddr, NetworkAndLastAddress) {
  struct Case {
    const char* text;
    const char* network;
    const char* last;
  };
  const Case cases[] = {
      {"10.8.0.7/24", "10.8.0.0/24", "10.8.0.255"},
      {"10.8.0.7/32", "10.8.0.7/32", "10.8.0.7"},
      {"10.8.0.7/0", "0.0.0.0/0", "255.255.255.255"},
      {"10.8.7.9/20", "10.8.0.0/20", "10.8.15.255"},
      {"10.8.0.130/25", "10.8.0.128/25", "10.8.0.255"},
      {"fd00::1:2/112", "fd00::1:0/112", "fd00::1:ffff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatNetwork(networkOf(net(c.text))), c.network) << c.text;
    EXPECT_EQ(formatAddress(lastAddress(net(c.text))), c.last) << c.text;
  }
}

TEST(NetAddr, RoutedSetIsWhatWgHolds) {
  // Host bits cleared, each network once, the same set in any order or spelling.
  std::vector<IpNetwork> a = {net("10.8.0.7/24"), net("10.8.0.2/32"), net("10.8.0.0/24"),
                              net("fd00::1/128")};
  std::vector<IpNetwork> b = {net("fd00::1/128"), net("10.8.0.2/32"), net("10.8.0.0/24")};
  std::vector<IpNetwork> set = routedSet(a);
  ASSERT_EQ(set.size(), 3u);
  // Vectors compare place by place, so this holds only if routedSet returns its networks in an
  // order that does not depend on the input's.
  EXPECT_EQ(set, routedSet(b));
  for (const IpNetwork& n : set) EXPECT_FALSE(hasHostBits(n)) << formatNetwork(n);
  EXPECT_NE(routedSet({net("10.8.0.2/32")}), routedSet({net("10.8.0.2/31")}));
}

TEST(NetAddr, Ipv4ValueIsTheAddressAsANumber) {
  // The first octet is the most significant: 10, 8, 0, 7 become 0A 08 00 07, whatever the byte
  // order of the machine.
  EXPECT_EQ(ipv4Value(addr("10.8.0.7")), 0x0A080007u);
  EXPECT_EQ(ipv4Value(addr("255.255.255.255")), 0xFFFFFFFFu);
  EXPECT_EQ(ipv4Value(addr("0.0.0.1")), 1u);
  EXPECT_EQ(ipv4Value(addr("fd00::1")), 0u);
}

}  // namespace
}  // namespace tunrig
