// Which address a node may take: read as wg and ip read it, a host of the network, not the
// hub's, held by no other node file; and the one `generate --ip next` picks: the lowest free
// one, the used ones read as audit reads them, and the host's own file. The pure parts run
// against each network of node_networks.h.
#include "net/nodeaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/keys.h"
#include "build_config.h"
#include "node_file.h"
#include "node_networks.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using test::nodeFileWith;
using test::TempDir;

const std::string kNotAHost =
    "IP must be a host address: 10.8.0.1 to 10.8.0.254, written without leading zeros";

// 10.8.0.`last` as the number the maps of used addresses are keyed by, first octet in the top
// byte: node(2) is 0x0A080002. `last` is not checked and must be 0 to 255, as a larger value would
// run into the third octet.
std::uint32_t node(int last) {
  return (10u << 24) | (8u << 16) | static_cast<std::uint32_t>(last);
}

// Folds both outcomes into one text, so that a table can hold them in one column: an empty text is
// an accepted address, anything else the message of the refusal.
std::string refusal(const Result<IpAddress>& address) {
  return address ? "" : address.error().message;
}

TEST(NodeAddress, HostAddressesOfTheNetworkOnly) {
  struct Case {
    const char* text;
    // Nothing here means that the address is accepted.
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"10.8.0.2", std::nullopt},
      {"10.8.0.10", std::nullopt},
      {"10.8.0.100", std::nullopt},
      {"10.8.0.254", std::nullopt},
      {"10.8.0.999", kNotAHost},
      {"10.8.0.300", kNotAHost},
      {"10.8.0.256", kNotAHost},
      {"10.8.0.007", kNotAHost},  // ip reads it as octal
      {"10.8.0.010", kNotAHost},  // 8 to ip
      {"10.8.0.00", kNotAHost},
      {"10.8.0.0", kNotAHost},    // the network's own
      {"10.8.0.255", kNotAHost},  // broadcast
      {"10.8.0.1", "IP 10.8.0.1 is the hub's address"},
  };
  for (const Case& c : cases) {
    Result<IpAddress> address = checkNodeAddress(c.text);
    // Has to stop the test when the outcome is not the expected one: the branches below read
    // *address or *c.refusal, and only one of the two is there.
    ASSERT_EQ(!address, c.refusal.has_value()) << c.text;
    if (address) {
      // Printing the address gives the text back, since the accepted rows are written the way
      // formatAddress writes them. This shows that the right address was read, not just that some
      // address was.
      EXPECT_EQ(formatAddress(*address), c.text);
    } else {
      EXPECT_EQ(address.error().message, *c.refusal) << c.text;
    }
  }
}

// Each network's own range: its hosts after the hub, the edges named in the refusal.
TEST(NodeAddress, TheRangeOfEachNetwork) {
  for (const test::NetworkRow& row : test::kNetworkRows) {
    const NodeNetwork network = test::networkOfRow(row);
    const std::string notAHost(row.notAHost);
    const std::string hub = "IP " + std::string(row.hub) + " is the hub's address";
    // Kept in a variable because `own` below is a view into it; a view into a temporary would
    // dangle by the time the table is read.
    const ShortText written = networkText(network);
    const std::string_view own = written.view().substr(0, written.view().find('/'));
    const std::pair<std::string_view, std::string> cases[] = {
        {row.firstNode, ""},   {row.lastNode, ""},        {row.hub, hub},  {row.below, notAHost},
        {row.above, notAHost}, {row.broadcast, notAHost}, {own, notAHost},
    };
    for (const auto& [text, expected] : cases) {
      EXPECT_EQ(refusal(checkNodeAddress(text, network)), expected) << row.text << " " << text;
    }
    const std::string other = row.text == "10.8.0.0/24" ? "172.16.5.9" : "10.8.0.5";
    EXPECT_EQ(refusal(checkNodeAddress(other, network)), notAHost) << row.text;
    EXPECT_EQ(nodeRangeText(network), std::string(row.firstNode) + "-" + std::string(row.lastNode));
  }
}

// `next` hands out every node address of the network, the last one too, and then none.
TEST(NodeAddress, NextFillsEachNetworkToItsLastAddress) {
  for (const test::NetworkRow& row : test::kNetworkRows) {
    const NodeNetwork network = test::networkOfRow(row);
    // Keyed by the address as a number, with the holder's place as the value. Only the keys matter
    // for finding a free address, so the holders stay empty here.
    std::unordered_map<std::uint32_t, std::string> used;
    unsigned handedOut = 0;
    std::optional<IpAddress> last;
    // Takes the lowest free address, marks it used and asks again, until there is none left.
    while (std::optional<IpAddress> free = lowestFreeAddress(used, network)) {
      ASSERT_TRUE(checkNodeAddress(formatAddress(*free), network).has_value()) << row.text;
      // Also what ends the loop if an address came back twice: the map would stop growing, and the
      // same answer would return forever.
      ASSERT_TRUE(used.emplace(ipv4Value(*free), "").second) << row.text << " twice";
      last = free;
      ++handedOut;
    }
    // With no address repeated and each one accepted by checkNodeAddress, the right count means
    // that none was skipped.
    EXPECT_EQ(handedOut, row.nodes) << row.text;
    ASSERT_TRUE(last.has_value());
    // Addresses come lowest first, so the one handed out last must be the top of the range.
    EXPECT_EQ(formatAddress(*last), row.lastNode) << row.text;
  }
}

// The walk reads the files as audit reads them in that network: a file past its first /24
// holds its address, one outside it holds none.
TEST(NodeAddress, TheWalkReadsEachNetworksAddresses) {
  for (const test::NetworkRow& row : test::kNetworkRows) {
    const NodeNetwork network = test::networkOfRow(row);
    // The part from the slash on, such as "/24". The view points into a temporary that lives until
    // the end of this statement, so it is copied into a string here.
    const std::string prefix(
        networkText(network).view().substr(networkText(network).view().find('/')));
    TempDir dir;
    // The last node address is taken by a file of this network, while the next file's address lies
    // above the network and must not count. The first address is then the next free one, which
    // needs a row with at least two node addresses.
    dir.write("a_wg0.conf",
              nodeFileWith(std::string(row.lastNode) + prefix, std::string(row.text)));
    dir.write("b_wg0.conf", nodeFileWith(std::string(row.above) + prefix, std::string(row.text)));
    const std::string own = dir.path() + "/own_wg0.conf";
    auto chosen = chooseNextAddress(dir.path(), own, network);
    ASSERT_TRUE(chosen.has_value()) << row.text;
    EXPECT_EQ(chosen->said, "address " + std::string(row.firstNode) + " (next free)");
    // The same file seen from the other side: asking for the address it holds is refused with its
    // path and the line of its Address.
    MaybeError held = checkAddressFree(dir.path(), own, *parseAddress(row.lastNode), network);
    ASSERT_TRUE(held.has_value()) << row.text;
    EXPECT_EQ(held->message, "address " + std::string(row.lastNode) + " already used by " +
                                 dir.path() + "/a_wg0.conf:2");
  }
}

TEST(NodeAddress, FreeUnlessAnotherFileHoldsIt) {
  TempDir dir;
  dir.write("a_wg0.conf", nodeFileWith("10.8.0.4/24"));
  dir.write("own_wg0.conf", nodeFileWith("10.8.0.5/24"));
  dir.write("odd_wg0.conf", nodeFileWith("10.8.0.006/24"));  // audit refuses it: holds none
  // A link to nowhere cannot be opened. checkAddressFree passes it over and still answers, where
  // findUsedAddresses by default fails on such a file.
  ASSERT_EQ(::symlink("nowhere", (dir.path() + "/lost_wg0.conf").c_str()), 0);
  const std::string own = dir.path() + "/own_wg0.conf";
  auto at = [](int last) { return *parseAddress("10.8.0." + std::to_string(last)); };

  MaybeError held = checkAddressFree(dir.path(), own, at(4));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->message, "address 10.8.0.4 already used by " + dir.path() + "/a_wg0.conf:2");
  EXPECT_EQ(checkAddressFree(dir.path(), own, at(5)), std::nullopt) << "the file replaced";
  EXPECT_EQ(checkAddressFree(dir.path(), own, at(6)), std::nullopt);
  // The address that was free for own_wg0.conf is taken once another file asks, so the exception
  // belongs to the path being written and not to the address.
  EXPECT_EQ(checkAddressFree(dir.path(), dir.path() + "/b_wg0.conf", at(5))->message,
            "address 10.8.0.5 already used by " + own + ":2");
}

TEST(NextAddress, LowestFreeInTheNodeRange) {
  struct Case {
    std::vector<int> used;  // last octets
    std::optional<std::string> expected;
  };
  std::vector<int> all;
  // The 253 addresses a node can have in this network: .1 is the hub's, .0 and .255 are the
  // network's own.
  for (int i = 2; i <= 254; ++i) all.push_back(i);
  std::vector<int> allBut200 = all;
  std::erase(allBut200, 200);
  // A gap is filled before the range is extended: with 2, 3 and 5 used the answer is 4, not 6.
  // With only 200 missing it is found deep in the range, and with nothing missing there is no
  // answer.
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
    for (int i : c.used) used.emplace(node(i), "");
    auto free = lowestFreeAddress(used);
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
  // Found although it lies in a subdirectory and its ending is in capitals.
  dir.write("sub/b_wg0.CONF", nodeFileWith("10.8.0.4/24"));
  dir.write("c_wg0.conf", nodeFileWith("10.8.0.010/24"));  // refused by wg: uses no address
  dir.write("d_wg0.txt", nodeFileWith("10.8.0.5/24"));     // not a .conf file
  const std::string a = dir.path() + "/a_wg0.conf:2", b = dir.path() + "/sub/b_wg0.CONF:2";
  // The host's own file is kept apart from the others.
  auto found = findUsedAddresses(dir.path(), dir.path() + "/sub/b_wg0.CONF");
  ASSERT_TRUE(found.has_value()) << found.error().message;
  // Comparing the whole map also shows what is absent: b's address, which goes to `kept`, and
  // those of the two files that do not count.
  EXPECT_EQ(found->holders, (std::unordered_map<std::uint32_t, std::string>{{node(2), a}}));
  ASSERT_TRUE(found->kept.has_value());
  EXPECT_EQ(formatAddress(*found->kept), "10.8.0.4");

  // Asked for a host that has no file yet, the same tree gives b as an ordinary holder and nothing
  // to keep.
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

TEST(NextAddress, AFileThatCannotBeReadMakesTheAddressesUnknown) {
  TempDir dir;
  dir.write("a_wg0.conf", nodeFileWith("10.8.0.2/24"));
  std::string link = dir.path() + "/b_wg0.conf";
  // The link exists but its target does not, so opening it fails whatever rights the test runs
  // with; a file without read permission would still open for root.
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
  auto found = findUsedAddresses(dir.path(), "");
  // The unread file might hold any address, so none can be called free. The error names the link
  // itself and not its target.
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
    // The expected sentence, with OWN for the path of the host's file and DIR for the directory,
    // as both are known only once the directory is made.
    std::vector<std::pair<std::string, std::string>> files;  // name, Address
    std::string said;
  };
  // An address of its own is kept even when a lower one is free: .9 stays although .3 is unused.
  // It is given up if another file holds it, whether that file comes before or after, so the
  // choice can only be made once the whole directory was read.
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
    TempDir dir;
    for (const auto& [name, address] : c.files) dir.write(name, nodeFileWith(address));
    const std::string own = dir.path() + "/own_wg0.conf";
    std::string said = c.said;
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
