// The address `generate --ip next` picks: the lowest free one, the used ones read as audit reads
// them, and the host's own file.
#include "net/nextaddress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/keys.h"
#include "build_config.h"
#include "node_file.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using test::nodeFileWith;
using test::TempDir;

// The address 10.8.0.`last` as a number with the first octet highest: node(2) is 0x0A080002.
// `last` must stay within 0 to 255, or it would spill into the third octet.
std::uint32_t node(int last) {
  return (10u << 24) | (8u << 16) | static_cast<std::uint32_t>(last);
}

TEST(NextAddress, LowestFreeInTheNodeRange) {
  struct Case {
    std::vector<int> used;  // last octets
    std::optional<std::string> expected;
  };
  // Every address a node can get, 2 to 254. Using them all must give no address rather than one
  // outside the range.
  std::vector<int> all;
  for (int i = 2; i <= 254; ++i) all.push_back(i);
  std::vector<int> allBut200 = all;
  // Erases the value 200, not the element at index 200.
  std::erase(allBut200, 200);
  // With 2, 3 and 5 used the answer is 4: a gap is filled before the range is continued after the
  // highest used address.
  const std::vector<Case> cases = {
      {{}, "10.8.0.2"},
      {{1, 255, 0}, "10.8.0.2"},  // the hub's and the network's own
                                  // addresses are never picked
      {{2, 3, 5}, "10.8.0.4"},
      {allBut200, "10.8.0.200"},
      {all, std::nullopt},
  };
  for (const Case& c : cases) {
    std::unordered_map<std::uint32_t, std::string> used;
    // Only the keys matter to the search, so the holders' names are left empty.
    for (int i : c.used) used.emplace(node(i), "");
    auto free = lowestFreeAddress(used);
    // Stops the test on a mismatch, so `*c.expected` below is read only when it holds a value.
    ASSERT_EQ(free.has_value(), c.expected.has_value());
    if (free) {
      EXPECT_EQ(formatAddress(*free), *c.expected);
    }
  }
}

TEST(NextAddress, UsedAddressesAreTheFilesAddressesAsNumbers) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/sub");
  dir.write("a_wg0.conf", nodeFileWith("10.8.0.2/24"));
  // A file in a subdirectory with an upper-case extension still counts.
  dir.write("sub/b_wg0.CONF", nodeFileWith("10.8.0.4/24"));
  dir.write("c_wg0.conf", nodeFileWith("10.8.0.010/24"));  // refused by wg: uses no address
  dir.write("d_wg0.txt", nodeFileWith("10.8.0.5/24"));     // not a .conf file
  const std::string a = dir.path() + "/a_wg0.conf:2", b = dir.path() + "/sub/b_wg0.CONF:2";
  // The host's own file is kept apart from the others.
  auto found = findUsedAddresses(dir.path(), dir.path() + "/sub/b_wg0.CONF");
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(found->holders, (std::unordered_map<std::uint32_t, std::string>{{node(2), a}}));
  ASSERT_TRUE(found->kept.has_value());
  EXPECT_EQ(formatAddress(*found->kept), "10.8.0.4");

  // No file has this path, so nothing is kept and b's address joins the holders.
  auto other = findUsedAddresses(dir.path(), dir.path() + "/n9_wg0.conf");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->holders,
            (std::unordered_map<std::uint32_t, std::string>{{node(2), a}, {node(4), b}}));
  EXPECT_FALSE(other->kept.has_value());
}

TEST(NextAddress, TheFirstHolderOfAnAddressIsNamed) {
  TempDir dir;
  dir.write("a_wg0.conf", nodeFileWith("10.8.0.7/24"));
  dir.write("b_wg0.conf", "# moved here\n" + nodeFileWith("10.8.0.7/32"));
  auto found = findUsedAddresses(dir.path(), "");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(
      found->holders,
      (std::unordered_map<std::uint32_t, std::string>{{node(7), dir.path() + "/a_wg0.conf:2"}}));
}

// Built with another hub address, `next` never picks the hub's.
TEST(NextAddress, TheHubsAddressIsNeverPicked) {
  HubSettings hub;
  hub.hubAddress = "10.8.0.2";
  std::unordered_map<std::uint32_t, std::string> used = {{node(3), ""}};
  auto free = lowestFreeAddress(used, hub);
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(formatAddress(*free), "10.8.0.4");
}

TEST(NextAddress, AFileThatCannotBeReadMakesTheAddressesUnknown) {
  TempDir dir;
  dir.write("a_wg0.conf", nodeFileWith("10.8.0.2/24"));
  std::string link = dir.path() + "/b_wg0.conf";
  // A dangling link fails to open even for root, whom a file mode would not stop.
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
  auto found = findUsedAddresses(dir.path(), "");
  // One unreadable file fails the whole search by default: it might hold the very address that
  // would be picked. The message names the link, not its target.
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message, "open " + link + ": No such file or directory");

  // Passed over, it holds no address; the others still count.
  auto passed = findUsedAddresses(dir.path(), "", AddressWalk::Check);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(
      passed->holders,
      (std::unordered_map<std::uint32_t, std::string>{{node(2), dir.path() + "/a_wg0.conf:2"}}));
}

TEST(NextAddress, ChoosesKeepsOrMovesOffAnAddressAnotherFileHolds) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, Address
    // OWN and DIR stand for paths known only once the temporary directory exists.
    std::string said;
  };
  const Case cases[] = {
      {"empty", {}, "address 10.8.0.2 (next free)"},
      {"kept",
       {{"a_wg0.conf", "10.8.0.2/24"}, {"own_wg0.conf", "10.8.0.9/24"}},
       "address 10.8.0.9 (kept from OWN)"},
      {"own file refused by audit",
       {{"own_wg0.conf", "10.8.0.09/24"}},
       "address 10.8.0.2 (next free)"},
      {"own address held by a file before it",
       {{"a_wg0.conf", "10.8.0.2/24"}, {"own_wg0.conf", "10.8.0.2/24"}},
       "address 10.8.0.3 (next free; OWN had address 10.8.0.2 already used by DIR/a_wg0.conf:2)"},
      {"own address held by a file after it",
       {{"own_wg0.conf", "10.8.0.5/24"}, {"z_wg0.conf", "10.8.0.5/24"}},
       "address 10.8.0.2 (next free; OWN had address 10.8.0.5 already used by DIR/z_wg0.conf:2)"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so no file of an earlier one counts as used.
    TempDir dir;
    for (const auto& [name, address] : c.files) dir.write(name, nodeFileWith(address));
    const std::string own = dir.path() + "/own_wg0.conf";
    std::string said = c.said;
    // Each pass replaces the first match left, until none is found.
    for (size_t at; (at = said.find("OWN")) != std::string::npos;) said.replace(at, 3, own);
    for (size_t at; (at = said.find("DIR")) != std::string::npos;) said.replace(at, 3, dir.path());
    auto chosen = chooseNextAddress(dir.path(), own);
    ASSERT_TRUE(chosen.has_value()) << c.name;
    EXPECT_EQ(chosen->said, said) << c.name;
    EXPECT_EQ("address " + formatAddress(chosen->address) + " (",
              said.substr(0, said.find('(') + 1))
        << c.name;
  }
}

}  // namespace
}  // namespace tunrig
