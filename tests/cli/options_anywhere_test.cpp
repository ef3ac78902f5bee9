// audit, status and orvo-sync read their options before and after their target, as git and ip
// do; "--" ends the options; a second word besides them is refused. status with --json on its
// line answers every refusal with one JSON document.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "hub_network.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

RunResult runIn(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.workDir = dir.path();
  RunResult r = runTunrig(args, options);
  EXPECT_EQ(r.err, "");
  return r;
}

// The same command line with its options before and after the target gives the same run; the
// hub named after the target is the hub that is checked.
TEST(OptionsAnywhere, OptionsAfterTheTargetAreRead) {
  Network net;
  net.generate("n1", "10.8.0.2");
  struct Case {
    std::vector<std::string> before, after;
    int status;
  };
  const Case cases[] = {
      // The hub lacks n1's [Peer]: an error only when the hub is audited.
      {{"audit", "--hub", kHub, "wireguard_configs"},
       {"audit", "wireguard_configs", "--hub", kHub},
       1},
      {{"orvo-sync", "--check", "--hub", kHub, "wireguard_configs"},
       {"orvo-sync", "wireguard_configs", "--hub=" + kHub, "--check"},
       1},
      {{"audit", "--hub", kHub, "--", "wireguard_configs"},
       {"audit", "wireguard_configs", "--hub", kHub, "--"},
       1},
  };
  for (const Case& c : cases) {
    RunResult before = runIn(net.dir(), c.before);
    RunResult after = runIn(net.dir(), c.after);
    EXPECT_EQ(before.status, c.status) << c.before[0] << ": " << before.out;
    EXPECT_EQ(after.status, before.status) << c.after[0];
    EXPECT_EQ(after.out, before.out) << c.after[0];
  }
  // The check wrote nothing; the run that writes takes its hub after the target too.
  RunResult written = runIn(net.dir(), {"orvo-sync", "wireguard_configs", "--hub", kHub});
  EXPECT_EQ(written.out, infoLine("added n1 10.8.0.2") + infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(written.status, 0);
}

TEST(OptionsAnywhere, ASecondWordIsRefused) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string after = "unexpected word after the target: ";
  const Case cases[] = {
      {{"audit", "a", "b"}, after + "b"},
      {{"audit", "--hub", "wg0.conf", "net", "b"}, after + "b"},
      {{"audit", "--", "a", "-b"}, after + "-b"},
      {{"audit", "a", "--", "--hub"}, after + "--hub"},
      {{"audit", "a", "b\x1b[2J"}, after + R"("b\x1b[2J")"},
      {{"status", "--hub", "h/wg0.conf", "a", "b"}, after + "b"},
      {{"orvo-sync", "a", "b", "--bogus"}, after + "b"},
      // Refusals of values and targets stand after the target too.
      {{"audit", "fifo", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"status", "fifo", "--stale", "0"},
       "--stale \"0\": not a whole number of seconds from 1 to 86400"},
      {{"orvo-sync", "fifo", "--hub="}, "--hub must name the hub's configuration file"},
      {{"orvo-sync", "--", "fifo"}, "target must be file or directory"},
  };
  for (const Case& c : cases) {
    RunResult r = runIn(dir, c.args);
    EXPECT_EQ(r.out, errorLine(c.error)) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
  }
}

// One JSON document in the shape of status's own, its time that of the run.
std::string usageDocument(const std::string& text) {
  return "{\n"
         "  \"schema\": 1,\n"
         "  \"interface\": null,\n"
         "  \"hub\": null,\n"
         "  \"time\": TIME,\n"
         "  \"stale_seconds\": null,\n"
         "  \"nodes\": [],\n"
         "  \"findings\": [\n"
         "    {\n"
         "      \"kind\": \"usage\",\n"
         "      \"severity\": \"error\",\n"
         "      \"path\": null,\n"
         "      \"line\": null,\n"
         "      \"text\": " +
         text +
         ",\n"
         "      \"node\": null,\n"
         "      \"address\": null,\n"
         "      \"public_key\": null\n"
         "    }\n"
         "  ],\n"
         "  \"counts\": {\n"
         "    \"nodes\": 0,\n"
         "    \"up\": 0,\n"
         "    \"down\": 0,\n"
         "    \"never\": 0,\n"
         "    \"absent\": 0,\n"
         "    \"errors\": 1,\n"
         "    \"warnings\": 0\n"
         "  }\n"
         "}\n";
}

// The document with the digits of its time replaced by TIME.
std::string withoutTime(std::string out) {
  const std::string key = "\"time\": ";
  size_t at = out.find(key);
  if (at == std::string::npos) return out;
  at += key.size();
  size_t end = out.find_first_not_of("0123456789", at);
  if (end == at || end == std::string::npos) return out;
  return out.replace(at, end - at, "TIME");
}

TEST(OptionsAnywhere, StatusWithJsonRefusesInJson) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string text;  // as JSON writes it
  };
  const Case cases[] = {
      {{"--json", "--bogus"}, R"("flag provided but not defined: -bogus")"},
      {{"--bogus", "--json"}, R"("flag provided but not defined: -bogus")"},
      {{"--json=true", "---x"}, R"("bad flag syntax: ---x")"},
      {{"a", "--json", "b"}, R"("unexpected word after the target: b")"},
      {{"--json", "--stale", "0"},
       R"("--stale \"0\": not a whole number of seconds from 1 to 86400")"},
      {{"--json", "--hub="}, R"("--hub must name the hub's configuration file")"},
      {{"--json", "--interface", "wg 0"},
       R"x("--interface \"wg 0\": not an interface name (1 to 15 of the letters, digits and _=+.-)")x"},
      {{"fifo", "--json"}, R"("target must be file or directory")"},
      {{"--json", "--stale"}, R"("flag needs an argument: -stale")"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "status");
    RunResult r = runIn(dir, args);
    EXPECT_EQ(withoutTime(r.out), usageDocument(c.text)) << c.args[0];
    EXPECT_EQ(r.status, 2) << c.args[0];
  }
  // --json after "--", or turned off again, leaves the refusal a line of text.
  RunResult afterEnd = runIn(dir, {"status", "a", "--", "--json"});
  EXPECT_EQ(afterEnd.out, errorLine("unexpected word after the target: --json"));
  RunResult off = runIn(dir, {"status", "--json", "--json=false", "fifo"});
  EXPECT_EQ(off.out, errorLine("target must be file or directory"));
}

}  // namespace
}  // namespace tunrig::test
