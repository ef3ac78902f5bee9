// The address `generate --ip next` picks: the lowest free one, the used ones read as audit reads
// them, and the host's own file.
#include "net/nextaddress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "base/keys.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using test::TempDir;

std::uint32_t node(int last) {
  return (10u << 24) | (8u << 16) | static_cast<std::uint32_t>(last);
}

TEST(NextAddress, LowestFreeInTheNodeRange) {
  struct Case {
    std::vector<int> used;  // last octets
    std::optional<std::string> expected;
  };
  std::vector<int> all;
  for (int i = 2; i <= 254; ++i) all.push_back(i);
  std::vector<int> allBut200 = all;
  std::erase(allBut200, 200);
  const std::vector<Case> cases = {
      {{}, "10.8.0.2"},        {{1, 255, 0}, "10.8.0.2"},  // the hub's and the network's own
                                                           // addresses are never picked
      {{2, 3, 5}, "10.8.0.4"}, {allBut200, "10.8.0.200"}, {all, std::nullopt},
  };
  for (const Case& c : cases) {
    std::unordered_set<std::uint32_t> used;
    for (int i : c.used) used.insert(node(i));
    auto free = lowestFreeAddress(used);
    ASSERT_EQ(free.has_value(), c.expected.has_value());
    if (free) {
      EXPECT_EQ(formatAddress(*free), *c.expected);
    }
  }
}

// A node file with `address` as its Address line, made for the built-in hub.
std::string nodeFile(const std::string& address) {
  auto keys = generateKeys();
  return "[Interface]\nAddress = " + address + "\nPrivateKey = " + std::string(keys->priv.view()) +
         "\n\n[Peer]\nPublicKey = " + std::string(build::kOrvoPublicKey) +
         "\nAllowedIPs = 10.8.0.0/24\nEndpoint = " + std::string(build::kOrvoHost) +
         ":51820\nPersistentKeepalive = 25\n";
}

TEST(NextAddress, UsedAddressesAreTheFilesAddressesAsNumbers) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/sub");
  dir.write("a_wg0.conf", nodeFile("10.8.0.2/24"));
  dir.write("sub/b_wg0.CONF", nodeFile("10.8.0.4/24"));
  dir.write("c_wg0.conf", nodeFile("10.8.0.010/24"));  // refused by wg: uses no address
  dir.write("d_wg0.txt", nodeFile("10.8.0.5/24"));     // not a .conf file
  auto found = findUsedAddresses(dir.path(), dir.path() + "/sub/b_wg0.CONF");
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(found->used, (std::unordered_set<std::uint32_t>{node(2), node(4)}));
  ASSERT_TRUE(found->kept.has_value());
  EXPECT_EQ(formatAddress(*found->kept), "10.8.0.4");

  auto other = findUsedAddresses(dir.path(), dir.path() + "/n9_wg0.conf");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->kept.has_value());
}

TEST(NextAddress, AFileThatCannotBeReadMakesTheAddressesUnknown) {
  TempDir dir;
  dir.write("a_wg0.conf", nodeFile("10.8.0.2/24"));
  std::string link = dir.path() + "/b_wg0.conf";
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
  auto found = findUsedAddresses(dir.path(), "");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message, "open " + link + ": No such file or directory");
}

}  // namespace
}  // namespace tunrig
