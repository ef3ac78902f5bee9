// status through the real binary. The command lines it refuses need nothing; what it makes of
// a running interface is seen through a wg of the test's own, put over /usr/bin/wg in a mount
// namespace of the run (so root only): it records its words and environment and prints a dump
// in wg's format, its handshake times counted back from the moment it runs. The real wg on
// real interfaces is the end-to-end test's part.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/keys.h"
#include "python_tool.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

RunResult status(const TempDir& dir, std::vector<std::string> args,
                 std::vector<std::string> launcher = {}, std::string binary = "") {
  args.insert(args.begin(), "status");
  RunOptions options;
  options.workDir = dir.path();
  options.launcher = std::move(launcher);
  options.binary = std::move(binary);
  RunResult r = runTunrig(args, options);
  EXPECT_EQ(r.err, "");
  return r;
}

TEST(Status, RejectedCommandLinesEndWithStatus2BeforeWgRuns) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string stale = ": not a whole number of seconds from 1 to 86400";
  const std::string notList = ": not a list of node names, NAME,NAME,...";
  const std::string notName = ": not an interface name (1 to 15 of the letters, digits and _=+.-)";
  const Case cases[] = {
      {{"--stale", "0"}, "--stale \"0\"" + stale},
      {{"--stale=86401"}, "--stale \"86401\"" + stale},
      {{"--stale", "-5"}, "--stale \"-5\"" + stale},
      {{"--stale", "+5"}, "--stale \"+5\"" + stale},
      {{"--stale", "1.5"}, "--stale \"1.5\"" + stale},
      {{"--stale="}, "--stale \"\"" + stale},
      {{"--interface", "wg 0"}, "--interface \"wg 0\"" + notName},
      {{"--interface", "a234567890123456"}, "--interface \"a234567890123456\"" + notName},
      {{"--hub", "/etc/wireguard/my hub.conf"},
       "the hub file's name gives the interface \"my hub\"" + notName},
      {{"--hub", ""}, "--hub must name the hub's configuration file"},
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"--json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"fifo"}, "target must be file or directory"},
      {{"--ignore-down", "n1,"}, "--ignore-down \"n1,\"" + notList},
      {{"--ignore-down=,n1"}, "--ignore-down \",n1\"" + notList},
      {{"--ignore-down", "n1,,n2"}, "--ignore-down \"n1,,n2\"" + notList},
  };
  for (const Case& c : cases) {
    RunResult r = status(dir, c.args);
    EXPECT_EQ(r.out, errorLine(c.error)) << c.args[0];
    EXPECT_EQ(r.status, 2) << c.args[0];
  }
}

// A network on disk (node files by the real generate, a hub file with their peers) and a wg
// that shows an interface of the test's choosing.
class FakeNetwork {
 public:
  FakeNetwork() : hubKeys_(*generateKeys()) { fs::create_directory(dir_ / "hub"); }

  const TempDir& dir() const { return dir_; }

  // A node file and its peer in the hub file.
  // `state`: a state line put at the end of its header, and then the node has no peer there.
  // `more`: generate's further options (--psk: the hub's peer gets the node's key too).
  std::string addNode(const std::string& host, const std::string& ip, const std::string& state = "",
                      const std::vector<std::string>& more = {}) {
    RunOptions options;
    options.workDir = dir_.path();
    std::vector<std::string> args = {"generate", "--hostname", host, "--ip", ip, "--force"};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = runTunrig(args, options);
    EXPECT_EQ(r.status, 0) << r.out;
    std::string pub = readFile(dir_ / ("wireguard_configs/" + host + "_public.key"));
    if (!state.empty()) {
      const std::string conf = dir_ / ("wireguard_configs/" + host + "_wg0.conf");
      std::string text = readFile(conf);
      text.insert(text.find("\n\n[Interface]") + 1, state + "\n");
      writeFile(conf, text);
      return pub;
    }
    const std::string psk = dir_ / ("wireguard_configs/" + host + "_psk.key");
    const std::string pskLine =
        fs::exists(psk) ? "PresharedKey = " + readFile(psk) + "\n" : std::string();
    peers_ += "\n[Peer]\nPublicKey = " + pub + "\n" + pskLine + "AllowedIPs = " + ip + "/32\n";
    return pub;
  }

  void writeHub(const std::string& extra = "") const {
    writeFile(dir_ / "hub/wg0.conf", hubText(extra));
    ::chmod((dir_ / "hub/wg0.conf").c_str(), 0600);
  }

  // The interface line of the dump, with the hub file's keys.
  std::string interfaceLine() const {
    return std::string(hubKeys_.priv.view()) + "\t" + hubKeys_.pub + "\t51820\toff\n";
  }

  // wg runs the shell lines `first`, then prints `dump` (in which "NOW" is the time it runs, as
  // a shell number) and `err`, and exits with `exitStatus`.
  void setWg(const std::string& dump, const std::string& err = "", int exitStatus = 0,
             const std::string& first = "") const {
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + dir_ / "wg-args" +
                         "\n/usr/bin/cat /proc/$$/environ >" + dir_ / "wg-env" + "\n" + first +
                         "\nNOW=$(/usr/bin/date +%s)\n/usr/bin/cat <<EOF\n" + dump +
                         "EOF\nprintf '" + err + "' >&2\nexit " + std::to_string(exitStatus) + "\n";
    writeFile(dir_ / "wg", script);
    ::chmod((dir_ / "wg").c_str(), 0755);
  }

  // The launcher that puts the test's wg over /usr/bin/wg for one run.
  std::vector<std::string> withFakeWg() const {
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "/usr/bin/mount --bind " + dir_ / "wg" + " /usr/bin/wg && exec \"$@\"",
            "sh"};
  }

  // As run, but tunrig runs as uid 65534 (and its group, no other group).
  RunResult runAsNobody(std::vector<std::string> args) const {
    args.insert(args.end(), {"--hub", "hub/wg0.conf"});
    std::vector<std::string> launcher = withFakeWg();
    launcher.insert(launcher.end(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return status(dir_, args, launcher);
  }

  // `binary`: tunrig by default; TUNRIG_SHORT_LOCK_WAIT for the short wait (and so wg's limit).
  RunResult run(std::vector<std::string> args, std::string binary = "",
                const std::string& hub = "hub/wg0.conf") const {
    args.insert(args.end(), {"--hub", hub});
    return status(dir_, args, withFakeWg(), std::move(binary));
  }

  // The hub file's text as writeHub writes it.
  std::string hubText(const std::string& extra = "") const {
    return "[Interface]\nPrivateKey = " + std::string(hubKeys_.priv.view()) +
           "\nAddress = 10.8.0.1/24\nListenPort = 51820\n" + extra + peers_;
  }

  std::string privateKey() const { return std::string(hubKeys_.priv.view()); }

 private:
  TempDir dir_;
  KeyPair hubKeys_;
  std::string peers_;
};

bool canFakeWg() {
  return ::geteuid() == 0 && fs::exists("/usr/bin/wg");
}

// A peer line of the dump.
std::string peerLine(const std::string& pub, const std::string& endpoint, const std::string& ip,
                     const std::string& handshake, const std::string& rx, const std::string& tx) {
  return pub + "\t(none)\t" + endpoint + "\t" + ip + "/32\t" + handshake + "\t" + rx + "\t" + tx +
         "\t25\n";
}

TEST(Status, TheTableTheDriftAndTheSummary) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  std::string n3 = net.addNode("n3", "10.8.0.4");
  std::string n4 = net.addNode("n4", "10.8.0.5");
  net.writeHub("SaveConfig = true\n");
  // Within the minute of each age: the run may take a second.
  net.setWg(
      net.interfaceLine() +
          peerLine(n2, "[fd00::9]:51000", "10.8.0.3", "$((NOW - 900))", "90112", "92160") +
          peerLine(n1, "192.0.2.7:41234", "10.8.0.2", "$((NOW - 143))", "1258291", "3565158") +
          peerLine(n3, "(none)", "10.8.0.4", "0", "0", "0"),
      "noise from wg\\n");
  RunResult r = net.run({});
  // Ages under 10 minutes to the second: the stand-in reads the clock before tunrig does, and a
  // second may pass between them.
  if (size_t at = r.out.find("handshake 144 s ago"); at != std::string::npos) {
    r.out.replace(at, 19, "handshake 143 s ago");
  }
  const std::string apply = "`wg syncconf wg0 <(wg-quick strip hub/wg0.conf)`";
  EXPECT_EQ(
      r.out,
      "n1  10.8.0.2  up      handshake 143 s ago   rx 1.2 MiB  tx 3.4 MiB  "
      "from 192.0.2.7:41234\n"
      "n2  10.8.0.3  down    handshake 15 min ago  rx 88 KiB   tx 90 KiB   "
      "from [fd00::9]:51000\n"
      "n3  10.8.0.4  never   no handshake          rx 0 B      tx 0 B\n"
      "n4  10.8.0.5  absent  not on wg0: run tunrig orvo-sync --apply\n" +
          warnLine("hub/wg0.conf:5: SaveConfig true: wg-quick rewrites this file on down and "
                   "drops its comments") +
          errorLine("hub/wg0.conf:19: peer 10.8.0.5/32 (" + n4.substr(0, 8) +
                    "…) is not on wg0: it comes at the next restart; " + apply + " loads it now") +
          infoLine("status: 4 nodes, 1 up, 1 down, 1 never, 1 absent, 1 errors"));
  EXPECT_EQ(r.status, 1);
  // wg was run with the fixed words and nothing of any environment.
  EXPECT_EQ(readFile(net.dir() / "wg-args"), "show\nwg0\ndump\n");
  EXPECT_EQ(readFile(net.dir() / "wg-env"), "");
  EXPECT_EQ(r.out.find(net.privateKey().substr(0, 12)), std::string::npos);
}

// An off node is as it should be, off the interface; with its key still on it, it can connect.
// A never node with a preshared key is told to check that both sides hold the same; the dump's
// preshared key is never shown, and the JSON says which node has one.
TEST(Status, ANeverNodeWithAPresharedKeyIsToldToCheckIt) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2", "", {"--psk"});
  std::string n2 = net.addNode("n2", "10.8.0.3");
  net.writeHub();
  const std::string psk = readFile(net.dir() / "wireguard_configs/n1_psk.key");
  net.setWg(net.interfaceLine() + n1 + "\t" + psk + "\t(none)\t10.8.0.2/32\t0\t0\t0\t25\n" +
            peerLine(n2, "(none)", "10.8.0.3", "0", "0", "0"));
  RunResult r = net.run({});
  EXPECT_EQ(r.out,
            "n1  10.8.0.2  never  no handshake: if this node has a preshared key, check that both "
            "sides hold the same (tunrig audit --hub hub/wg0.conf)  rx 0 B  tx 0 B\n"
            "n2  10.8.0.3  never  no handshake  rx 0 B  tx 0 B\n" +
                infoLine("status: 2 nodes, 0 up, 0 down, 2 never, 0 absent, 0 errors"));
  EXPECT_EQ(r.status, 1);
  RunResult json = net.run({"--json"});
  for (const auto& [key, has] : {std::pair{n1, "true"}, std::pair{n2, "false"}}) {
    EXPECT_NE(json.out.find("\"public_key\": \"" + key + "\",\n      \"has_psk\": " + has + ","),
              std::string::npos)
        << json.out;
  }
}

TEST(Status, DisabledAndExpiredNodes) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  net.addNode("n2", "10.8.0.3", "# tunrig: disabled 2027-01-04T10:00:00Z");
  std::string n3 = net.addNode("n3", "10.8.0.4", "# tunrig: expires 2001-02-03T00:00:00Z");
  net.writeHub();
  const std::string up = peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0");
  net.setWg(net.interfaceLine() + up);
  RunResult off = net.run({});
  EXPECT_EQ(off.out,
            "n1  10.8.0.2  up                  handshake 5 s ago  rx 0 B  tx 0 B\n"
            "n2  10.8.0.3  disabled\n"
            "n3  10.8.0.4  expired 2001-02-03\n" +
                infoLine("status: 3 nodes, 1 up, 0 down, 0 never, 0 absent, 1 disabled, 1 "
                         "expired, 0 errors"));
  EXPECT_EQ(off.status, 0);

  net.setWg(net.interfaceLine() + up + peerLine(n3, "(none)", "10.8.0.4", "0", "0", "0"));
  RunResult still = net.run({});
  EXPECT_NE(still.out.find(errorLine("wireguard_configs/n3_wg0.conf: n3 is expired 2001-02-03 "
                                     "but its key is on wg0: it can still connect; run tunrig "
                                     "orvo-sync --apply")),
            std::string::npos)
      << still.out;
  EXPECT_TRUE(still.out.ends_with(infoLine(
      "status: 3 nodes, 1 up, 0 down, 0 never, 0 absent, 1 disabled, 1 expired, 2 errors")))
      << still.out;
  EXPECT_EQ(still.status, 1);
  RunResult json = net.run({"--json"});
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["nodes"][1]["state"], "disabled");
  EXPECT_EQ(doc["nodes"][2]["state"], "expired");
  EXPECT_EQ(doc["counts"]["disabled"], 1);
  EXPECT_EQ(doc["counts"]["expired"], 1);
}

TEST(Status, EveryNodeUpAndNoErrorIsStatus0) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  net.writeHub();
  net.setWg(net.interfaceLine() + peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0"));
  RunResult r = net.run({"--interface", "wg0", "--stale", "60"});
  // A warning leaves the status 0: a --stale under 150 s says that live nodes may show as down.
  EXPECT_TRUE(r.out.ends_with(
      warnLine("--stale 60 is under 150 s: live nodes will show as down; wireguard-go's "
               "initiator rekeys 120 s after a handshake, and a node with PersistentKeepalive = "
               "25 may send its next packet up to 25 s later, so a live node's last handshake "
               "can be about 145 s old") +
      infoLine("status: 1 nodes, 1 up, 0 down, 0 never, 0 absent, 0 errors")))
      << r.out;
  EXPECT_EQ(r.status, 0);
  r = net.run({"--stale", "150"});
  EXPECT_EQ(r.out.find("--stale"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);
  // A limit below the handshake's age: down, and status 1.
  r = net.run({"--stale", "2"});
  EXPECT_TRUE(r.out.starts_with("n1  10.8.0.2  down  handshake ")) << r.out;
  EXPECT_EQ(r.status, 1);
}

// A handshake a year ahead of the clock, or the largest wg can print, is no proof of life: the
// node is in the future, with an error at its file, and the run ends with 1.
// A node --ignore-down names may be down or never seen (a laptop asleep) and still count as
// fine; it keeps its row, and an absent node is never fine.
TEST(Status, IgnoreDownLetsSleepingNodesPass) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  std::string n3 = net.addNode("n3", "10.8.0.4");
  net.writeHub();
  const std::string upDownNever = peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0") +
                                  peerLine(n2, "(none)", "10.8.0.3", "$((NOW - 900))", "0", "0") +
                                  peerLine(n3, "(none)", "10.8.0.4", "0", "0", "0");
  struct Case {
    std::string peers;
    std::string ignored;
    int status;
  };
  const Case cases[] = {
      {upDownNever, "n2,n3", 0},
      {upDownNever, "n3,n2,n1", 0},
      {upDownNever, "n2", 1},
      {upDownNever, "n4", 1},
      // n3 absent: its peer is not on the interface (and that is drift too).
      {upDownNever.substr(0, upDownNever.rfind(n3)), "n2,n3", 1},
  };
  for (const Case& c : cases) {
    net.setWg(net.interfaceLine() + c.peers);
    RunResult r = net.run({"--ignore-down", c.ignored});
    EXPECT_EQ(r.status, c.status) << c.ignored << "\n" << r.out;
    EXPECT_NE(r.out.find("\nn2  10.8.0.3  down "), std::string::npos) << r.out;
  }
}

// What status cannot read is status 3, its error saying which and why.
TEST(Status, AHubFileOrNodeTreeItCannotReadIsStatus3) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  net.addNode("n1", "10.8.0.2");
  net.setWg(net.interfaceLine());
  RunResult r = net.run({});
  EXPECT_EQ(r.out, errorLine("hub/wg0.conf: open hub/wg0.conf: No such file or directory; name "
                             "the hub's own configuration file with --hub FILE (the hub keeps "
                             "it in /etc/wireguard/wg0.conf)"));
  EXPECT_EQ(r.status, 3);
  r = net.run({"--json"});
  EXPECT_EQ(r.status, 3);
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["nodes"].size(), 0u);
  ASSERT_EQ(j["findings"].size(), 1u);
  EXPECT_EQ(j["findings"][0]["path"], "hub/wg0.conf");
  // Without the hub file wg is not asked: the interface may be named after a mistyped file.
  EXPECT_FALSE(fs::exists(net.dir() / "wg-args"));
  net.writeHub();
  r = status(net.dir(), {"--hub", "hub/wg0.conf", "nowhere"}, net.withFakeWg());
  EXPECT_EQ(r.out, errorLine("stat nowhere: No such file or directory; tunrig generate writes the "
                             "node files to wireguard_configs, or to the directory its --out "
                             "names"));
  EXPECT_EQ(r.status, 3);
}

TEST(Status, AHandshakeFromTheFutureIsNeverUp) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  net.writeHub();
  net.setWg(net.interfaceLine() +
            peerLine(n1, "(none)", "10.8.0.2", "$((NOW + 365 * 86400))", "0", "0") +
            peerLine(n2, "(none)", "10.8.0.3", "9223372036854775807", "18446744073709551615", "0"));
  RunResult r = net.run({});
  const std::string wrong = " s in the future: the hub's clock or wg is wrong";
  // Columns as wide as the widest value: n2's handshake and counter set them.
  const std::string ahead = std::to_string((INT64_MAX - std::time(nullptr)) / 86400);
  EXPECT_TRUE(r.out.starts_with("n1  10.8.0.2  future  handshake 365 d ahead ")) << r.out;
  EXPECT_NE(r.out.find("\nn2  10.8.0.3  future  handshake " + ahead.substr(0, 10)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" d ahead  rx 17179869184 GiB  tx 0 B\n"), std::string::npos) << r.out;
  // 365 days ahead, less the second the run may take.
  for (const char* file : {"n1_wg0.conf: latest handshake is 3153",
                           "n2_wg0.conf: latest "
                           "handshake is 92233720"}) {
    size_t at = r.out.find(std::string("\033[0;31m[ERROR]\033[0m wireguard_configs/") + file);
    ASSERT_NE(at, std::string::npos) << file << r.out;
    EXPECT_EQ(r.out.substr(r.out.find(' ', r.out.find(" is ", at) + 4), wrong.size()), wrong);
  }
  EXPECT_TRUE(r.out.ends_with(
      infoLine("status: 2 nodes, 0 up, 0 down, 0 never, 0 absent, 2 future, 2 errors")))
      << r.out;
  EXPECT_EQ(r.status, 1);
  auto j = nlohmann::json::parse(net.run({"--json"}).out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["nodes"][0]["state"], "future");
  EXPECT_EQ(j["nodes"][1]["rx_bytes"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(j["counts"]["future"], 2);
  EXPECT_EQ(j["counts"]["up"], 0);
}

// A name that holds a bidirectional control or a tab is shown quoted, so the table's columns
// and the order of the line stay as they are; so is a path in a finding.
TEST(Status, NamesWithLayoutControlsOrTabsAreQuoted) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  net.writeHub();
  const std::string configs = net.dir() / "wireguard_configs/";
  fs::rename(configs + "n1_wg0.conf", configs +
                                          "n\xe2\x80\xae"
                                          "1_wg0.conf");
  fs::rename(configs + "n2_wg0.conf", configs + "t\tb_wg0.conf");
  writeFile(configs + "k\xe2\x81\xa7_wg0.conf", "[Interface]\nPrivateKey = short\n");
  net.setWg(net.interfaceLine() +
            peerLine(n1, "192.0.2.7:41234", "10.8.0.2", "$((NOW - 5))", "0", "0") +
            peerLine(n2, "192.0.2.8:41234", "10.8.0.3", "$((NOW - 5))", "0", "0"));
  RunResult r = net.run({});
  EXPECT_EQ(
      r.out,
      "\"n\\u202e1\"  10.8.0.2  up  handshake 5 s ago  rx 0 B  tx 0 B  from 192.0.2.7:41234\n"
      "\"t\\tb\"      10.8.0.3  up  handshake 5 s ago  rx 0 B  tx 0 B  from 192.0.2.8:41234\n" +
          errorLine("\"wireguard_configs/k\\u2067_wg0.conf\":2: PrivateKey: not a valid key "
                    "(44 base64 characters decoding to 32 bytes)") +
          infoLine("status: 2 nodes, 2 up, 0 down, 0 never, 0 absent, 1 errors"));
  EXPECT_EQ(r.status, 1);
  // The JSON writes each as a \u escape; "file" is the path itself, "shown" its shown form.
  r = net.run({"--json"});
  EXPECT_NE(r.out.find(R"("name": "n\u202e1",)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("name": "t\u0009b",)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_EQ(r.out.find("\xe2\x81\xa7"), std::string::npos);
  EXPECT_EQ(r.out.find('\t'), std::string::npos);
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["nodes"][0]["file"],
            "wireguard_configs/n\xe2\x80\xae"
            "1_wg0.conf");
  EXPECT_EQ(j["nodes"][0]["shown"], "\"wireguard_configs/n\\u202e1_wg0.conf\"");
  EXPECT_EQ(j["nodes"][1]["file"], "wireguard_configs/t\tb_wg0.conf");
  EXPECT_FALSE(j["nodes"][1].contains("shown"));  // a tab is shown as it is outside the table
}

// A node file whose key cannot be read is one error, about the PrivateKey wg would take, and
// stays out of the table; so is one that cannot be read at all.
TEST(Status, ANodeWithoutAKeyIsOneErrorAndNoLine) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  net.writeHub();
  writeFile(net.dir() / "wireguard_configs/n2_wg0.conf",
            "[Interface]\nPrivateKey = short\nPrivateKey = alsoshort\nAddress = 10.8.0.3/24\n");
  fs::create_symlink("gone", net.dir() / "wireguard_configs/n3_wg0.conf");
  net.setWg(net.interfaceLine() + peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0"));
  RunResult r = net.run({});
  EXPECT_EQ(
      r.out.substr(r.out.find('\n') + 1),
      errorLine("wireguard_configs/n2_wg0.conf:3: PrivateKey: not a valid key (44 base64 "
                "characters decoding to 32 bytes)") +
          errorLine(
              "wireguard_configs/n3_wg0.conf: open wireguard_configs/n3_wg0.conf: No such file or "
              "directory") +
          infoLine("status: 1 nodes, 1 up, 0 down, 0 never, 0 absent, 2 errors"));
  EXPECT_EQ(r.status, 1);
}

TEST(Status, WgsFailureIsOneErrorInItsWords) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  net.addNode("n1", "10.8.0.2");
  net.writeHub();
  const std::string denied = "Unable to access interface: Permission denied";
  const std::string mib = "/usr/bin/head -c 1048576 /dev/zero | /usr/bin/tr '\\0' ";
  std::string long300;  // 300 characters of two bytes each
  for (int i = 0; i < 300; ++i) long300 += "\u00e9";
  struct Case {
    std::string err;    // what wg writes to its error stream after its output
    std::string first;  // shell lines it runs before
    int exitStatus;
    std::string shown;  // what the one error says after "wg show failed: "
  };
  const Case cases[] = {
      // wg's first line, shown as every value is; the rest of its text is not.
      {denied + "\\nsecond line\\n", "", 1, denied},
      {"Unable to access interface: No such device\\n", "", 237,
       "Unable to access interface: No such device"},
      // 1 MiB on each stream does not stall it, nor us.
      {"", "printf '" + denied + "\\n' >&2; " + mib + "e >&2; " + mib + "o", 1, denied},
      {"", mib + "o; printf '" + denied + "\\n' >&2; " + mib + "e >&2", 1, denied},
      // A line that would drive the terminal is quoted; a long one cut at 200 characters.
      {"\\033[2Jfake\\n", "", 1, "\"\\x1b[2Jfake\""},
      {long300 + "\\n", "", 1, long300.substr(0, 400)},
      {"", "printf '" + std::string(150, 'a') + "' >&2; " + mib + "e >&2", 1,
       std::string(150, 'a') + std::string(50, 'e')},
      // When it says nothing: how it ended, and the command that shows more.
      {"", "", 1, "exit status 1; run wg show wg0 dump to see why"},
      {"\\nafter an empty line\\n", "", 3, "exit status 3; run wg show wg0 dump to see why"},
  };
  for (const Case& c : cases) {
    net.setWg("", c.err, c.exitStatus, c.first);
    RunResult r = net.run({});
    EXPECT_EQ(r.out, errorLine("wg0: wg show failed: " + c.shown)) << c.err << c.first;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 3);
  }
  // Output that is not wg's dump is not shown, the key it may hold with it.
  net.setWg(net.privateKey() + "\tgarbage\n");
  RunResult r = net.run({});
  EXPECT_EQ(r.out, errorLine("wg0: wg show: line 1 of the dump is not an interface"));
  EXPECT_EQ(r.status, 3);
}

// True once the process whose pid the file `pidFile` holds has ended (gone, or a zombie);
// waits up to 10 s for it.
bool endedSoon(const std::string& pidFile) {
  std::string pid = readFile(pidFile);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  if (pid.empty()) return false;
  for (int i = 0; i < 1000; ++i) {
    std::string stat = readFile("/proc/" + pid + "/stat");
    size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0))
      return true;
    ::usleep(10000);
  }
  return false;
}

// A wg that never finishes, or whose child keeps its output open, is killed with its group
// when the lock's wait is over (in the test build 1.5 s), and the run says so.
TEST(Status, AWgThatNeverFinishesIsKilledAtTheLimit) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  net.addNode("n1", "10.8.0.2");
  net.writeHub();
  const std::string line = net.interfaceLine();
  const std::string pidFile = net.dir() / "child-pid";
  const std::string hangs[] = {
      // wg itself never ends, nor the child it waits for.
      "/usr/bin/sleep 1000 & echo $! >" + pidFile + "; wait",
      // wg ends, but a child of its own keeps its output open.
      "/usr/bin/sleep 1000 & echo $! >" + pidFile,
  };
  for (const std::string& hang : hangs) {
    net.setWg(line, "", 0, hang);
    RunResult r = net.run({}, TUNRIG_SHORT_LOCK_WAIT);
    EXPECT_EQ(r.out, errorLine("wg0: wg show did not finish in 1.5 s")) << hang;
    EXPECT_EQ(r.status, 3) << hang;
    EXPECT_FALSE(r.timedOut) << hang;
    EXPECT_TRUE(endedSoon(pidFile)) << hang;
  }
  auto j = nlohmann::json::parse(net.run({"--json"}, TUNRIG_SHORT_LOCK_WAIT).out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["findings"][0]["text"], "wg0: wg show did not finish in 1.5 s");
}

// A shell command run as uid 65534 (a local user other than the operator) in `dir`.
void asNobody(const std::string& dir, const std::string& command) {
  ASSERT_EQ(runAsNobody({"/bin/sh", "-c", "cd '" + dir + "' && " + command}), 0) << command;
}

// A hub file that another local user can change (a link it planted in a directory of its own,
// a file of its own, root's file open to all with a peer and a PostUp of theirs) is an error of
// status, and no line offers to load it: run as printed, it would put the attacker's peer on the
// running hub.
TEST(Status, AHubFileOthersCanChangeIsAnErrorAndNothingOffersToLoadIt) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  const std::string what = "change the commands wg-quick runs as root";
  const std::string evil = generateKeys()->pub;
  struct Case {
    const char* what;
    std::string hub;
    std::string finding;
  };
  const Case cases[] = {
      {"a link in a directory of theirs", "adir/wg0.conf",
       "adir/wg0.conf: directory adir: owned by uid 65534, who can " + what},
      {"a file of theirs", "open/wg0.conf", "open/wg0.conf: owned by uid 65534, who can " + what},
      {"root's file open to all", "hub/wg0.conf", "hub/wg0.conf: mode 0666 lets others " + what},
  };
  for (const Case& c : cases) {
    FakeNetwork net;
    std::string n1 = net.addNode("n1", "10.8.0.2");
    net.addNode("n2", "10.8.0.3");  // not on the interface: loading the file would add it
    net.writeHub();
    const std::string dir = net.dir().path();
    fs::create_directory(net.dir() / "adir");
    ASSERT_EQ(::chown((net.dir() / "adir").c_str(), kNobody, kNobody), 0);
    fs::create_directory(net.dir() / "open");
    ::chmod((net.dir() / "open").c_str(), 01777);
    writeFile(net.dir() / "copy.conf", net.hubText());
    writeFile(net.dir() / "evil.conf", net.hubText("PostUp = /bin/sh -c 'id >/tmp/owned'\n") +
                                           "\n[Peer]\nPublicKey = " + evil +
                                           "\nAllowedIPs = 10.8.0.0/24\n");
    ::chmod((net.dir() / "hub/wg0.conf").c_str(), 0666);
    if (c.hub == "adir/wg0.conf") asNobody(dir, "ln -s ../hub/wg0.conf adir/wg0.conf");
    if (c.hub == "open/wg0.conf") asNobody(dir, "cat copy.conf >open/wg0.conf");
    if (c.hub == "hub/wg0.conf") asNobody(dir, "cat evil.conf >hub/wg0.conf");
    if (c.hub != "hub/wg0.conf") ::chmod((net.dir() / "hub/wg0.conf").c_str(), 0600);
    net.setWg(net.interfaceLine() + peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0"));
    RunResult r = net.run({}, "", c.hub);
    EXPECT_NE(r.out.find(errorLine(c.finding)), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(": peer 10.8.0.3/32 ("), std::string::npos) << c.what << r.out;
    EXPECT_EQ(r.out.find("syncconf"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find("loads it"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.status, 1) << c.what;
    r = net.run({"--json"}, "", c.hub);
    EXPECT_NE(r.out.find(c.finding.substr(c.hub.size() + 2)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("syncconf"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.status, 1) << c.what;
  }
}

// The hub file's own errors are shown beside the drift, and a file only root can change is
// still offered to be loaded.
TEST(Status, TheHubFilesOwnErrorsAreShown) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  net.writeHub("Tabel = off\n");
  net.setWg(net.interfaceLine() + peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0"));
  RunResult r = net.run({});
  EXPECT_EQ(
      r.out.substr(r.out.find("n2  10.8.0.3  absent  not on wg0: run tunrig orvo-sync --apply\n") +
                   63),
      errorLine("hub/wg0.conf:5: unknown key Tabel in [Interface]") +
          errorLine(
              "hub/wg0.conf:11: peer 10.8.0.3/32 (" + n2.substr(0, 8) +
              "…) is not on wg0: it comes at the next restart; `wg syncconf wg0 <(wg-quick strip "
              "hub/wg0.conf)` loads it now") +
          infoLine("status: 2 nodes, 1 up, 0 down, 0 never, 1 absent, 2 errors"));
  EXPECT_EQ(r.status, 1);
}

// Every peer on the interface has a row. n2's node file is gone but orvo-sync's block still
// has it: an error, as it can connect. Peers outside the block are the operator's own, named by
// the comment above them or by their key: marked rows, no error, and no node for the status.
TEST(Status, EveryPeerOnTheInterfaceHasARow) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  const std::string n2 = generateKeys()->pub, laptop = generateKeys()->pub,
                    bare = generateKeys()->pub;
  const std::string own = "### Client laptop\n[Peer]\nPublicKey = " + laptop +
                          "\nAllowedIPs = 10.8.0.40/32\n\n[Peer]\nPublicKey = " + bare +
                          "\nAllowedIPs = 10.8.0.41/32\n";
  const std::string block =
      "# BEGIN tunrig orvo-sync: peers of the node files; edits here are replaced\n# node: n2\n"
      "[Peer]\nPublicKey = " +
      n2 + "\nAllowedIPs = 10.8.0.3/32\n# END tunrig orvo-sync\n";
  net.writeHub(own + block);
  const std::string up = peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0") +
                         peerLine(laptop, "(none)", "10.8.0.40", "$((NOW - 5))", "0", "0") +
                         peerLine(bare, "(none)", "10.8.0.41", "0", "0", "0");
  net.setWg(net.interfaceLine() + up + peerLine(n2, "(none)", "10.8.0.3", "0", "0", "0"));
  RunResult r = net.run({});
  const std::string bareName = bare.substr(0, 8) + "…";
  const std::string mine = "  (no node file; the hub file's own)\n";
  EXPECT_EQ(r.out,
            "n1         10.8.0.2   up     handshake 5 s ago  rx 0 B  tx 0 B\n"
            "n2         10.8.0.3   never  no handshake       rx 0 B  tx 0 B  (no node file)\n"
            "laptop     10.8.0.40  up     handshake 5 s ago  rx 0 B  tx 0 B" +
                mine + bareName + "  10.8.0.41  never  no handshake       rx 0 B  tx 0 B" + mine +
                errorLine("hub/wg0.conf:15: [Peer] 10.8.0.3/32 (n2, no node file) is on wg0 and "
                          "can connect: run tunrig orvo-sync --apply") +
                infoLine("status: 1 nodes, 1 up, 0 down, 0 never, 0 absent, 3 peers without a "
                         "node file, 1 errors"));
  EXPECT_EQ(r.status, 1);
  RunResult json = net.run({"--json"});
  auto doc = nlohmann::json::parse(json.out);
  std::vector<std::pair<std::string, bool>> rows;
  for (const auto& node : doc["nodes"]) rows.emplace_back(node["name"], node["has_node_file"]);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{
                      {"n1", true}, {"n2", false}, {"laptop", false}, {bareName, false}}));
  EXPECT_TRUE(doc["nodes"][1]["file"].is_null());
  EXPECT_EQ(doc["nodes"][1]["public_key"], n2);
  EXPECT_EQ(doc["counts"]["nodes"], 1);
  EXPECT_EQ(doc["counts"]["without_node_file"], 3);
  EXPECT_EQ(json.status, 1);

  // After orvo-sync --apply n2 is gone; the operator's own peers are no problem.
  net.writeHub(own +
               "# BEGIN tunrig orvo-sync: peers of the node files; edits here are "
               "replaced\n# END tunrig orvo-sync\n");
  net.setWg(net.interfaceLine() + up);
  r = net.run({});
  EXPECT_TRUE(r.out.ends_with(infoLine(
      "status: 1 nodes, 1 up, 0 down, 0 never, 0 absent, 2 peers without a node file, 0 errors")))
      << r.out;
  EXPECT_EQ(r.status, 0);
}

// A peer only the interface has (added with wg set) is a row; with a handshake within --stale
// it can connect, an error that says so in place of the drift line; never seen, the drift line.
TEST(Status, APeerOnlyTheInterfaceHasThatCanConnect) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  net.writeHub();
  const std::string hand = generateKeys()->pub;
  const std::string n1Up = peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0");
  net.setWg(net.interfaceLine() + n1Up +
            peerLine(hand, "192.0.2.9:4000", "10.8.0.99", "$((NOW - 5))", "0", "0"));
  RunResult r = net.run({});
  const std::string name = hand.substr(0, 8) + "…";
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
            name + "  10.8.0.99  up  handshake 5 s ago  rx 0 B  tx 0 B  from 192.0.2.9:4000  " +
                "(no node file)\n" +
                errorLine("[Peer] 10.8.0.99/32 (" + name +
                          ", no node file) is on wg0 and can connect: run tunrig orvo-sync "
                          "--apply") +
                infoLine("status: 1 nodes, 1 up, 0 down, 0 never, 0 absent, 1 peer without a "
                         "node file, 1 errors"));
  EXPECT_EQ(r.status, 1);
  // Its handshake older than --stale: only the drift line.
  net.setWg(net.interfaceLine() + n1Up +
            peerLine(hand, "192.0.2.9:4000", "10.8.0.99", "$((NOW - 900))", "0", "0"));
  r = net.run({});
  EXPECT_EQ(r.out.find("can connect"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is on the interface but not in hub/wg0.conf"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

// A peer that took n2's AllowedIPs on the interface: n2's row is marked, never plain up, and
// the error at n2's file names both.
TEST(Status, AnotherPeerHoldingANodesAddress) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  net.writeHub();
  const std::string thief = generateKeys()->pub;
  net.setWg(net.interfaceLine() + peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0") +
            n2 + "\t(none)\t(none)\t(none)\t$((NOW - 5))\t0\t0\t25\n" +
            peerLine(thief, "(none)", "10.8.0.3", "0", "0", "0"));
  RunResult r = net.run({});
  const std::string held = thief.substr(0, 8) + "…";
  EXPECT_NE(r.out.find("\nn2         10.8.0.3  up     handshake 5 s ago  rx 0 B  tx 0 B  "
                       "(address held by " +
                       held + ")\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(errorLine("wireguard_configs/n2_wg0.conf: n2's address 10.8.0.3 is held on "
                                 "wg0 by " +
                                 held +
                                 ", whose AllowedIPs 10.8.0.3/32 take its traffic; run tunrig "
                                 "orvo-sync --apply")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  auto doc = nlohmann::json::parse(net.run({"--json"}).out);
  EXPECT_EQ(doc["nodes"][1]["name"], "n2");
  EXPECT_EQ(doc["nodes"][1]["state"], "up");
  EXPECT_EQ(doc["nodes"][1]["address_held_by"], thief);
  EXPECT_FALSE(doc["nodes"][0].contains("address_held_by"));
}

// A node file that another user put into a sticky folder open to all names no node: one error
// at the file, and its key on the interface is a row without a node file that can connect.
TEST(Status, AnotherUsersNodeFileNamesNoNode) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  net.writeHub();
  ASSERT_EQ(::chmod((net.dir() / "wireguard_configs").c_str(), 01777), 0);
  RunOptions options;
  options.workDir = net.dir() / "wireguard_configs";
  options.uid = kNobody;
  ASSERT_EQ(
      runTunrig({"generate", "--hostname", "evil", "--ip", "10.8.0.50", "--out", "."}, options)
          .status,
      0);
  std::string evil = readFile(net.dir() / "wireguard_configs/evil_public.key");
  net.setWg(net.interfaceLine() + peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0") +
            peerLine(evil, "(none)", "10.8.0.50", "$((NOW - 5))", "0", "0"));
  RunResult r = net.run({});
  EXPECT_EQ(r.out,
            "n1         10.8.0.2   up  handshake 5 s ago  rx 0 B  tx 0 B\n" + evil.substr(0, 8) +
                "…  10.8.0.50  up  handshake 5 s ago  rx 0 B  tx 0 B  (no node file)\n" +
                errorLine("wireguard_configs/evil_wg0.conf: owned by uid 65534, in a directory "
                          "others can write: its peer would reach the hub") +
                errorLine("[Peer] 10.8.0.50/32 (" + evil.substr(0, 8) +
                          "…, no node file) is on wg0 and can connect: run tunrig orvo-sync "
                          "--apply") +
                infoLine("status: 1 nodes, 1 up, 0 down, 0 never, 0 absent, 1 peer without a "
                         "node file, 2 errors"));
  EXPECT_EQ(r.status, 1);
}

// A private or preshared key used as a peer's public key (a [Peer] of the hub file whose
// PublicKey is a node's PrivateKey, `wg set wg0 peer <the hub's private key>`, a peer whose key
// is another's preshared key) is shown by its length, never in part, in the text and the JSON.
// Run as uid 65534 (a local user who may read the operator's files, here all open to read)
// against root's files: a key that is one of the private or preshared keys read in the run (a
// node file's PrivateKey and PresharedKey, a private key file's, the hub file's, the dump's) is
// shown by its length alone wherever it stands as a peer's public key: the drift lines, the
// JSON.
TEST(Status, APrivateKeyUsedAsAPeersKeyIsShownByItsLength) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  std::string n1Private = readFile(net.dir() / "wireguard_configs/n1_private.key");
  // n2's file holds a preshared key, and its private key file a key of its own (a stale one).
  const std::string nodePsk = generateKeys()->pub;
  const std::string stale(generateKeys()->priv.view());
  const std::string n2Conf = net.dir() / "wireguard_configs/n2_wg0.conf";
  std::string text = readFile(n2Conf);
  text.insert(text.find("\n", text.rfind("PublicKey = ")) + 1, "PresharedKey = " + nodePsk + "\n");
  writeFile(n2Conf, text);
  writeFile(net.dir() / "wireguard_configs/n2_private.key", stale);
  net.writeHub("\n[Peer]\nPublicKey = " + n1Private + "\nAllowedIPs = 10.8.0.99/32\n");
  const std::string psk = generateKeys()->pub;  // a key of the dump's alone
  net.setWg(net.interfaceLine() +
            peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0").replace(45, 6, psk) +
            peerLine(n2, "(none)", "10.8.0.3", "$((NOW - 5))", "0", "0") +
            peerLine(net.privateKey(), "(none)", "10.8.0.98", "0", "0", "0") +
            peerLine(psk, "(none)", "10.8.0.97", "0", "0", "0") +
            peerLine(stale, "(none)", "10.8.0.96", "0", "0", "0") +
            peerLine(nodePsk, "(none)", "10.8.0.95", "0", "0", "0"));
  ASSERT_EQ(std::system(("chmod -R go+rX '" + net.dir().path() + "'").c_str()), 0);
  const std::string secrets[] = {n1Private, net.privateKey(), psk, stale, nodePsk};
  const std::string secret = "(44 characters)";
  std::vector<std::string> lines = {
      "hub/wg0.conf:6: peer 10.8.0.99/32 " + secret +
      " is not on wg0: it comes at the next restart; `wg syncconf wg0 <(wg-quick strip "
      "hub/wg0.conf)` loads it now"};
  for (const char* last : {"98", "97", "96", "95"}) {
    lines.push_back("wg0: peer 10.8.0." + std::string(last) + "/32 " + secret +
                    " is on the interface but not in hub/wg0.conf: it goes at the next "
                    "restart; `wg syncconf wg0 <(wg-quick strip hub/wg0.conf)` removes it now");
  }
  for (bool json : {false, true}) {
    RunResult r =
        net.runAsNobody(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
    EXPECT_EQ(r.status, 1) << r.out;
    auto j = nlohmann::json::parse(json ? r.out : "{}", nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    std::vector<std::string> texts;
    // A finding of the document as the table's line says it: "<path>:<line>: <text>".
    for (const auto& f : j["findings"]) {
      std::string at = f["path"].is_string() ? f["path"].get<std::string>() : "";
      if (f["line"].is_number()) at += ":" + std::to_string(f["line"].get<int>());
      texts.push_back((at.empty() ? "" : at + ": ") + f["text"].get<std::string>());
    }
    for (const std::string& line : lines) {
      bool found = json ? std::find(texts.begin(), texts.end(), line) != texts.end()
                        : r.out.find(errorLine(line)) != std::string::npos;
      EXPECT_TRUE(found) << line << "\n" << r.out;
    }
    for (const std::string& key : secrets) {
      EXPECT_EQ(r.out.find(key.substr(0, 8)), std::string::npos) << key << "\n" << r.out;
    }
  }
}

// Each finding of the document carries its kind and what it concerns: the node (name, address,
// public key) whose file it stands at or whose peer it is about, a peer of no node file by its
// key alone, nothing for the rest.
TEST(Status, JsonFindingsSayTheirKindAndTheNodeTheyConcern) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  std::string n4 = net.addNode("n4", "10.8.0.5", "# tunrig: disabled 2001-02-03T04:05:06Z");
  net.writeHub("SaveConfig = true\n");
  writeFile(net.dir() / "wireguard_configs/n3_wg0.conf",
            "[Interface]\nAddress = 10.8.0.4/24\nPrivateKey = short\n");
  const std::string stranger = generateKeys()->pub;
  net.setWg(net.interfaceLine() + peerLine(n1, "(none)", "10.8.0.2", "$((NOW - 5))", "0", "0") +
            peerLine(n4, "(none)", "10.8.0.5", "0", "0", "0") +
            peerLine(stranger, "(none)", "10.8.0.9", "0", "0", "0"));
  RunResult r = net.run({"--json"});
  EXPECT_EQ(r.status, 1);
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["schema"], 1);
  using Json = nlohmann::json;
  struct Concern {
    const char* kind;
    Json node, address, publicKey;
  };
  const Concern expected[] = {
      {"save-config", nullptr, nullptr, nullptr},
      {"bad-private-key", "n3", "10.8.0.4", nullptr},
      {"off-node-on-interface", "n4", "10.8.0.5", n4},
      {"peer-not-on-interface", "n2", "10.8.0.3", n2},
      {"peer-not-in-file", "n4", "10.8.0.5", n4},
      {"peer-not-in-file", nullptr, nullptr, stranger},
  };
  ASSERT_EQ(j["findings"].size(), std::size(expected)) << r.out;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Json& f = j["findings"][i];
    EXPECT_EQ(f["kind"], expected[i].kind) << f;
    EXPECT_EQ(f["node"], expected[i].node) << f;
    EXPECT_EQ(f["address"], expected[i].address) << f;
    EXPECT_EQ(f["public_key"], expected[i].publicKey) << f;
  }
}

// The Prometheus text of a run as python3-prometheus-client's parser reads it: each sample as
// "name{label=value,...} value", labels by name; empty when refused.
std::vector<std::string> parsedSamples(const std::string& text) {
  ToolRun parse = runPythonTool("prometheus_parse.py", {}, text);
  EXPECT_EQ(parse.status, 0) << parse.out << text;
  auto families = nlohmann::json::parse(parse.out, nullptr, false);
  if (parse.status != 0 || families.is_discarded()) return {};
  std::vector<std::string> samples;
  for (const auto& family : families) {
    for (const auto& sample : family["samples"]) {
      std::string line = sample["name"].get<std::string>() + "{";
      for (const auto& [name, value] : sample["labels"].items()) {
        line += name + "=" + value.get<std::string>() + ",";
      }
      samples.push_back(line + "} " + std::to_string(sample["value"].get<double>()));
    }
  }
  return samples;
}

// --prometheus: one reading in the text format, which the client library's parser reads back
// whatever the names hold; every peer of the interface under the exporter's names, a node's
// name as its friendly_name, and tunrig's own gauges. Its status is the table's.
TEST(Status, PrometheusTextParsesForAnyNodeName) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  net.writeHub();
  const std::string configs = net.dir() / "wireguard_configs/";
  const std::string odd = "q\"b\\s\nl\xff";  // a quote, a backslash, a line feed, not UTF-8
  fs::rename(configs + "n2_wg0.conf", configs + odd + "_wg0.conf");
  const std::string stranger = generateKeys()->pub;
  net.setWg(net.interfaceLine() +
            peerLine(n1, "192.0.2.7:41234", "10.8.0.2", "1700000000", "100", "200") +
            peerLine(n2, "(none)", "10.8.0.3", "0", "0", "0") +
            peerLine(stranger, "(none)", "10.8.0.9", "0", "0", "0"));
  RunResult r = net.run({"--prometheus"});
  EXPECT_EQ(r.status, 1) << r.out;  // n2 never, and the stranger's drift
  EXPECT_TRUE(r.out.starts_with("# HELP wireguard_sent_bytes_total ")) << r.out;
  const std::string shown = "\"q\\\"b\\\\s\\nl\\xff\"";  // as messages show the name
  // Labels by name, as the parsed document gives them.
  auto labels = [](const std::string& key, const std::string& ips, const std::string& name) {
    return "{allowed_ips=" + ips + (name.empty() ? "" : ",friendly_name=" + name) +
           ",interface=wg0,public_key=" + key + ",} ";
  };
  const std::string l1 = labels(n1, "10.8.0.2/32", "n1"), l2 = labels(n2, "10.8.0.3/32", shown),
                    l9 = labels(stranger, "10.8.0.9/32", "");
  const std::vector<std::string> expected = {
      "wireguard_sent_bytes_total" + l1 + "200.000000",
      "wireguard_sent_bytes_total" + l2 + "0.000000",
      "wireguard_sent_bytes_total" + l9 + "0.000000",
      "wireguard_received_bytes_total" + l1 + "100.000000",
      "wireguard_received_bytes_total" + l2 + "0.000000",
      "wireguard_received_bytes_total" + l9 + "0.000000",
      "wireguard_latest_handshake_seconds" + l1 + "1700000000.000000",
      "wireguard_latest_handshake_seconds" + l2 + "0.000000",
      "wireguard_latest_handshake_seconds" + l9 + "0.000000",
      "tunrig_node_up{address=10.8.0.2,node=n1,state=down,} 0.000000",
      "tunrig_node_up{address=10.8.0.3,node=" + shown + ",state=never,} 0.000000",
      "tunrig_findings{kind=peer-not-in-file,severity=error,} 1.000000",
  };
  EXPECT_EQ(parsedSamples(r.out), expected) << r.out;
  // Could not look: the one finding, status 3.
  net.setWg("", "Unable to access interface: Permission denied\\n", 1);
  r = net.run({"--prometheus"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(
      parsedSamples(r.out),
      std::vector<std::string>{"tunrig_findings{kind=wg-show-failed,severity=error,} 1.000000"});
  // With --json, one output too many: refused in JSON, as every command line --json is on.
  r = net.run({"--prometheus", "--json"});
  EXPECT_EQ(r.status, 2);
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["findings"][0]["text"], "--json and --prometheus: choose one of the two");
}

TEST(Status, NoWgIsAnErrorNamingThePathsTried) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace without wg";
  FakeNetwork net;
  net.addNode("n1", "10.8.0.2");
  net.writeHub();
  // Every place of wg hidden under an empty tmpfs (/usr/bin last: mount lives there).
  std::vector<std::string> launcher = {
      "/usr/bin/unshare",
      "--mount",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      "for d in /usr/local/bin /bin /usr/bin; do [ -L $d ] || /usr/bin/mount -t tmpfs none $d "
      "|| exit 99; done; exec \"$@\"",
      "sh"};
  RunResult r = status(net.dir(), {"--hub", "hub/wg0.conf"}, launcher);
  EXPECT_EQ(r.out, errorLine("wg0: cannot run wg show: none of /usr/bin/wg, /usr/local/bin/wg, "
                             "/bin/wg exists"));
  EXPECT_EQ(r.status, 3);
}

TEST(Status, JsonIsOneDocumentWithTheSameReading) {
  if (!canFakeWg()) GTEST_SKIP() << "needs root and /usr/bin/wg to put a wg of its own over";
  FakeNetwork net;
  std::string n1 = net.addNode("n1", "10.8.0.2");
  std::string n2 = net.addNode("n2", "10.8.0.3");
  net.writeHub();
  net.setWg(net.interfaceLine() +
            peerLine(n1, "192.0.2.7:41234", "10.8.0.2", "$((NOW - 10))", "100", "200"));
  RunResult r = net.run({"--json"});
  EXPECT_EQ(r.status, 1);
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n"));
  EXPECT_EQ(j["interface"], "wg0");
  EXPECT_EQ(j["hub"], "hub/wg0.conf");
  ASSERT_EQ(j["nodes"].size(), 2u);
  EXPECT_EQ(j["nodes"][0]["name"], "n1");
  EXPECT_EQ(j["nodes"][0]["state"], "up");
  EXPECT_EQ(j["nodes"][0]["public_key"], n1);
  EXPECT_EQ(j["nodes"][0]["rx_bytes"], 100);
  // The stand-in wg reads the clock before tunrig does (tunrig reads it once wg has ended), so a
  // second may pass between the two readings: the handshake is 10 s old, or 11 when it did.
  std::int64_t age =
      j["time"].get<std::int64_t>() - j["nodes"][0]["latest_handshake"].get<std::int64_t>();
  EXPECT_TRUE(age == 10 || age == 11) << age;
  EXPECT_EQ(j["nodes"][1]["state"], "absent");
  ASSERT_EQ(j["findings"].size(), 1u);
  EXPECT_EQ(j["findings"][0]["path"], "hub/wg0.conf");
  EXPECT_EQ(j["findings"][0]["line"], 10);
  EXPECT_EQ(j["counts"]["errors"], 1);
  EXPECT_EQ(r.out.find(net.privateKey().substr(0, 12)), std::string::npos);
  // wg's failure is a finding of the document too.
  net.setWg("", "Unable to access interface: Permission denied\\n", 1);
  r = net.run({"--json"});
  EXPECT_EQ(r.status, 3);
  j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["nodes"].size(), 0u);
  EXPECT_EQ(j["findings"][0]["text"],
            "wg0: wg show failed: Unable to access interface: Permission denied");
  EXPECT_EQ(j["counts"]["errors"], 1);
}

}  // namespace
}  // namespace tunrig::test
