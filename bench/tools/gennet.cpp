// Writes a whole network the way generate writes it, for the benchmarks of audit: real key
// pairs, node files from the same document builder, their key files, and the hub's own file
// with one peer a node.
//
//   gennet DIR NODES PERDIR   NODES node files (DIR/site-0000/node-0000000_wg0.conf and the two
//                             key files beside each), PERDIR to a directory, and DIR/hub.conf.
//
// Node i gets 10.8.0.(2 + i % 253): up to 253 nodes the network is sound; past that, addresses
// repeat and audit reports each repeat once.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/keys.h"
#include "net/hubpeer.h"
#include "net/nodeconf.h"

namespace {

void die(const std::string& what) {
  std::fprintf(stderr, "gennet: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) die("write " + path);
  out.close();
  if (::chmod(path.c_str(), 0600) != 0) die("chmod " + path);
}

void makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + path);
}

std::string numbered(const char* prefix, unsigned long n, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%0*lu", prefix, width, n);
  return buf;
}

tunrig::KeyPair freshKeys() {
  auto keys = tunrig::generateKeys();
  if (!keys) {
    std::fprintf(stderr, "gennet: %s\n", keys.error().message.c_str());
    std::exit(1);
  }
  return std::move(*keys);
}

int writeNetwork(const std::string& dir, unsigned long nodes, unsigned long perDir) {
  if (perDir == 0) perDir = 1;
  makeDir(dir);
  tunrig::KeyPair hubKeys = freshKeys();
  tunrig::HubSettings hub;
  hub.orvoPublicKey = hubKeys.pub;
  std::string hubText = "[Interface]\nPrivateKey = " + std::string(hubKeys.priv.view()) +
                        "\nAddress = 10.8.0.1/24\nListenPort = 51820\n";
  std::string sub;
  for (unsigned long i = 0; i < nodes; ++i) {
    if (i % perDir == 0) {
      sub = dir + "/" + numbered("site-", i / perDir, 4);
      makeDir(sub);
    }
    std::string host = numbered("node-", i, 7);
    std::string ip = "10.8.0." + std::to_string(2 + i % 253);
    tunrig::KeyPair keys = freshKeys();
    tunrig::SecretText doc = tunrig::buildNodeConfig(
        host, *tunrig::parseAddress(ip), tunrig::Routing::WgOnly, keys.priv.view(), keys.pub, hub);
    writeFile(sub + "/" + tunrig::configFileName(host, "wg0"), doc.view());
    writeFile(sub + "/" + tunrig::privateKeyFileName(host), keys.priv.view());
    writeFile(sub + "/" + tunrig::publicKeyFileName(host), keys.pub);
    if (i < 253) {
      hubText.append("\n# ").append(host).append("\n");
      for (const std::string& line : tunrig::hubPeerLines(keys.pub, ip)) {
        hubText.append(line).append("\n");
      }
    }
  }
  writeFile(dir + "/hub.conf", hubText);
  return 0;
}

unsigned long number(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    std::fprintf(stderr, "gennet: not a number: %s\n", text);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return writeNetwork(argv[1], number(argv[2]), number(argv[3]));
  std::fputs("usage: gennet DIR NODES PERDIR\n", stderr);
  return 2;
}
