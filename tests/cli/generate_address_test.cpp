// The node address generate writes, through the real binary: only an address a WireGuard network
// can use, never one another node file in the output directory holds, and never one that audit
// then refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/keys.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

const std::string kAskIp = "Enter IP (10.8.0.x): ";
const std::string kNotAHost =
    "IP must be a host address: 10.8.0.1 to 10.8.0.254, written without leading zeros";
const std::string kHubs = "IP 10.8.0.1 is the hub's address";

RunResult run(const TempDir& dir, const std::vector<std::string>& args,
              const std::string& stdinText = "") {
  RunResult r = runInDir(dir.path(), args, stdinText);
  EXPECT_EQ(r.err, "");
  return r;
}

std::vector<std::string> generate(const std::string& host, const std::string& ip,
                                  std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"generate", "--hostname", host, "--ip", ip};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string conf(const std::string& host, const std::string& dir = "wireguard_configs") {
  return dir + "/" + host + "_wg0.conf";
}

std::string written(const std::string& confPath) {
  return infoLine("config written: " + confPath) + infoLine("set permissions: chmod 600 <file>");
}

std::string summary(int files, int errors) {
  return infoLine("audit: " + std::to_string(files) + " files, " + std::to_string(files) +
                  " nodes, " + std::to_string(errors) + " errors, 0 warnings");
}

// Every entry below `root` with what it holds (a link: where it leads): a refused run must leave
// all of it as it was.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root);
    if (e.is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      entries[name] = readFile(e.path());
    } else {
      entries[name] = "(directory)";
    }
  }
  return entries;
}

TEST(GenerateAddress, AddressesNoNetworkCanUseAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string ip;
    std::string message;
  };
  const Case cases[] = {
      {"10.8.0.999", kNotAHost}, {"10.8.0.300", kNotAHost}, {"10.8.0.256", kNotAHost},
      {"10.8.0.007", kNotAHost}, {"10.8.0.010", kNotAHost}, {"10.8.0.00", kNotAHost},
      {"10.8.0.0", kNotAHost},   {"10.8.0.255", kNotAHost}, {"10.8.0.1", kHubs},
  };
  for (const Case& c : cases) {
    // Given as the option, and typed at the prompt: refused alike, as any address generate
    // refuses (it asks once).
    for (bool typed : {false, true}) {
      TempDir dir;
      RunResult r = typed ? run(dir, {"generate", "--hostname", "n1"}, c.ip + "\n")
                          : run(dir, generate("n1", c.ip), "10.8.0.7\n");
      EXPECT_EQ(r.status, 2) << c.ip;
      EXPECT_EQ(r.out, (typed ? kAskIp : "") + errorLine(c.message)) << c.ip;
      EXPECT_TRUE(fs::is_empty(dir.path())) << c.ip;
    }
  }
}

// A node file whose Address is written in other words than generate's, for the same number.
std::string handWrittenNode(const std::string& addressLine) {
  return "[interface]\nprivatekey = " + std::string(generateKeys()->priv.view()) + "\n" +
         addressLine + "\n";
}

TEST(GenerateAddress, AnAddressAnotherNodeHoldsIsRefusedBeforeAnythingIsAsked) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setUp;  // after n3 was made at 10.8.0.4
    std::vector<std::string> args;
    std::string stdinText;
    int status;
    std::string out;
  };
  const std::string byN3 = "address 10.8.0.4 already used by wireguard_configs/n3_wg0.conf:12";
  auto nothing = [](const TempDir&) {};
  const Case cases[] = {
      {"another node", nothing, generate("n5", "10.8.0.4"), "", 1, errorLine(byN3)},
      {"typed at the prompt",
       nothing,
       {"generate", "--hostname", "n5"},
       "10.8.0.4\n",
       1,
       kAskIp + errorLine(byN3)},
      {"before the overwrite question",
       [](const TempDir& dir) { ASSERT_EQ(run(dir, generate("n5", "10.8.0.9")).status, 0); },
       generate("n5", "10.8.0.4"), "y\n", 1, errorLine(byN3)},
      {"another interface of the same host is another file", nothing,
       generate("n3", "10.8.0.4", {"--interface", "wg1"}), "", 1, errorLine(byN3)},
      {"in a directory below",
       [](const TempDir& dir) {
         fs::create_directory(dir / "wireguard_configs/old");
         fs::rename(dir / conf("n3"), dir / conf("n3", "wireguard_configs/old"));
       },
       generate("n5", "10.8.0.4"), "", 1,
       errorLine("address 10.8.0.4 already used by wireguard_configs/old/n3_wg0.conf:12")},
      {"compared as numbers, the file read as audit reads it",
       [](const TempDir& dir) {
         writeFile(dir / "wireguard_configs/a_wg0.conf",
                   handWrittenNode("ADDRESS=fd00::4/64,10.8.0.4/32"));
       },
       generate("n5", "10.8.0.4"), "", 1,
       errorLine("address 10.8.0.4 already used by wireguard_configs/a_wg0.conf:3")},
      {"the file this run replaces", nothing, generate("n3", "10.8.0.4", {"--force"}), "", 0,
       written(conf("n3"))},
      {"outside the output directory", nothing, generate("n5", "10.8.0.4", {"--out", "other"}), "",
       0, written(conf("n5", "other"))},
      {"files that cannot be read or hold no address audit takes are passed over",
       [](const TempDir& dir) {
         fs::remove(dir / conf("n3"));
         fs::create_symlink("nowhere", dir / "wireguard_configs/lost_wg0.conf");
         writeFile(dir / "wireguard_configs/odd_wg0.conf",
                   handWrittenNode("Address = 10.8.0.04/24"));
       },
       generate("n5", "10.8.0.4"), "", 0, written(conf("n5"))},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(run(dir, generate("n3", "10.8.0.4")).status, 0);
    c.setUp(dir);
    const auto before = snapshot(dir.path());
    RunResult r = run(dir, c.args, c.stdinText);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    if (c.status != 0) {
      EXPECT_EQ(snapshot(dir.path()), before) << c.name;
    }
  }
}

// The check and the write are one step under the directory's lock: of runs at once that ask for
// one address, one gets it.
TEST(GenerateAddress, RunsAtOnceNeverShareAGivenAddress) {
  TempDir dir;
  fs::create_directory(dir / "wireguard_configs");
  constexpr int kRuns = 8;
  const std::vector<RunResult> results = runAtOnce(
      kRuns, [](int i) { return generate("p" + std::to_string(i), "10.8.0.9"); }, inDir(dir));
  int winner = -1;
  for (int i = 0; i < kRuns; ++i) {
    if (results[i].status == 0) {
      EXPECT_EQ(winner, -1) << "p" << winner << " and p" << i << " both got 10.8.0.9";
      winner = i;
    }
  }
  ASSERT_NE(winner, -1);
  const std::string host = "p" + std::to_string(winner);
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].err, "");
    EXPECT_EQ(results[i].out,
              i == winner ? written(conf(host))
                          : errorLine("address 10.8.0.9 already used by " + conf(host) + ":12"));
  }
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir / "wireguard_configs"), fs::directory_iterator()),
      3);
}

TEST(GenerateAddress, NextMovesAHostOffAnAddressAnotherNodeHolds) {
  struct Case {
    const char* copiedIn;  // made elsewhere at n1's address
    const char* moved;     // the host generated again with --ip next
    std::string holder;    // the file that keeps the address
  };
  const Case cases[] = {
      {"n2", "n2", conf("n1") + ":12"},  // the host's file is the later in walk order
      {"n0", "n0", conf("n1") + ":12"},  // and the earlier one
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(run(dir, generate("n1", "next")).status, 0);
    ASSERT_EQ(generateAside(dir.path(), c.copiedIn, "10.8.0.2").status, 0);
    ASSERT_EQ(run(dir, {"audit"}).status, 1) << "the two share 10.8.0.2";
    const std::string n1 = readFile(dir / conf("n1"));

    RunResult r = run(dir, generate(c.moved, "next", {"--force"}));
    EXPECT_EQ(r.status, 0) << c.moved;
    EXPECT_EQ(r.out, infoLine("address 10.8.0.3 (next free; " + conf(c.moved) +
                              " had address 10.8.0.2 already used by " + c.holder + ")") +
                         written(conf(c.moved)))
        << c.moved;
    EXPECT_EQ(readFile(dir / conf("n1")), n1) << c.moved;
    EXPECT_EQ(run(dir, {"audit"}).out, summary(2, 0)) << c.moved;
  }
}

// Every text validateIPHost takes ("10.8.0." and one to three digits): generate takes exactly the
// host addresses written as wg and ip read them, and audit finds nothing wrong with the network
// of all the nodes it wrote. (orvo-peer's check is the same function; its unit test sweeps the
// same texts.)
TEST(GenerateAddress, GenerateNeverWritesAnAddressAuditRefuses) {
  TempDir dir;
  int tried = 0, accepted = 0;
  for (int digits = 1; digits <= 3; ++digits) {
    for (int value = 0; value < (digits == 1 ? 10 : digits == 2 ? 100 : 1000); ++value) {
      std::string octet = std::to_string(value);
      octet.insert(0, digits - octet.size(), '0');
      const std::string ip = "10.8.0." + octet, host = "h" + octet;
      const bool usable = std::to_string(value) == octet && value >= 2 && value <= 254;
      RunResult r = run(dir, generate(host, ip));
      ++tried;
      if (usable) {
        ++accepted;
        EXPECT_EQ(r.status, 0) << ip;
        EXPECT_EQ(r.out, written(conf(host))) << ip;
        EXPECT_NE(readFile(dir / conf(host)).find("\nAddress = " + ip + "/24\n"),
                  std::string::npos);
      } else {
        EXPECT_EQ(r.status, 2) << ip;
        EXPECT_EQ(r.out, errorLine(octet == "1" ? kHubs : kNotAHost)) << ip;
      }
    }
  }
  EXPECT_EQ(tried, 1110);
  EXPECT_EQ(accepted, 253);
  RunResult audit = run(dir, {"audit"});
  EXPECT_EQ(audit.out, summary(253, 0));
  EXPECT_EQ(audit.status, 0);
}

}  // namespace
}  // namespace tunrig::test
