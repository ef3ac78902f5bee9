// A network for orvo-sync's runs through the real binary: a hub file in hub/ and node files
// made by the real generate in wireguard_configs/, made for that hub.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/keys.h"
#include "build_config.h"
#include "file_probes.h"
#include "run_binary.h"

namespace tunrig::test {

inline const std::string kHub = "hub/wg0.conf";
inline const std::string kBegin =
    "# BEGIN tunrig orvo-sync: peers of the node files; edits here are replaced\n";
inline const std::string kEnd = "# END tunrig orvo-sync\n";
inline const std::string kApply = "wg syncconf wg0 <(wg-quick strip hub/wg0.conf)\n";

class Network {
 public:
  Network() : hubKeys_(*generateKeys()) {
    std::filesystem::create_directory(dir_ / "hub");
    interface_ = "[Interface]\nAddress = 10.8.0.1/24\nListenPort = 51820\nPrivateKey = " +
                 std::string(hubKeys_.priv.view()) + "\n";
    writeHub(interface_);
  }

  const TempDir& dir() const { return dir_; }
  const KeyPair& hubKeys() const { return hubKeys_; }
  std::string path(const std::string& name) const { return dir_ / name; }
  // The hub's [Interface] section, lines 1 to 4.
  const std::string& interface() const { return interface_; }
  std::string hub() const { return readFile(path(kHub)); }
  void writeHub(const std::string& text) const {
    writeFile(path(kHub), text);
    ::chmod(path(kHub).c_str(), 0600);
  }

  // `more`: generate's further options, such as --psk.
  void generate(const std::string& host, const std::string& ip,
                const std::vector<std::string>& more = {}) const {
    RunOptions options;
    options.workDir = dir_.path();
    std::vector<std::string> args = {"generate", "--hostname", host, "--ip", ip, "--force"};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = runTunrig(args, options);
    ASSERT_EQ(r.status, 0) << r.out;
    pointAtTheHub(host);
  }
  // A node made elsewhere with an address another node has, and copied in.
  void generateDuplicate(const std::string& host, const std::string& ip) const {
    RunResult r = generateAside(dir_.path(), host, ip);
    ASSERT_EQ(r.status, 0) << r.out;
    pointAtTheHub(host);
  }
  void pointAtTheHub(const std::string& host) const {
    std::string conf = nodeFile(host);
    std::string text = readFile(conf);
    replaceAll(text, std::string(build::kOrvoPublicKey), hubKeys_.pub);
    writeFile(conf, text);
  }
  void remove(const std::string& host) const {
    for (const char* suffix : {"_wg0.conf", "_private.key", "_public.key"}) {
      std::filesystem::remove(path("wireguard_configs/" + host + suffix));
    }
  }
  std::string nodeFile(const std::string& host) const {
    return path("wireguard_configs/" + host + "_wg0.conf");
  }
  std::string publicKey(const std::string& host) const {
    return readFile(path("wireguard_configs/" + host + "_public.key"));
  }
  // The block's section for a node, without the empty line between sections.
  std::string section(const std::string& host, const std::string& ip) const {
    return "# node: " + host + "\n[Peer]\nPublicKey = " + publicKey(host) + "\nAllowedIPs = " + ip +
           "/32\n";
  }

  RunResult sync(std::vector<std::string> args, RunOptions options = {}) const {
    args.insert(args.begin(), {"orvo-sync", "--hub", kHub});
    options.workDir = dir_.path();
    RunResult r = runTunrig(args, options);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.timedOut);
    return r;
  }

 private:
  TempDir dir_;
  KeyPair hubKeys_;
  std::string interface_;
};

}  // namespace tunrig::test
