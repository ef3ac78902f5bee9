// The node network read from its text, and the numbers and forms that come from it.
#include "base/nodenetwork.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "base/hubsettings.h"
#include "build_config.h"
#include "node_networks.h"

namespace tunrig {
namespace {

// Read at compile time from the build settings.
static_assert(kNodeAddressForm.view() == addressForm(kBuiltInNetwork).view());

TEST(NodeNetwork, TheBuiltInOneIsTheBuildSetting) {
  // The constant must be written back exactly as the build setting spells it, and a HubSettings
  // nobody has filled in must start from the same network.
  EXPECT_EQ(networkText(kBuiltInNetwork).view(), build::kNodeNetwork);
  EXPECT_EQ(HubSettings{}.network, kBuiltInNetwork);
}

TEST(NodeNetwork, EachNetworksNumbersAndTexts) {
  for (const test::NetworkRow& row : test::kNetworkRows) {
    std::optional<NodeNetwork> network = parseNodeNetwork(row.text);
    ASSERT_TRUE(network.has_value()) << row.text;
    EXPECT_EQ(networkText(*network).view(), row.text);
    // A second way to the same text, through the general IpNetwork, so the two types cannot drift
    // apart in how they write a network.
    EXPECT_EQ(formatNetwork(network->network()), row.text);
    EXPECT_EQ(addressForm(*network).view(), row.form);
    EXPECT_EQ(formatAddress(network->hubAddress()), row.hub);
    EXPECT_EQ(formatAddress(ipv4Address(network->firstNode())), row.firstNode);
    EXPECT_EQ(formatAddress(ipv4Address(network->lastNode())), row.lastNode);
    EXPECT_EQ(formatAddress(ipv4Address(network->broadcast())), row.broadcast);
    // Both ends are nodes, hence the 1: a range from 2 to 254, for instance, holds 253.
    EXPECT_EQ(network->lastNode() - network->firstNode() + 1, row.nodes);
  }
}

TEST(NodeNetwork, OnlyCanonicalNetworksOfSlash16ToSlash29) {
  struct Case {
    std::string_view text;
    std::string_view form;  // empty: refused
  };
  const Case cases[] = {
      {"10.8.0.0/16", "10.8.x.x"}, {"192.168.77.248/29", "192.168.77.248/29"},
      {"0.0.0.0/16", "0.0.x.x"},   {"255.255.255.0/24", "255.255.255.x"},
      {"10.8.0.0/15", ""},         {"10.8.0.0/30", ""},
      {"10.66.5.0/22", ""},                               // host bits
      {"10.8.0.1/24", ""},         {"10.08.0.0/24", ""},  // leading zero
      {"10.8.0.0/024", ""},        {"256.8.0.0/16", ""},
      {"10.8.0/24", ""},           {"10.8.0.0", ""},
      {"10.8.0.0/", ""},           {" 10.8.0.0/24", ""},
      {"10.8.0.0/24 ", ""},        {"10.8.0.0.0/24", ""},
      {"fd00::/64", ""},           {"", ""},
  };
  for (const Case& c : cases) {
    std::optional<NodeNetwork> network = parseNodeNetwork(c.text);
    // An empty form in the table stands for a refusal, so one comparison checks both outcomes.
    ASSERT_EQ(network.has_value(), !c.form.empty()) << c.text;
    if (network) {
      EXPECT_EQ(addressForm(*network).view(), c.form) << c.text;
    }
  }
}

}  // namespace
}  // namespace tunrig
