// generate --ip next through the real binary: the addresses picked in sequence and kept, runs at
// once, a full range, and a directory whose addresses cannot be known.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

// Runs the generate command against a temporary directory and checks which address --ip next
// settles on. Runs within one test share that directory, and the conf files left by earlier runs
// decide what the next run may take, so the order of the calls matters. Expected output is put
// together from small string helpers, while addressOf reads back what really reached the disk. The
// concurrent test starts its processes through runAtOnce instead of this helper.
RunResult generate(const TempDir& dir, std::vector<std::string> args,
                   const std::string& stdinText = "") {
  args.insert(args.begin(), "generate");
  RunResult r = runInDir(dir.path(), args, stdinText);
  EXPECT_EQ(r.err, "");
  return r;
}

std::string conf(const std::string& host) {
  return "wireguard_configs/" + host + "_wg0.conf";
}

std::string written(const std::string& host) {
  return infoLine("config written: " + conf(host)) + infoLine("set permissions: chmod 600 <file>");
}

// The node's address as its file says it.
std::string addressOf(const TempDir& dir, const std::string& host) {
  std::string text = readFile(dir / conf(host));
  // The leading line feed ties the match to the start of a line; the 11 added below is the length
  // of this search text.
  size_t at = text.find("\nAddress = ");
  if (at == std::string::npos) return "";
  at += 11;
  // Without a closing line feed, find returns npos and the count stays huge, so substr takes the
  // rest of the text.
  return text.substr(at, text.find('\n', at) - at);
}

struct Step {
  std::vector<std::string> args;
  std::string out;
};

TEST(GenerateIpNext, PicksTheLowestFreeAddressAndKeepsAHostsOwn) {
  TempDir dir;
  auto next = [](const std::string& host) {
    return std::vector<std::string>{"--hostname", host, "--ip", "next"};
  };
  // n3 claims .5 by hand, which leaves a gap: n4 fills it with .4, and n5 has to step over .5 to
  // .6.
  const std::vector<Step> steps = {
      {next("n1"), infoLine("address 10.8.0.2 (next free)") + written("n1")},
      {next("n2"), infoLine("address 10.8.0.3 (next free)") + written("n2")},
      {{"--hostname", "n3", "--ip", "10.8.0.5"}, written("n3")},
      {next("n4"), infoLine("address 10.8.0.4 (next free)") + written("n4")},
      {next("n5"), infoLine("address 10.8.0.6 (next free)") + written("n5")},
      // Generating a host again never moves it.
      {{"--hostname", "n2", "--ip", "next", "--force"},
       infoLine("address 10.8.0.3 (kept from " + conf("n2") + ")") + written("n2")},
  };
  for (const Step& s : steps) {
    RunResult r = generate(dir, s.args);
    // Each step's arguments start with --hostname, so args[1] is the host and labels the failure.
    EXPECT_EQ(r.out, s.out) << s.args[1];
    EXPECT_EQ(r.status, 0) << s.args[1];
  }
  EXPECT_EQ(addressOf(dir, "n2"), "10.8.0.3/24");
  EXPECT_EQ(addressOf(dir, "n5"), "10.8.0.6/24");

  // A removed node's address is free again; an Address wg refuses (10.8.0.010) uses none; the
  // word typed at the prompt works like the option.
  fs::remove(dir / conf("n1"));
  writeFile(dir / "wireguard_configs/odd_wg0.conf", "[Interface]\nAddress = 10.8.0.010/24\n");
  RunResult typed = generate(dir, {"--hostname", "n6"}, "next\n");
  EXPECT_EQ(typed.out,
            "Enter IP (10.8.0.x): " + infoLine("address 10.8.0.2 (next free)") + written("n6"));
  EXPECT_EQ(typed.status, 0);
  // n6 has taken .2 again, so .2 to .6 are in use and .7 is the lowest left.
  RunResult after = generate(dir, next("n7"));
  EXPECT_EQ(after.out, infoLine("address 10.8.0.7 (next free)") + written("n7"));
}

TEST(GenerateIpNext, RunsAtOnceNeverShareAnAddress) {
  TempDir dir;
  constexpr int kRuns = 12;
  const std::vector<RunResult> results = runAtOnce(
      kRuns,
      [](int i) {
        return std::vector<std::string>{"generate", "--hostname", "p" + std::to_string(i),
                                        "--ip",     "next",       "--yes"};
      },
      inDir(dir));
  // Which process gets which address is up to timing, so the addresses are compared as a set. Two
  // hosts sharing one would leave fewer than 12 entries.
  std::set<std::string> addresses;
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].status, 0) << results[i].out;
    EXPECT_EQ(results[i].err, "");
    addresses.insert(addressOf(dir, "p" + std::to_string(i)));
  }
  std::set<std::string> expected;
  for (int i = 2; i < 2 + kRuns; ++i) expected.insert("10.8.0." + std::to_string(i) + "/24");
  EXPECT_EQ(addresses, expected);
  // The lock leaves nothing behind.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir / "wireguard_configs"), fs::directory_iterator()),
      3 * kRuns);
}

TEST(GenerateIpNext, AFullRangeWritesNothing) {
  TempDir dir;
  for (int i = 2; i <= 254; ++i) {
    std::string ip = "10.8.0." + std::to_string(i);
    // Takes all 253 addresses one by one. A failed run would leave a gap for "late" to fill, so
    // the test stops there.
    ASSERT_EQ(generate(dir, {"--hostname", "h" + std::to_string(i), "--ip", ip}).status, 0);
  }
  RunResult r = generate(dir, {"--hostname", "late", "--ip", "next"});
  EXPECT_EQ(r.out, errorLine("no free address in 10.8.0.2-10.8.0.254"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / conf("late")));
  // The key files are checked too, since the refusal has to come before anything is written.
  EXPECT_FALSE(fs::exists(dir / "wireguard_configs/late_private.key"));
}

TEST(GenerateIpNext, AConfThatCannotBeReadWritesNothing) {
  TempDir dir;
  // This run also creates wireguard_configs, which the link below needs.
  ASSERT_EQ(generate(dir, {"--hostname", "n1", "--ip", "next"}).status, 0);
  // A dangling link is listed in the directory but fails to open, so its address stays unknown and
  // the run must refuse instead of guessing.
  ASSERT_EQ(::symlink("nowhere", (dir / "wireguard_configs/lost_wg0.conf").c_str()), 0);
  RunResult r = generate(dir, {"--hostname", "n2", "--ip", "next"});
  EXPECT_EQ(r.out, errorLine("open wireguard_configs/lost_wg0.conf: No such file or directory"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir / conf("n2")));
}

}  // namespace
}  // namespace tunrig::test
