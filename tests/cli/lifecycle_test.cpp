// remove, disable, enable, expire and generate --expires through the real binary: their lines,
// statuses, the files they leave and their modes, and that each refusal writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "file_probes.h"
#include "hub_network.h"
#include "net/nodestate.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

// Relative, because the binary runs in the network's directory and prints the path as seen from
// there.
const std::string kConf = "wireguard_configs/n2_wg0.conf";

// `input` is what the command reads as the answer to its prompt; left empty, a prompt gets no
// answer.
RunResult run(const Network& net, const std::vector<std::string>& args,
              const std::string& input = "") {
  RunResult r = runInDir(net.dir().path(), args, input);
  EXPECT_EQ(r.err, "");
  return r;
}

// Every file of the tree with its content: what a refusal must leave as it was.
std::vector<std::pair<std::string, std::string>> snapshot(const Network& net) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(net.dir().path())) {
    if (e.is_regular_file()) files.emplace_back(e.path(), readFile(e.path()));
  }
  // Directory iteration has no fixed order, so two snapshots can be compared only once sorted.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Lifecycle, DisableAndEnableChangeOneLineOnly) {
  Network net;
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.3");
  const std::string before = readFile(net.nodeFile("n2"));
  // Taken before the first change, to show further down that the file is rewritten in place: a new
  // file renamed over it would have another inode.
  const ino_t inode = statOf(net.nodeFile("n2")).st_ino;

  // The clock is read before the run and again after it, so the time written must lie between the
  // two, whatever second the command ran in.
  const std::time_t start = std::time(nullptr);
  RunResult off = run(net, {"disable", "n2"});
  EXPECT_EQ(off.out, infoLine("n2 disabled: " + kConf) +
                         "run tunrig orvo-sync --apply to take n2 off the hub\n");
  EXPECT_EQ(off.status, 0);
  const std::string disabled = readFile(net.nodeFile("n2"));
  StateLinesRead read = readStateLines(disabled);
  ASSERT_TRUE(read.state.disabledAt);
  EXPECT_GE(*read.state.disabledAt, start);
  EXPECT_LE(*read.state.disabledAt, std::time(nullptr));
  // The last line of the header, after its closing rule.
  const std::string line = "# tunrig: disabled " + formatUtc(*read.state.disabledAt) + "\n";
  // `at` is the newline of the empty line above [Interface]. The text before it ends with the
  // closing rule, so the expected state line goes between the rule and the empty line, and every
  // other byte must be unchanged.
  const size_t at = before.find("\n[Interface]");
  EXPECT_EQ(disabled, before.substr(0, at) + line + before.substr(at));
  EXPECT_EQ(statOf(net.nodeFile("n2")).st_mode & 07777, 0600u);
  EXPECT_EQ(statOf(net.nodeFile("n2")).st_ino, inode);

  // Again: nothing changes; options after the name.
  RunResult again = run(net, {"disable", "n2", "--out", "wireguard_configs"});
  EXPECT_EQ(again.out, infoLine("n2 is already disabled"));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(readFile(net.nodeFile("n2")), disabled);

  // Here the option stands before the name, where the repeated disable had it after.
  RunResult on = run(net, {"enable", "--interface", "wg0", "n2"});
  EXPECT_EQ(on.out, infoLine("n2 enabled: " + kConf) +
                        "run tunrig orvo-sync --apply to put n2 on the hub\n");
  EXPECT_EQ(on.status, 0);
  // Enabling takes the state line out again without a trace: the file equals its first form byte
  // for byte.
  EXPECT_EQ(readFile(net.nodeFile("n2")), before);
  RunResult onAgain = run(net, {"enable", "n2"});
  EXPECT_EQ(onAgain.out, infoLine("n2 is already enabled"));
  EXPECT_EQ(onAgain.status, 0);
}

TEST(Lifecycle, ExpireSetsConvertsAndClears) {
  Network net;
  net.generate("n2", "10.8.0.3");
  const std::string before = readFile(net.nodeFile("n2"));
  // `at` is the argument given, `line` the time written to the file, and `said` the time printed.
  struct Case {
    std::string at, line, said;
  };
  // A bare date means midnight UTC and is printed as a date. With an offset the time is converted:
  // 10:30 at +02:00 is 08:30Z, printed in full since it is not midnight.
  const Case cases[] = {
      {"2999-02-01", "2999-02-01T00:00:00Z", "2999-02-01"},
      {"2999-02-01T10:30:00+02:00", "2999-02-01T08:30:00Z", "2999-02-01T08:30:00Z"},
  };
  // Both cases set the same node, so the second has to replace the expiry the first one wrote. A
  // line left over would show at the end, where the cleared file is compared with `before`.
  for (const Case& c : cases) {
    RunResult r = run(net, {"expire", "n2", "--at", c.at});
    EXPECT_EQ(r.out, infoLine("n2 expires " + c.said + ": " + kConf) +
                         "the first tunrig orvo-sync --apply from " + c.said +
                         " on takes n2 off the hub\n")
        << c.at;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(readFile(net.nodeFile("n2")).find("# tunrig: expires " + c.line + "\n\n[Interface]"),
              std::string::npos);
  }
  // A date in the past is allowed: the next sync takes the node off.
  RunResult past = run(net, {"expire", "--at=2001-01-01", "n2"});
  EXPECT_EQ(past.out, infoLine("n2 expires 2001-01-01: " + kConf) +
                          "run tunrig orvo-sync --apply to take n2 off the hub\n");
  // The same moment as the bare date before it, written another way: times are compared, not their
  // texts, so nothing is left to change.
  RunResult same = run(net, {"expire", "n2", "--at", "2001-01-01T00:00:00Z"});
  EXPECT_EQ(same.out, infoLine("n2 already expires 2001-01-01"));
  // The expiry had already passed, so clearing it turns the node on again; that is why the closing
  // hint now says to put it on the hub.
  RunResult never = run(net, {"expire", "n2", "--at", "never"});
  EXPECT_EQ(never.out, infoLine("n2 has no expiry: " + kConf) +
                           "run tunrig orvo-sync --apply to put n2 on the hub\n");
  EXPECT_EQ(readFile(net.nodeFile("n2")), before);
  EXPECT_EQ(run(net, {"expire", "n2", "--at", "never"}).out, infoLine("n2 already has no expiry"));
}

TEST(Lifecycle, GenerateExpires) {
  Network net;
  // 01:00 at +01:00 is midnight UTC of the same day, so the file must hold 2999-03-01T00:00:00Z.
  RunResult r = run(net, {"generate", "--hostname", "n7", "--ip", "10.8.0.8", "--expires",
                          "2999-03-01T01:00:00+01:00"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string text = readFile(net.path("wireguard_configs/n7_wg0.conf"));
  EXPECT_NE(text.find("# ================================================\n# tunrig: expires "
                      "2999-03-01T00:00:00Z\n\n[Interface]\n"),
            std::string::npos)
      << text;
  // The form is right but February has no 30th day. The date is refused as a usage error, before a
  // configuration file is written.
  RunResult bad =
      run(net, {"generate", "--hostname", "n8", "--ip", "10.8.0.9", "--expires", "2999-02-30"});
  EXPECT_EQ(bad.out, errorLine("--expires \"2999-02-30\": not a date (YYYY-MM-DD) or an RFC "
                               "3339 time (2027-02-01T09:30:00+01:00)"));
  EXPECT_EQ(bad.status, 2);
  EXPECT_FALSE(fs::exists(net.path("wireguard_configs/n8_wg0.conf")));
}

TEST(Lifecycle, RemoveAsksThenRemovesKeysFirstAndTheConfigLast) {
  Network net;
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.3");
  // The answer is not echoed, so the error follows the prompt on the same line.
  RunResult no = run(net, {"remove", "n2"}, "n\n");
  EXPECT_EQ(no.out, "Remove n2 (10.8.0.3)? (y/N): " + errorLine("aborted"));
  EXPECT_EQ(no.status, 1);
  EXPECT_TRUE(fs::exists(net.nodeFile("n2")));

  RunResult yes = run(net, {"remove", "n2"}, "yes\n");
  // The order of the lines is the order of removal. The configuration goes last because the
  // command finds a node by it, as the error for the missing n2 below shows.
  EXPECT_EQ(yes.out,
            "Remove n2 (10.8.0.3)? (y/N): " + infoLine("removed wireguard_configs/n2_private.key") +
                infoLine("removed wireguard_configs/n2_public.key") + infoLine("removed " + kConf) +
                "run tunrig orvo-sync --apply to take n2 off the hub\n");
  EXPECT_EQ(yes.status, 0);
  // The keys and configuration of n1, next to those of n2, must survive.
  EXPECT_EQ(namesIn(net.path("wireguard_configs")),
            (std::vector<std::string>{"n1_private.key", "n1_public.key", "n1_wg0.conf"}));

  // With --yes no prompt is printed, so the error is the whole output.
  RunResult gone = run(net, {"remove", "--yes", "n2"});
  EXPECT_EQ(gone.out, errorLine("no configuration file of n2 in wireguard_configs "
                                "(n2_<interface>.conf)"));
  EXPECT_EQ(gone.status, 1);
}

TEST(Lifecycle, SeveralInterfacesNeedInterfaceAndKeepTheKeysButForTheLast) {
  Network net;
  net.generate("n1", "10.8.0.2");
  // n1 now has two configuration files, for wg0 and wg1, but a single pair of key files that
  // serves both.
  ASSERT_EQ(run(net, {"generate", "--hostname", "n1", "--ip", "10.8.0.5", "--interface", "wg1",
                      "--force"})
                .status,
            0);
  const auto before = snapshot(net);
  // --yes answers the question but does not choose an interface: the command stops with a usage
  // error and the tree stays as it was.
  RunResult which = run(net, {"remove", "n1", "--yes"});
  EXPECT_EQ(which.out, errorLine("n1 has configuration files for several interfaces: wg0, wg1; "
                                 "choose one with --interface"));
  EXPECT_EQ(which.status, 2);
  EXPECT_EQ(snapshot(net), before);

  // The keys stay, because the wg0 configuration still uses them.
  RunResult one = run(net, {"remove", "n1", "--yes", "--interface", "wg1"});
  EXPECT_EQ(one.out, infoLine("removed wireguard_configs/n1_wg1.conf") +
                         "run tunrig orvo-sync --apply to take n1 off the hub\n");
  EXPECT_EQ(namesIn(net.path("wireguard_configs")),
            (std::vector<std::string>{"n1_private.key", "n1_public.key", "n1_wg0.conf"}));
  // With one interface left, --interface is no longer needed, and the keys go together with the
  // last configuration.
  RunResult last = run(net, {"remove", "n1", "--yes"});
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(namesIn(net.path("wireguard_configs")), std::vector<std::string>{});
}

TEST(Lifecycle, RefusalsWriteNothing) {
  Network net;
  net.generate("n2", "10.8.0.3");
  // A state line the command cannot read is left for the operator.
  std::string text = readFile(net.nodeFile("n2"));
  text.insert(text.find("\n[Interface]") + 1, "# tunrig: disabled someday\n");
  writeFile(net.nodeFile("n2"), text);
  // Taken after the bad line is in, so the tree to be kept includes it.
  const auto before = snapshot(net);
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  // Status 2 is for a command line that is wrong in itself, 1 for a refusal that depends on the
  // files or the answer. The last case gets no input, which counts as a no; the unreadable state
  // line does not keep remove from asking.
  const Case cases[] = {
      {{"disable"}, errorLine("name the node: tunrig disable NODE"), 2},
      {{"remove", "--yes"}, errorLine("name the node: tunrig remove NODE"), 2},
      {{"enable", "n_2"}, "", 2},
      {{"disable", "n2", "n3"}, errorLine("unexpected word after the target: n3"), 2},
      {{"disable", "n2", "--interface", "wg 0"}, "", 2},
      {{"disable", "n2", "--interface", "wg1"}, errorLine("no wireguard_configs/n2_wg1.conf"), 1},
      {{"expire", "n2"},
       errorLine("expire needs --at DATE: YYYY-MM-DD, an RFC 3339 time, or never"),
       2},
      {{"expire", "n2", "--at", "2027-13-01"},
       errorLine("--at \"2027-13-01\": not a date (YYYY-MM-DD), an RFC 3339 time "
                 "(2027-02-01T09:30:00+01:00) or never"),
       2},
      {{"enable", "n2"},
       errorLine(kConf +
                 ":11: state line tunrig cannot read: # tunrig: disabled someday; it writes "
                 "\"# tunrig: disabled 2027-01-04T10:00:00Z\" or \"# tunrig: expires "
                 "2027-02-01T00:00:00Z\", a time that exists, in UTC; mend or delete the line "
                 "first"),
       1},
      {{"remove", "n2"}, "Remove n2 (10.8.0.3)? (y/N): " + errorLine("aborted"), 1},
  };
  for (const Case& c : cases) {
    RunResult r = run(net, c.args);
    // An empty `out` means that only the status and the files are checked.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.size();
    }
    EXPECT_EQ(r.status, c.status) << r.out;
    // Compared after every case, so a write is pinned to the command that made it.
    EXPECT_EQ(snapshot(net), before) << r.out;
  }
}

}  // namespace
}  // namespace tunrig::test
