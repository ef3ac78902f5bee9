// A node file with a new key: the PrivateKey line's value and the header's old public key
// replaced, every other byte kept.
#include "net/rotatekey.h"

#include <gtest/gtest.h>

#include <string>

#include "base/keys.h"

namespace tunrig {
namespace {

// Checks three edits of a node file's text, withNewKey, withPresharedKey and withPeerAllowedIPs,
// by comparing the whole output, so a byte changed elsewhere fails. Lines are chosen by their
// place and key, not by value: here the old public key stands in the header and in [Peer], and
// only the header's is replaced. A replaced value loses its trailing comment, while the line keeps
// its indent, the spelling of its key and its CR. Where a needed line is missing or ambiguous, the
// result is an error, not a text.
TEST(RotateKey, OnlyTheKeyLineAndTheHeadersOldPublicKeyChange) {
  KeyPair old = *generateKeys();
  const std::string pub = old.pub;
  const std::string priv(old.priv.view());
  const std::string text = "# PublicKey: " + pub + "\n# tunrig: disabled 2027-01-04T10:00:00Z\n" +
                           "[Interface]\r\nAddress = 10.8.0.2/24\r\n  privatekey=" + priv +
                           " # old\r\n[Peer]\nPublicKey = " + pub +
                           "\nAllowedIPs = 0.0.0.0/0, ::/0\n";
  auto rotated = withNewKey(text, "NEWPRIV", "NEWPUB");
  ASSERT_TRUE(rotated) << rotated.error().message;
  EXPECT_EQ(rotated->view(),
            "# PublicKey: NEWPUB\n# tunrig: disabled 2027-01-04T10:00:00Z\n"
            "[Interface]\r\nAddress = 10.8.0.2/24\r\n  privatekey= NEWPRIV\r\n"
            "[Peer]\nPublicKey = " +
                pub + "\nAllowedIPs = 0.0.0.0/0, ::/0\n");
}

TEST(RotateKey, AFileWithoutOneKeyLineIsRefused) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[Interface]\nAddress = 10.8.0.2/24\n[Peer]\nPrivateKey = x\n",
       "no PrivateKey line in [Interface]"},
      {"# PrivateKey = x\n[Interface]\n#PrivateKey = y\n", "no PrivateKey line in [Interface]"},
      {"[Interface]\nPrivateKey = a\n[Peer]\n[interface]\nPrivateKey = b\n",
       "more than one PrivateKey line in [Interface] (lines 2 and 5)"},
  };
  for (const Case& c : cases) {
    auto r = withNewKey(c.text, "P", "Q");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error);
  }
}

// The first [Peer]'s preshared key set, renewed or taken away, with the header's line that says
// where it is kept; every other byte stays, CRLF lines keep their CR.
TEST(RotateKey, PresharedKeyAddedRenewedOrTakenAway) {
  const std::string plain =
      "# [Peer]\n# PublicKey = PUB\n# AllowedIPs = 10.8.0.2/32\n\n[Interface]\nPrivateKey = a\n"
      "[Peer]\r\nPublicKey = HUB\r\nAllowedIPs = 10.8.0.0/24\r\n[Peer]\nPublicKey = X\n";
  // Two lines more than plain, each right after a PublicKey line: the note in the header and the
  // key in the first [Peer]. The second [Peer] gets none.
  const std::string withKey =
      "# [Peer]\n# PublicKey = PUB\n# PresharedKey: in n1_psk.key\n# AllowedIPs = 10.8.0.2/32\n\n"
      "[Interface]\nPrivateKey = a\n[Peer]\r\nPublicKey = HUB\r\nPresharedKey = PSK\r\n"
      "AllowedIPs = 10.8.0.0/24\r\n[Peer]\nPublicKey = X\n";
  struct Case {
    std::string text;
    std::string psk;
    std::string expected;
  };
  std::string renewed = withKey;
  renewed.replace(renewed.find("= PSK"), 5, "= NEW");
  std::string spaced = withKey;
  // 18 is the length of the text searched for, so the CR behind it stays.
  spaced.replace(spaced.find("PresharedKey = PSK"), 18, "  presharedkey=PSK # old");
  const Case cases[] = {
      {plain, "PSK", withKey},  // added
      {withKey, "NEW", renewed},
      {spaced, "NEW",
       renewed.substr(0, renewed.find("PresharedKey = NEW")) + "  presharedkey= NEW" +
           renewed.substr(renewed.find("NEW") + 3)},
      {withKey, "", plain},  // taken away
      {plain, "", plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " with " + c.psk);
    auto done = withPresharedKey(c.text, c.psk, "n1_psk.key");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->view(), c.expected);
    // Must also find the lower-case key of the spaced case.
    EXPECT_EQ(hasPresharedKey(c.expected), !c.psk.empty());
  }
  // The new line is placed after PublicKey, so a [Peer] without one gives no place for it.
  auto refused = withPresharedKey("[Interface]\nPrivateKey = a\n[Peer]\nAllowedIPs = x\n", "PSK",
                                  "n1_psk.key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no PublicKey line in [Peer]");
}

TEST(RotateKey, ThePeersAllowedIPsValueIsReplacedAlone) {
  // The commented line and the one in [Interface] have the same key and must stay as they are.
  const std::string text =
      "# AllowedIPs = 10.8.0.3/32\n[Interface]\nAllowedIPs = x\n[Peer]\nPublicKey = k\n"
      "  allowedips=10.8.0.0/24 # mesh\r\nEndpoint = h:1\n";
  auto done = withPeerAllowedIPs(text, "10.8.0.0/24, 192.168.10.0/24");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->view(),
            "# AllowedIPs = 10.8.0.3/32\n[Interface]\nAllowedIPs = x\n[Peer]\nPublicKey = k\n"
            "  allowedips= 10.8.0.0/24, 192.168.10.0/24\r\nEndpoint = h:1\n");
  auto none = withPeerAllowedIPs("[Interface]\n[Peer]\nPublicKey = k\n", "v");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no AllowedIPs line in [Peer]");
  // The preshared key goes to the first of two [Peer] sections; here a line in each of them is
  // refused.
  auto two = withPeerAllowedIPs("[Peer]\nAllowedIPs = a\n[Peer]\nAllowedIPs = b\n", "v");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "more than one AllowedIPs line in [Peer] (lines 2 and 4)");
}

}  // namespace
}  // namespace tunrig
