// The node configuration document, byte for byte, and the node's file names.
#include "net/nodeconf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "conf_fixture.h"

namespace tunrig {
namespace {

constexpr std::string_view kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr std::string_view kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
// Values of the test's own, so that the expected bytes do not change with the hub a build is
// configured for.
const HubSettings kHub{"HIo9xvCDJ0ZOHvA6uCFe5ol2L7ptYeJxJxZ5HvnYH2Y=", "hub.test.example"};

// Compared byte for byte: the text starts right after the opening bracket, without an empty line,
// and ends with one newline. The other expected documents are made from this one by replacing
// lines, so a change here reaches them too.
const std::string kWgOnly = R"(# ================================================
# Node: n1
# PublicKey: xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=
#
# Add this peer to Orvo (/etc/wireguard/wg0.conf):
# [Peer]
# PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=
# AllowedIPs = 10.8.0.7/32
# ================================================

[Interface]
Address = 10.8.0.7/24
PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=

# Orvo (central server)
[Peer]
PublicKey = HIo9xvCDJ0ZOHvA6uCFe5ol2L7ptYeJxJxZ5HvnYH2Y=
AllowedIPs = 10.8.0.0/24
Endpoint = hub.test.example:51820
PersistentKeepalive = 25
)";

// `doc` with its one `piece` replaced by `by`.
std::string replacedOnce(std::string doc, std::string_view piece, std::string_view by) {
  size_t at = doc.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  // The piece must be unique, or the edit could land in the commented [Peer] of the header instead
  // of the real one. If the first search found nothing, at + 1 wraps to 0 and this one finds
  // nothing either, so only the check above fails.
  EXPECT_EQ(doc.find(piece, at + 1), std::string::npos) << piece;
  // EXPECT lets the function go on, and replace() at npos would throw.
  if (at != std::string::npos) doc.replace(at, piece.size(), by);
  return doc;
}

// The full_tunnel document: the wg_only one with the DNS line after the PrivateKey and the hub's
// AllowedIPs sending everything.
std::string fullTunnel() {
  const std::string privateKeyLine = "PrivateKey = " + std::string(kPriv) + "\n";
  std::string doc =
      replacedOnce(kWgOnly, privateKeyLine, privateKeyLine + "DNS = 1.1.1.1, 8.8.8.8\n");
  // The newline and the /24 keep this apart from the header's AllowedIPs line, which holds the
  // node's own /32.
  return replacedOnce(doc, "AllowedIPs = 10.8.0.0/24\n", "AllowedIPs = 0.0.0.0/0, ::/0\n");
}

size_t countOf(std::string_view text, std::string_view part) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: three newlines in a row hold "\n\n"
  // twice, and a doubled empty line cannot hide.
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

const IpAddress kIp = *parseAddress("10.8.0.7");

TEST(NodeConfig, BothVariantsHaveTheExactBytes) {
  EXPECT_EQ(buildNodeConfig("n1", kIp, Routing::WgOnly, kPriv, kPub, kHub).view(), kWgOnly);
  EXPECT_EQ(buildNodeConfig("n1", kIp, Routing::FullTunnel, kPriv, kPub, kHub).view(),
            fullTunnel());
}

// With a preshared key: its line right after the hub's PublicKey, and the header's [Peer] says
// where the key is kept; nothing else changes.
TEST(NodeConfig, PresharedKeyFollowsTheHubsPublicKey) {
  const std::string psk = "dkIp4yO6QpJO5CnycrctekaO38oRdubteMIKWWl0k0w=";
  // The header names only the file that holds the key; the key itself appears once, in the hub's
  // [Peer] below.
  std::string expected =
      replacedOnce(kWgOnly, "# AllowedIPs = 10.8.0.7/32\n",
                   "# PresharedKey: in n1_psk.key\n# AllowedIPs = 10.8.0.7/32\n");
  expected = replacedOnce(expected, "AllowedIPs = 10.8.0.0/24\n",
                          "PresharedKey = " + psk + "\nAllowedIPs = 10.8.0.0/24\n");
  EXPECT_EQ(buildNodeConfig("n1", kIp, Routing::WgOnly, kPriv, kPub, psk, kHub).view(), expected);
  EXPECT_EQ(buildNodeConfig("n1", kIp, Routing::WgOnly, kPriv, kPub, "", kHub).view(), kWgOnly);
  EXPECT_EQ(presharedKeyFileName("n1"), "n1_psk.key");
}

// --routing's words name a routing exactly as written; anything else names none.
TEST(NodeConfig, RoutingWords) {
  const std::pair<std::string_view, std::optional<Routing>> cases[] = {
      {"wg_only", Routing::WgOnly},
      {"full_tunnel", Routing::FullTunnel},
      {"", std::nullopt},
      {"FULL_TUNNEL", std::nullopt},
      {"full_tunnel ", std::nullopt},
      {"wg-only", std::nullopt},
  };
  for (const auto& [word, routing] : cases) {
    EXPECT_EQ(routingOfWord(word), routing) << word;
    // Words that name a routing must also come back from it unchanged, so the two functions cannot
    // drift apart.
    if (routing) {
      EXPECT_EQ(routingWord(*routing), word);
    }
  }
}

TEST(NodeConfig, LineCountsAndSizeFollowTheValues) {
  struct Case {
    std::string host, ip, hubHost;
  };
  const Case cases[] = {
      {"n1", "10.8.0.7", "hub.test.example"},
      {"a", "10.8.0.77", "h"},
      {std::string(63, 'x'), "10.8.0.255", "orvo.example.net"},
  };
  for (const Case& c : cases) {
    HubSettings hub{kHub.orvoPublicKey, c.hubHost};
    // 551 is the text that does not vary, with the keys at their fixed length. The host appears
    // once, the address twice (as /24 and as /32) and the hub's host once: for n1 that is 551 + 2
    // + 16 + 16 = 585.
    size_t wgOnlySize = 551 + c.host.size() + 2 * c.ip.size() + c.hubHost.size();
    const IpAddress ip = *parseAddress(c.ip);
    SecretText wgOnly = buildNodeConfig(c.host, ip, Routing::WgOnly, kPriv, kPub, hub);
    SecretText full = buildNodeConfig(c.host, ip, Routing::FullTunnel, kPriv, kPub, hub);
    EXPECT_EQ(wgOnly.size(), wgOnlySize) << c.host;
    EXPECT_EQ(full.size(), wgOnlySize + 27) << c.host;
    EXPECT_EQ(countOf(wgOnly.view(), "\n"), 20u) << c.host;
    EXPECT_EQ(countOf(full.view(), "\n"), 21u) << c.host;
    for (std::string_view doc : {wgOnly.view(), full.view()}) {
      EXPECT_EQ(doc.back(), '\n');
      EXPECT_EQ(countOf(doc, "\n\n"), 2u) << "only two empty lines, none at the end";
      EXPECT_EQ(countOf(doc, " \n"), 0u) << "no trailing blanks";
      EXPECT_EQ(countOf(doc, "\r"), 0u);
      // The header shows the public key twice, on its own line and in the [Peer] to be added at
      // the hub. The private key stands only in [Interface], never in that header.
      EXPECT_EQ(countOf(doc, kPub), 2u);
      EXPECT_EQ(countOf(doc, kPriv), 1u);
      EXPECT_EQ(countOf(doc, "PrivateKey = " + std::string(kPriv) + "\n"), 1u);
      EXPECT_EQ(countOf(doc, kHub.orvoPublicKey), 1u);
      EXPECT_EQ(countOf(doc, "Address = " + c.ip + "/24\n"), 1u);
      EXPECT_EQ(countOf(doc, "# AllowedIPs = " + c.ip + "/32\n"), 1u);
    }
  }
}

TEST(NodeConfig, ExampleSizeIs569PlusTheHubHost) {
  EXPECT_EQ(kWgOnly.size(), 569 + kHub.orvoHost.size());
  EXPECT_EQ(fullTunnel().size(), 569 + 27 + kHub.orvoHost.size());
}

TEST(NodeConfig, DefaultHubSettingsAreTheBuiltInOnes) {
  SecretText doc = buildNodeConfig("n1", kIp, Routing::WgOnly, kPriv, kPub);
  std::string expected = kWgOnly;
  // Replaces the first match only, which is enough as the hub's key and host each stand once in
  // the document.
  auto replace = [&](std::string_view from, std::string_view to) {
    expected.replace(expected.find(from), from.size(), to);
  };
  replace(kHub.orvoPublicKey, build::kOrvoPublicKey);
  replace(kHub.orvoHost, build::kOrvoHost);
  EXPECT_EQ(doc.view(), expected);
}

// The node file conf's tests judge, written out there so that they link conf alone, is the one
// generate writes.
TEST(NodeConfig, ConfTestsNodeFileIsTheOneWritten) {
  for (std::string_view routing : {"wg_only", "full_tunnel"}) {
    // Both words name a routing, so the result can be read without a check. A change to the
    // written document has to be made in conf's copy as well, or this comparison fails.
    SecretText doc = buildNodeConfig("alpha", *parseAddress("10.8.0.2"), *routingOfWord(routing),
                                     test::kNodePriv, test::kNodePub, test::testHub());
    EXPECT_EQ(doc.view(), test::nodeFile(routing)) << routing;
  }
}

TEST(NodeConfig, FileNames) {
  EXPECT_EQ(configFileName("n1", "wg0"), "n1_wg0.conf");
  EXPECT_EQ(configFileName("n1", "wg1"), "n1_wg1.conf");
  EXPECT_EQ(configFileName("Node-01", "tun.x"), "Node-01_tun.x.conf");
  EXPECT_EQ(privateKeyFileName("n1"), "n1_private.key");
  EXPECT_EQ(publicKeyFileName("n1"), "n1_public.key");
  EXPECT_EQ(hostOfConfigFile("n1_wg0.conf"), "n1");
  // The host ends at the first underscore, so the interface may contain one: cutting at the last
  // would give "Node-01_tun". Without an underscore only the .conf ending is dropped, in capitals
  // too, and a name with neither comes back whole.
  EXPECT_EQ(hostOfConfigFile("Node-01_tun_x.conf"), "Node-01");
  EXPECT_EQ(hostOfConfigFile("phone.CONF"), "phone");
  EXPECT_EQ(hostOfConfigFile("phone"), "phone");
}

}  // namespace
}  // namespace tunrig
