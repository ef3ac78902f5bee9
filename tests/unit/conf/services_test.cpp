// The UDP service names of a services database, as getaddrinfo looks them up for wg.
#include "conf/services.h"

#include <gtest/gtest.h>

namespace tunrig {
namespace {

TEST(Services, KnowsUdpNamesAndAliasesOnly) {
  const UdpServices services = UdpServices::parse(
      "# Network services\n"
      "ssh\t\t22/tcp\t\t\t\t# SSH Remote Login Protocol\n"
      "domain\t\t53/tcp\n"
      "domain\t\t53/udp\n"
      "http\t\t80/tcp\t\twww\n"
      "https 443/udp # HTTP/3\n"
      "ntp\t123/udp\tntpd timed\n"
      "ntp\t124/udp\n"  // a later line for a known name does not count
      "broken\tudp\n"   // no port
      "  \t\n"
      "bigport\t70000/udp\n"   // not a port
      "wireguard 51820/udp");  // no line feed at the end
  struct Case {
    const char* name;
    std::optional<int> port;
  };
  const Case cases[] = {
      {"domain", 53},
      {"https", 443},
      {"ntp", 123},
      {"ntpd", 123},
      {"timed", 123},
      {"wireguard", 51820},
      {"ssh", std::nullopt},
      {"http", std::nullopt},
      {"www", std::nullopt},
      {"HTTPS", std::nullopt},
      {"", std::nullopt},
      {"broken", std::nullopt},
      {"bigport", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(services.port(c.name), c.port) << c.name;
}

TEST(Services, EmptyDatabaseKnowsNothing) {
  EXPECT_EQ(UdpServices::parse("").port("domain"), std::nullopt);
  EXPECT_EQ(UdpServices().port("domain"), std::nullopt);
}

}  // namespace
}  // namespace tunrig
