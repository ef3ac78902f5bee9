// The node files as the routes see them: each file's routes, whether it is wg_only, and which
// wg_only files do not route every other node's networks.
#include "net/sitefiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/nodeconf.h"
#include "net/nodestate.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using test::TempDir;

// Writes six node files into a temporary directory, reads them with readSiteFiles and checks what
// the route functions make of that one list. reachOf collects the networks of the other nodes,
// wgOnlyAllowedIPs turns them into an AllowedIPs value, and staleFiles names the wg_only files
// that lack some of them. The files are built by buildNodeConfig and withRoutesLine, so the
// expected line numbers depend on the header these write.
constexpr std::string_view kPub = "pEVqM2mI4hUFUmtG2HHkdtcEWmAFt0gUW5Ws1dD9sko=";
constexpr std::string_view kPriv = "EAvF0RXUAuWuWaRK0iW5wkvOkC9R6KyqzN9TvrJJFUc=";

// routes is a comma-separated list without blanks, empty for none. allowed stands in for the
// AllowedIPs value that was built, to get a file with other networks in it.
std::string nodeFile(const char* host, const char* ip, Routing routing, const char* routes,
                     const char* allowed = nullptr) {
  SecretText text = buildNodeConfig(host, *parseAddress(ip), routing, kPriv, kPub);
  std::string out(text.view());
  if (allowed) {
    const size_t at = out.find("AllowedIPs = 10.8.0.0/24");
    // 24 is the length of the text searched for. The file must contain it: given npos as the
    // position, replace throws std::out_of_range.
    out.replace(at, 24, std::string("AllowedIPs = ") + allowed);
  }
  if (*routes == '\0') return out;
  std::vector<IpNetwork> nets;
  std::string_view rest = routes;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    // For the last network comma is npos, and substr(0, npos) takes what is left.
    nets.push_back(*parseNetwork(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
  }
  return std::string(withRoutesLine(out, nets).view());
}

TEST(SiteFiles, EachWgOnlyFileRoutesEveryOtherNodesRoutes) {
  TempDir dir;
  dir.write("site1_wg0.conf",
            nodeFile("site1", "10.8.0.9", Routing::WgOnly, "192.168.10.0/24,192.168.20.0/24"));
  dir.write("site2_wg0.conf", nodeFile("site2", "10.8.0.10", Routing::FullTunnel, "172.16.0.0/16"));
  dir.write("n1_wg0.conf", nodeFile("n1", "10.8.0.2", Routing::WgOnly, ""));
  dir.write("n2_wg0.conf", nodeFile("n2", "10.8.0.3", Routing::WgOnly, "",
                                    "10.8.0.0/24, 172.16.0.0/16, 192.168.10.0/24, "
                                    "192.168.20.0/24"));
  dir.write("n3_wg0.conf", nodeFile("n3", "10.8.0.4", Routing::WgOnly, "",
                                    "10.8.0.0/24, 192.168.20.0/24, "
                                    "10.99.0.0/16"));
  dir.write("n4_wg0.conf", nodeFile("n4", "10.8.0.5", Routing::FullTunnel, ""));
  auto files = readSiteFiles(dir.path());
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 6u);
  std::vector<std::string> hosts;
  // An empty wgOnlyAllowed marks a file that is not wg_only.
  for (const SiteFile& f : *files) hosts.push_back(f.host + (f.wgOnlyAllowed ? "" : " (all)"));
  // The order is by host, not by writing: site1 was written first and comes fifth, hence index 4
  // below.
  EXPECT_EQ(hosts,
            (std::vector<std::string>{"n1", "n2", "n3", "n4 (all)", "site1", "site2 (all)"}));
  EXPECT_EQ(routesText((*files)[4].routes), "192.168.10.0/24, 192.168.20.0/24");
  EXPECT_EQ((*files)[4].routesLine, 10);
  // site1's own two networks are left out of its reach.
  EXPECT_EQ(routesText(reachOf(*files, "site1")), "172.16.0.0/16");
  EXPECT_EQ(wgOnlyAllowedIPs(kBuiltInNetwork, reachOf(*files, "n1")),
            "10.8.0.0/24, 172.16.0.0/16, 192.168.10.0/24, 192.168.20.0/24");
  std::vector<std::string> stale;
  for (const StaleFile& s : staleFiles(*files, kBuiltInNetwork)) {
    stale.push_back(s.file->host + ": " + routesText(s.lacking));
  }
  // n2 has them all; n3 lacks two and holds one no site holds; site1 lacks site2's.
  EXPECT_EQ(stale, (std::vector<std::string>{"n1: 172.16.0.0/16, 192.168.10.0/24, 192.168.20.0/24",
                                             "n3: 172.16.0.0/16, 192.168.10.0/24",
                                             "site1: 172.16.0.0/16"}));
  // Leaving site1 out keeps its present routes from counting as another node's; only site2's
  // single network remains.
  const std::vector<RouteHolder> holders = routeHolders(*files, "site1");
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].node, "site2");
  EXPECT_EQ(holders[0].place, dir.path() + "/site2_wg0.conf:10");
  // The files of the host a run replaces are not opened.
  auto others = readSiteFiles(dir.path(), "site1");
  ASSERT_TRUE(others.has_value());
  EXPECT_EQ(others->size(), 5u);
}

}  // namespace
}  // namespace tunrig
