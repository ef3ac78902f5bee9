// Whether an address can be a node's: read as wg and ip read it, a host of the network, not the
// hub's; and whether another node file already holds it.
#include "net/nodeaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lexical/validators.h"
#include "node_file.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using test::nodeFileWith;
using test::TempDir;

const std::string kNotAHost =
    "IP must be a host address: 10.8.0.1 to 10.8.0.254, written without leading zeros";

TEST(NodeAddress, HostAddressesOfTheNetworkOnly) {
  struct Case {
    const char* text;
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
    MaybeError err = checkNodeAddress(c.text);
    ASSERT_EQ(err.has_value(), c.refusal.has_value()) << c.text;
    if (err) {
      EXPECT_EQ(err->message, *c.refusal) << c.text;
    }
  }
}

// Every text validateIPHost takes ("10.8.0." and one to three digits), against inet_pton and
// inet_ntop: taken exactly when they read it as written and it is 10.8.0.2 to 10.8.0.254.
TEST(NodeAddress, EveryTextTheLexicalCheckTakes) {
  ASSERT_EQ(preparePatterns({Field::ipHost}), std::nullopt);
  int taken = 0;
  for (int digits = 1; digits <= 3; ++digits) {
    for (int value = 0; value < (digits == 1 ? 10 : digits == 2 ? 100 : 1000); ++value) {
      std::string octet = std::to_string(value);
      octet.insert(0, digits - octet.size(), '0');
      const std::string text = "10.8.0." + octet;
      ASSERT_EQ(validateIPHost(text), std::nullopt) << text;
      in_addr a{};
      char back[INET_ADDRSTRLEN] = "";
      const bool readAsWritten = ::inet_pton(AF_INET, text.c_str(), &a) == 1 &&
                                 ::inet_ntop(AF_INET, &a, back, sizeof back) != nullptr &&
                                 text == back;
      const bool usable = readAsWritten && value >= 2 && value <= 254;
      EXPECT_EQ(checkNodeAddress(text).has_value(), !usable) << text;
      taken += usable ? 1 : 0;
    }
  }
  EXPECT_EQ(taken, 253);
}

// The range and the hub's address come from the settings the program is built with.
TEST(NodeAddress, TheSettingsDecide) {
  HubSettings settings;
  settings.network = "10.8.0.0/25";
  settings.hubAddress = "10.8.0.126";
  EXPECT_EQ(checkNodeAddress("10.8.0.1", settings), std::nullopt);
  EXPECT_EQ(checkNodeAddress("10.8.0.126", settings)->message,
            "IP 10.8.0.126 is the hub's address");
  const std::string outside =
      "IP must be a host address: 10.8.0.1 to 10.8.0.126, written without leading zeros";
  EXPECT_EQ(checkNodeAddress("10.8.0.127", settings)->message, outside);
  EXPECT_EQ(checkNodeAddress("10.8.0.200", settings)->message, outside);
}

TEST(NodeAddress, FreeUnlessAnotherFileHoldsIt) {
  TempDir dir;
  dir.write("a_wg0.conf", nodeFileWith("10.8.0.4/24"));
  dir.write("own_wg0.conf", nodeFileWith("10.8.0.5/24"));
  dir.write("odd_wg0.conf", nodeFileWith("10.8.0.006/24"));  // audit refuses it: holds none
  ASSERT_EQ(::symlink("nowhere", (dir.path() + "/lost_wg0.conf").c_str()), 0);
  const std::string own = dir.path() + "/own_wg0.conf";
  auto at = [](int last) { return *parseAddress("10.8.0." + std::to_string(last)); };

  MaybeError held = checkAddressFree(dir.path(), own, at(4));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->message, "address 10.8.0.4 already used by " + dir.path() + "/a_wg0.conf:2");
  EXPECT_EQ(checkAddressFree(dir.path(), own, at(5)), std::nullopt) << "the file replaced";
  EXPECT_EQ(checkAddressFree(dir.path(), own, at(6)), std::nullopt);
  EXPECT_EQ(checkAddressFree(dir.path(), dir.path() + "/b_wg0.conf", at(5))->message,
            "address 10.8.0.5 already used by " + own + ":2");
}

}  // namespace
}  // namespace tunrig
