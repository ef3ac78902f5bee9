// orvo-peer through the real binary: the printed block, the order of the checks, the statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_binary.h"

namespace tunrig::test {
namespace {

const std::string kKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kRequired = "--name, --pub and --ip are required";
// Keys of the lexical form whose last character before "=" carries bits past the 32 bytes.
const std::string kBitsPast =
    "invalid WireGuard key format: its last character before \"=\" must "
    "be one of AEIMQUYcgkosw048";
const std::vector<std::string> kKeysWithBitsPast = {
    "DuTuPMz+vca8H76jSuhB1U4W1qI3zPHR5aRkY7zm0Rd=",
    kKey.substr(0, 42) + "l=",
    kKey.substr(0, 42) + "/=",
    kKey.substr(0, 42) + "B=",
    kKey.substr(0, 42) + "9=",
};
const std::string kNotAHost =
    "IP must be a host address: 10.8.0.1 to 10.8.0.254, written without leading zeros";

// Builds the expected output from the three values in their fixed printed order, whatever the
// order of the options was.
std::string block(const std::string& name, const std::string& pub, const std::string& ip) {
  return headLines("Add the following to Orvo's /etc/wireguard/wg0.conf") + "# " + name +
         "\n[Peer]\nPublicKey = " + pub + "\nAllowedIPs = " + ip + "/32\n";
}

// Quotes each word so that a failure message shows empty words and stray spaces: {"--name", ""}
// becomes '--name' ''.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + ("'" + w + "'");
  return out;
}

TEST(OrvoPeer, PrintsTheExactBlock) {
  RunResult r = runTunrig({"orvo-peer", "--name", "n1", "--pub", kKey, "--ip", "10.8.0.7"});
  EXPECT_EQ(r.status, 0);
  // The bytes are spelled out here instead of built with block(), so a mistake in block() or
  // headLines() can't go unseen in every test at once.
  EXPECT_EQ(r.out,
            "\033[0;34m================================\033[0m\n"
            "\033[0;34mAdd the following to Orvo's /etc/wireguard/wg0.conf\033[0m\n"
            "\033[0;34m================================\033[0m\n"
            "# n1\n"
            "[Peer]\n"
            "PublicKey = " +
                kKey +
                "\n"
                "AllowedIPs = 10.8.0.7/32\n");
  EXPECT_EQ(r.err, "");
}

// One command line that must succeed. The args leave out the command word, which the loop puts in
// front.
struct Accepted {
  std::vector<std::string> args;
  std::string name, pub, ip;  // as they must be printed
};

TEST(OrvoPeer, AcceptedValuesArePrintedAsGiven) {
  // Right in length and alphabet, but 43 symbols carry 258 bits and a key has 256. The last '/'
  // sets the two spare bits, so this is not the canonical text of any 32 bytes.
  const std::string otherKey = std::string(43, '/') + "=";
  // The cases mix one and two dashes, and values given after '=' or as the next word. They also
  // touch the limits: a name of 63 characters and a last octet of 254.
  const std::vector<Accepted> cases = {
      {{"--name=Node-01", "--pub=" + kKey, "--ip=10.8.0.7"}, "Node-01", kKey, "10.8.0.7"},
      {{"-name", "n1", "-pub", kKey, "-ip", "10.8.0.254"}, "n1", kKey, "10.8.0.254"},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.100"}, "n1", kKey, "10.8.0.100"},
      // Any order of the options; the block's order stays fixed.
      {{"--ip", "10.8.0.9", "--pub", kKey, "--name", "a--b"}, "a--b", kKey, "10.8.0.9"},
      {{"--pub", kKey, "-ip=10.8.0.11", "-name=7"}, "7", kKey, "10.8.0.11"},
      // The last occurrence wins, even over a value refused.
      {{"--name", "first", "--pub", otherKey, "--ip", "10.8.0.1", "--name", "second", "--pub", kKey,
        "--ip=10.8.0.2"},
       "second",
       kKey,
       "10.8.0.2"},
      // The last occurrence wins even over an invalid earlier value.
      {{"--name", "n_1", "--name", "n1", "--pub", kKey, "--ip", "10.8.1.1", "--ip", "10.8.0.3"},
       "n1",
       kKey,
       "10.8.0.3"},
      // Words after the options are ignored.
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.7", "extra", "--name", "ignored"},
       "n1",
       kKey,
       "10.8.0.7"},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.7", "--", "--ip", "x"},
       "n1",
       kKey,
       "10.8.0.7"},
      {{"--name", std::string(63, 'z'), "--pub", kKey, "--ip", "10.8.0.7"},
       std::string(63, 'z'),
       kKey,
       "10.8.0.7"},
  };
  for (const Accepted& c : cases) {
    // The arguments are built anew for each case, so no words carry over from the one before.
    std::vector<std::string> args = {"orvo-peer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runTunrig(args);
    EXPECT_EQ(r.status, 0) << join(c.args);
    EXPECT_EQ(r.out, block(c.name, c.pub, c.ip)) << join(c.args);
    EXPECT_EQ(r.err, "") << join(c.args);
  }
}

// One command line that must fail, with the text expected after the error tag.
struct Rejected {
  std::vector<std::string> args;
  std::string message;
};

TEST(OrvoPeer, RejectionsPrintOneErrorLineAndReturn2) {
  const std::string keyNoPad = kKey.substr(0, 43);
  const std::vector<Rejected> cases = {
      {{}, kRequired},
      {{"--pub", kKey, "--ip", "10.8.0.7"}, kRequired},
      {{"--name", "n1", "--ip", "10.8.0.7"}, kRequired},
      {{"--name", "n1", "--pub", kKey}, kRequired},
      {{"--name", "n1", "--pub", kKey, "--ip="}, kRequired},
      {{"--name=", "--pub", kKey, "--ip", "10.8.0.7"}, kRequired},
      {{"--name", "", "--pub", "bad", "--ip", "bad"}, kRequired},
      // A word before the options ends them at once: none is seen.
      {{"extra", "--name", "n1", "--pub", kKey, "--ip", "10.8.0.7"}, kRequired},
      {{"-", "--name", "n1", "--pub", kKey, "--ip", "10.8.0.7"}, kRequired},
      // The checks in order; only the first failure is reported.
      {{"--name", std::string(64, 'a'), "--pub", kKey, "--ip", "10.8.0.7"},
       "hostname too long (max 63 chars)"},
      {{"--name", "n_1", "--pub", "not-a-key", "--ip", "10.8.1.7"}, "invalid hostname format"},
      {{"--name", "n1 ", "--pub", kKey, "--ip", "10.8.0.7"}, "invalid hostname format"},
      {{"--name", "n1", "--pub", keyNoPad, "--ip", "10.8.1.7"}, "invalid WireGuard key format"},
      {{"--name", "n1", "--pub", kKey + "\n", "--ip", "10.8.0.7"}, "invalid WireGuard key format"},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.1.7"}, "IP must be in 10.8.0.x range"},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.7/32"}, "IP must be in 10.8.0.x range"},
      {{"--name", "n1", "--pub", kKey, "--ip", " 10.8.0.7"}, "IP must be in 10.8.0.x range"},
      // Addresses no WireGuard network can use: wg refuses 10.8.0.999/32, ip reads 007 as
      // octal, the network's own and broadcast address, the hub's.
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.999"}, kNotAHost},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.300"}, kNotAHost},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.007"}, kNotAHost},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.010"}, kNotAHost},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.0"}, kNotAHost},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.255"}, kNotAHost},
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.1"}, "IP 10.8.0.1 is the hub's address"},
      {{"--name", "n_1", "--pub", kKey, "--ip", "10.8.0.1"}, "invalid hostname format"},
      {{"--name", "n1", "--pub", keyNoPad, "--ip", "10.8.0.999"}, "invalid WireGuard key format"},
      // A key with bits past the 32 bytes, refused only after every other check.
      {{"--name", "n1", "--pub", kKeysWithBitsPast[0], "--ip", "10.8.0.7"}, kBitsPast},
      {{"--name", "n1", "--pub", kKeysWithBitsPast[1], "--ip", "10.8.0.7"}, kBitsPast},
      {{"--name", "n1", "--pub", kKeysWithBitsPast[2], "--ip", "10.8.0.7"}, kBitsPast},
      {{"--name", "n1", "--pub", kKeysWithBitsPast[3], "--ip", "10.8.0.7"}, kBitsPast},
      {{"--name", "n1", "--pub", kKeysWithBitsPast[4], "--ip", "10.8.0.7"}, kBitsPast},
      {{"--name", "n_1", "--pub", kKeysWithBitsPast[0], "--ip", "10.8.0.7"},
       "invalid hostname format"},
      {{"--name", "n1", "--pub", kKeysWithBitsPast[0], "--ip", "10.8.1.7"},
       "IP must be in 10.8.0.x range"},
      {{"--name", "n1", "--pub", kKeysWithBitsPast[0], "--ip", "10.8.0.1"},
       "IP 10.8.0.1 is the hub's address"},
      // Parser errors.
      {{"--name", "n1", "--pub", kKey, "--ip", "10.8.0.7", "--bogus"},
       "flag provided but not defined: -bogus"},
      {{"--bogus=1", "--name", "n1"}, "flag provided but not defined: -bogus"},
      {{"-h"}, "flag: help requested"},
      {{"--name", "n1", "--help"}, "flag: help requested"},
      {{"--name", "n1", "--pub", kKey, "--ip"}, "flag needs an argument: -ip"},
      {{"---name", "n1"}, "bad flag syntax: ---name"},
  };
  for (const Rejected& c : cases) {
    std::vector<std::string> args = {"orvo-peer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runTunrig(args);
    EXPECT_EQ(r.status, 2) << join(c.args);
    EXPECT_EQ(r.out, errorLine(c.message)) << join(c.args);
    EXPECT_EQ(r.err, "") << join(c.args);
  }
}

// True when `wg pubkey` reads `keyText` as a key.
bool wgReadsKey(const std::string& keyText) {
  TempDir dir;
  writeFile(dir / "key", keyText + "\n");
  std::string command = "/usr/bin/wg pubkey < '" + (dir / "key") + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The refused keys are exactly those wg refuses: each is refused by wg, and the same key with
// its last character's 2 bits past the 32 bytes cleared is read by wg and printed by orvo-peer.
TEST(OrvoPeer, RefusesTheKeysWgRefuses) {
  if (::access("/usr/bin/wg", X_OK) != 0) GTEST_SKIP() << "/usr/bin/wg is not installed";
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const std::string& key : kKeysWithBitsPast) {
    EXPECT_FALSE(wgReadsKey(key)) << key;
    std::string cleared = key;
    cleared[42] = alphabet[alphabet.find(key[42]) & ~size_t{3}];
    EXPECT_TRUE(wgReadsKey(cleared)) << cleared;
    RunResult r = runTunrig({"orvo-peer", "--name", "n1", "--pub", cleared, "--ip", "10.8.0.7"});
    EXPECT_EQ(r.status, 0) << cleared;
    EXPECT_EQ(r.out, block("n1", cleared, "10.8.0.7")) << cleared;
  }
}

}  // namespace
}  // namespace tunrig::test
