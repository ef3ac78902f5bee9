// The interface wg-quick names after the hub's file, its rule for names, and the line that loads
// the file into the running interface.
#include "net/wgquick.h"

#include <gtest/gtest.h>

namespace tunrig {
namespace {

TEST(WgQuick, TheInterfaceIsTheFilesNameLessConf) {
  struct Case {
    const char* path;
    const char* iface;
  };
  const Case cases[] = {{"/etc/wireguard/wg0.conf", "wg0"},
                        {"hub.conf", "hub"},
                        {"dir/orvo", "orvo"},
                        {"/etc/wireguard/.conf", ""},
                        {"a/b.conf/c.conf", "c"}};
  for (const Case& c : cases) EXPECT_EQ(interfaceOfHubFile(c.path), c.iface) << c.path;
}

TEST(WgQuick, InterfaceNamesAsWgQuickTakesThem) {
  for (const char* good : {"wg0", "a", "wg_hub=+.-", "123456789012345"}) {
    EXPECT_TRUE(isInterfaceName(good)) << good;
  }
  for (const char* bad : {"", "1234567890123456", "wg 0", "wg/0", "wg0\n", "wgé", "wg:0"}) {
    EXPECT_FALSE(isInterfaceName(bad)) << bad;
  }
}

TEST(WgQuick, TheSyncLineAsBashReadsItBack) {
  EXPECT_EQ(syncConfCommand("wg0", "/etc/wireguard/wg0.conf"),
            "wg syncconf wg0 <(wg-quick strip /etc/wireguard/wg0.conf)");
  // A bare file name would be read as an interface name.
  EXPECT_EQ(syncConfCommand("hub", "hub.conf"), "wg syncconf hub <(wg-quick strip ./hub.conf)");
  EXPECT_EQ(syncConfCommand("wg0", "/tmp/it's here/wg0.conf"),
            "wg syncconf wg0 <(wg-quick strip $'/tmp/it\\'s here/wg0.conf')");
  EXPECT_EQ(syncConfCommand("wg0", "/tmp/a\nb/wg0.conf"),
            "wg syncconf wg0 <(wg-quick strip $'/tmp/a\\x0ab/wg0.conf')");
}

TEST(WgQuick, StripDropsWgQuicksOwnInterfaceKeysAndTrimsEachLine) {
  struct Case {
    const char* text;
    const char* stripped;
  };
  const Case cases[] = {
      {"[Interface]\nAddress = 10.8.0.1/24\nPrivateKey = K\nListenPort = 51820\n",
       "[Interface]\nPrivateKey = K\nListenPort = 51820\n"},
      // Any case, spaces, a comment after the key, no '=' at all, a key of another section.
      {"[interface]\n  mtu=1420\nDns # x = 1\nTABLE\n\tPostUp = a=b # c\n[Peer]\nDNS = 1\n",
       "[interface]\n[Peer]\nDNS = 1\n"},
      {"# a\n[Interface]\nPreUp=x\nPreDown=x\nPostDown=x\nSaveConfig = true\n\n   \n",
       "# a\n[Interface]\n\n\n"},
      // A section that is not [Interface] ends it; a last line without its newline.
      {"[Interface]\n[Peerx]\nAddress = 1\n[Interface ]\nAddress = 1",
       "[Interface]\n[Peerx]\n"
       "Address = 1\n[Interface ]\nAddress = 1\n"},
      {"[Interface] # hub\nAddress = 1\r\nPrivateKey = K \t\n",
       "[Interface] # hub\nPrivateKey = K\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wgQuickStrip(c.text).view(), c.stripped) << c.text;
}

}  // namespace
}  // namespace tunrig
