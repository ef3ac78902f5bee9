// A node file with a new key: the PrivateKey line's value and the header's old public key
// replaced, every other byte kept.
#include "net/rotatekey.h"

#include <gtest/gtest.h>

#include <string>

#include "base/keys.h"

namespace tunrig {
namespace {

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

}  // namespace
}  // namespace tunrig
