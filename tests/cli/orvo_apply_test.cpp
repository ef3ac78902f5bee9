// orvo-sync --apply through the real binary, with a wg of the test's own put over /usr/bin/wg in
// a mount namespace of the run (so root only). The stand-in keeps an interface as a dump in a
// file: `wg show wg0 dump` prints it, `wg syncconf wg0 /dev/stdin` records its words, its
// environment and its input, and makes the dump's peers from that input. The real wg on real
// interfaces is the end-to-end test's part.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hub_network.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

bool canFakeWg() {
  return ::geteuid() == 0 && fs::exists("/usr/bin/wg");
}

class LiveHub {
 public:
  LiveHub() {
    setInterface("");
    setSyncconf("");
  }
  Network& net() { return net_; }
  std::string at(const std::string& name) const { return net_.path(name); }

  // The interface as the dump shows it: its line, then `peers`.
  void setInterface(const std::string& peers) const {
    writeFile(at("state"), std::string(net_.hubKeys().priv.view()) + "\t" + net_.hubKeys().pub +
                               "\t51820\toff\n" + peers);
  }
  // Shell lines syncconf runs after it has read its input; by default it loads the input.
  void setSyncconf(const std::string& lines) const {
    const std::string load =
        "/usr/bin/head -n 1 " + at("state") + " >" + at("next") + "\n/usr/bin/awk '" +
        "function out(){if(k!=\"\")printf \"%s\\t(none)\\t(none)\\t%s\\t0\\t0\\t0\\toff\\n\",k,a}"
        "/^PublicKey/{out();sub(/^PublicKey *= */,\"\");k=$0;a=\"(none)\"}"
        "/^AllowedIPs/{sub(/^AllowedIPs *= */,\"\");gsub(/ /,\"\");a=$0}END{out()}' " +
        at("input") + " >>" + at("next") + "\n/usr/bin/mv " + at("next") + " " + at("state") + "\n";
    std::string script = "#!/bin/sh\nif [ \"$1\" = show ]; then /usr/bin/cat " + at("state") +
                         "; exit 0; fi\nprintf '%s\\n' \"$@\" >" + at("args") +
                         "\n/usr/bin/cat /proc/$$/environ >" + at("env") +
                         "\n/usr/bin/cat /dev/stdin >" + at("input") + "\n" +
                         (lines.empty() ? load : lines) + "\n";
    writeFile(at("wg"), script);
    ::chmod(at("wg").c_str(), 0755);
  }
  // A wg whose every run fails as wg does for an interface that does not run.
  void failEveryRun(const std::string& said) const {
    writeFile(at("wg"), "#!/bin/sh\nprintf '%s\\n' '" + said + "' >&2\nexit 1\n");
    ::chmod(at("wg").c_str(), 0755);
  }
  RunResult sync(std::vector<std::string> args) const {
    RunOptions options;
    options.launcher = {"/usr/bin/unshare",
                        "--mount",
                        "--propagation",
                        "private",
                        "/bin/sh",
                        "-c",
                        "/usr/bin/mount --bind " + at("wg") + " /usr/bin/wg && exec \"$@\"",
                        "sh"};
    return net_.sync(std::move(args), options);
  }
  std::string peer(const std::string& host, const std::string& ip) const {
    return net_.publicKey(host) + "\t(none)\t(none)\t" + ip + "/32\t0\t0\t0\toff\n";
  }

 private:
  Network net_;
};

TEST(OrvoSyncApply, LoadsTheStrippedFileThroughAPipeAndSaysWhatChanged) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  LiveHub live;
  live.net().generate("n1", "10.8.0.2");
  live.net().generate("n2", "10.8.0.3");
  RunResult first = live.sync({"--apply"});
  EXPECT_EQ(first.out, infoLine("added n1 10.8.0.2") + infoLine("added n2 10.8.0.3") +
                           infoLine(kHub + ": written") + infoLine("wg0: 2 peers added"));
  EXPECT_EQ(first.status, 0);
  // wg-quick's strip of the file (no Address line), on wg's standard input alone.
  std::string stripped = live.net().hub();
  replaceAll(stripped, "Address = 10.8.0.1/24\n", "");
  EXPECT_EQ(readFile(live.at("input")), stripped);
  EXPECT_EQ(readFile(live.at("args")), "syncconf\nwg0\n/dev/stdin\n");
  EXPECT_EQ(readFile(live.at("env")), "");
  EXPECT_EQ(live.sync({"--apply"}).out,
            infoLine(kHub + ": up to date") + infoLine("wg0: already in step"));

  // A node taken off, and a peer that the interface holds with other allowed IPs.
  const std::string n1Peer = live.peer("n1", "10.8.0.2");
  const std::string n1Key = live.net().publicKey("n1");
  live.net().remove("n1");
  live.setInterface(n1Peer + live.peer("n2", "10.8.0.9"));
  RunResult second = live.sync({"wireguard_configs", "--apply"});
  EXPECT_EQ(second.out, infoLine("removed n1 10.8.0.2 " + n1Key.substr(0, 8) + "\xE2\x80\xA6") +
                            infoLine(kHub + ": written") +
                            infoLine("wg0: 1 peer removed, 1 changed"));
  EXPECT_EQ(second.status, 0);
}

TEST(OrvoSyncApply, WgFailingLeavesTheFileWrittenAndSaysWhatWgSaid) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  LiveHub live;
  live.net().generate("n1", "10.8.0.2");
  live.setSyncconf(
      "printf 'Unable to modify interface: Operation not permitted\\nmore\\n' >&2; exit 1");
  RunResult r = live.sync({"--apply"});
  EXPECT_EQ(r.out, infoLine("added n1 10.8.0.2") + infoLine(kHub + ": written") +
                       errorLine(kHub + " was written, wg0 was not: wg syncconf: \"Unable to "
                                        "modify interface: Operation not permitted\""));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(live.net().hub().find(live.net().section("n1", "10.8.0.2")), std::string::npos);
  // A long first line is cut at 200 characters.
  live.setSyncconf("printf '" + std::string(300, 'x') + "' >&2; exit 1");
  RunResult cut = live.sync({"--apply"});
  EXPECT_EQ(cut.out, infoLine(kHub + ": up to date") +
                         errorLine(kHub + " was written, wg0 was not: wg syncconf: \"" +
                                   std::string(200, 'x') + "\""));
  EXPECT_EQ(cut.status, 1);
  // wg failing at its first step, the reading of the interface, says so the same way.
  live.net().generate("n2", "10.8.0.3");
  live.failEveryRun("Unable to access interface: No such device");
  RunResult down = live.sync({"--apply"});
  EXPECT_EQ(down.out, infoLine("added n2 10.8.0.3") + infoLine(kHub + ": written") +
                          errorLine(kHub + " was written, wg0 was not: wg show failed: Unable to "
                                           "access interface: No such device"));
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(live.net().hub().find(live.net().section("n2", "10.8.0.3")), std::string::npos);
}

TEST(OrvoSyncApply, DriftLeftAfterAndCheckApplyAreErrorsThatWriteNothing) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  LiveHub live;
  live.net().generate("n1", "10.8.0.2");
  ASSERT_EQ(live.sync({"--apply"}).status, 0);
  live.net().generate("n2", "10.8.0.3");
  const std::string before = live.net().hub();
  RunResult check = live.sync({"--check", "--apply"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(live.net().hub(), before);
  EXPECT_TRUE(
      check.out.starts_with(infoLine("would add n2 10.8.0.3") + infoLine(kHub + ": out of date")))
      << check.out;
  EXPECT_TRUE(check.out.ends_with(errorLine("wg0: out of step: 1 error"))) << check.out;

  // A syncconf that changes nothing leaves the new peer off the interface.
  live.setSyncconf("exit 0");
  RunResult stuck = live.sync({"--apply"});
  EXPECT_EQ(stuck.status, 1);
  EXPECT_TRUE(stuck.out.starts_with(infoLine("added n2 10.8.0.3") + infoLine(kHub + ": written") +
                                    infoLine("wg0: already in step")))
      << stuck.out;
  EXPECT_TRUE(stuck.out.ends_with(errorLine("wg0: still out of step: 1 error"))) << stuck.out;
  live.setSyncconf("");
  EXPECT_EQ(live.sync({"--apply"}).out,
            infoLine(kHub + ": up to date") + infoLine("wg0: 1 peer added"));
  RunResult clean = live.sync({"--check", "--apply"});
  EXPECT_EQ(clean.out, infoLine(kHub + ": up to date") + infoLine("wg0: in step"));
  EXPECT_EQ(clean.status, 0);
}

TEST(OrvoSyncApply, AnInterfaceThatIsNoNameIsRefusedBeforeAnyWrite) {
  LiveHub live;
  live.net().generate("n1", "10.8.0.2");
  const std::string before = live.net().hub();
  RunResult r = live.net().sync({"--apply", "--interface", "wg 0"});
  EXPECT_EQ(r.out, errorLine("--interface \"wg 0\": not an interface name (1 to 15 of the "
                             "letters, digits and _=+.-)"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(live.net().hub(), before);
}

}  // namespace
}  // namespace tunrig::test
