// The hub's file is root's code: wg-quick runs its PreUp/PostUp/PreDown/PostDown lines as root,
// and it holds the hub's private key. Another local user (uid 65534, its traps laid with
// setpriv) against the operator (root): a link planted at the hub's path, a hub file or
// directory that user owns or may write, runs killed while they write, and the texts orvo-sync
// shows. Each is refused or harmless, and nothing of the operator's changes.
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hub_network.h"

// RunOptions are named by designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

const std::string kWhat = "change the commands wg-quick runs as root";

// A shell command run as uid 65534, in `dir`.
void asNobody(const std::string& dir, const std::string& command) {
  ASSERT_EQ(runAsNobody({"/bin/sh", "-c", "cd '" + dir + "' && " + command}), 0) << command;
}

// The temporary files in `dir`; of the process `pid` alone when it is given.
std::vector<std::string> temporariesIn(const std::string& dir, pid_t pid = 0) {
  std::string of = pid == 0 ? "" : "." + std::to_string(pid) + ".";
  std::vector<std::string> found;
  for (const std::string& name : namesIn(dir)) {
    if (name.ends_with(".tmp") && name.find(of) != std::string::npos) found.push_back(name);
  }
  return found;
}

// Where the attacker lays the trap: a directory of its own, or a sticky one open to all.
struct TrapDir {
  const char* name;
  mode_t mode;
  bool nobodyOwns;
};
const TrapDir kTrapDirs[] = {{"adir", 0755, true}, {"sticky", 01777, false}};

void makeTrapDir(const Network& net, const TrapDir& trap) {
  ASSERT_TRUE(fs::create_directory(net.path(trap.name)));
  ASSERT_EQ(::chmod(net.path(trap.name).c_str(), trap.mode), 0);
  if (trap.nobodyOwns) {
    ASSERT_EQ(::chown(net.path(trap.name).c_str(), kNobody, kNobody), 0);
  }
}

// A hub file of root's in a directory only root may enter: wg8.conf.
std::string makeRootOnlyHub(const Network& net) {
  fs::create_directory(net.path("rootonly"));
  ::chmod(net.path("rootonly").c_str(), 0700);
  std::string victim = net.path("rootonly/wg8.conf");
  writeFile(victim, net.interface());
  ::chmod(victim.c_str(), 0600);
  return victim;
}

TEST(HubGuard, PlantedLinkOrFileAtTheHubPathIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const TrapDir& trap : kTrapDirs) {
    for (bool planted : {true, false}) {
      Network net;
      net.generate("n1", "10.8.0.2");
      std::string victim = makeRootOnlyHub(net);
      makeTrapDir(net, trap);
      std::string hub = std::string(trap.name) + "/wg0.conf";
      if (planted) {
        asNobody(net.dir().path(), "ln -s ../rootonly/wg8.conf " + hub);
      } else {
        // The attacker's own hub file, with a command of its own for root.
        writeFile(net.path("theirs.conf"), net.interface() + "PostUp = id > /tmp/owned\n");
        ::chmod(net.path("theirs.conf").c_str(), 0644);
        asNobody(net.dir().path(), "cp theirs.conf " + hub + " && chmod 600 " + hub);
      }
      for (const char* check : {"--check=false", "--check"}) {
        RunResult r = runTunrig({"orvo-sync", "--hub", hub, check}, inDir(net.dir()));
        EXPECT_EQ(r.out, errorLine("refusing to write " + hub + ": owned by uid 65534"))
            << trap.name << " " << planted << " " << check;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
      }
      EXPECT_EQ(readFile(victim), net.interface());
      EXPECT_EQ(namesIn(net.path("rootonly")), std::vector<std::string>{"wg8.conf"});
      EXPECT_EQ(statOf(victim).st_mode & 07777, 0600u);
    }
  }
}

// What audit --hub finds and orvo-sync refuses for one hub file that someone else can change.
struct WriterCase {
  const char* what;
  std::string setup;  // a shell command as root in the network's directory
  std::string finding;
  // orvo-sync's own refusal when it comes before the audit's findings; empty: the findings.
  std::string refusal;
};

TEST(HubGuard, HubFileOthersCanChangeIsAnErrorOfAuditAndOrvoSync) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const std::vector<WriterCase> cases = {
      {"group may write", "chmod 0620 hub/wg0.conf", "hub/wg0.conf: mode 0620 lets others " + kWhat,
       ""},
      {"others may write", "chmod 0602 hub/wg0.conf",
       "hub/wg0.conf: mode 0602 lets others " + kWhat, ""},
      {"another owner", "chown 65534 hub/wg0.conf",
       "hub/wg0.conf: owned by uid 65534, who can " + kWhat, ""},
      {"directory open to all", "chmod 0777 hub",
       "hub/wg0.conf: directory hub: mode 0777 lets others " + kWhat,
       "refusing to write keys into hub: writable by others"},
      {"directory open to the group", "chmod 0775 hub",
       "hub/wg0.conf: directory hub: mode 0775 lets others " + kWhat, ""},
      {"directory of another", "chown 65534 hub",
       "hub/wg0.conf: directory hub: owned by uid 65534, who can " + kWhat,
       "refusing to write hub: owned by uid 65534"},
      {"link into a directory of another",
       "mkdir theirs && mv hub/wg0.conf theirs/ && chown 65534 theirs && "
       "ln -s ../theirs/wg0.conf hub/wg0.conf",
       "hub/wg0.conf: directory " + std::string("@/theirs") + ": owned by uid 65534, who can " +
           kWhat,
       "refusing to write @/theirs: owned by uid 65534"},
      {"node file others may write", "chmod 0602 wireguard_configs/n1_wg0.conf",
       "wireguard_configs/n1_wg0.conf: mode 0602 lets others " + kWhat, ""},
  };
  for (const WriterCase& c : cases) {
    Network net;
    net.generate("n1", "10.8.0.2");
    ASSERT_EQ(net.sync({}).status, 0);
    ASSERT_EQ(std::system(("cd '" + net.dir().path() + "' && " + c.setup).c_str()), 0) << c.what;
    std::string finding = c.finding, refusal = c.refusal;
    replaceAll(finding, "@", net.dir().path());
    replaceAll(refusal, "@", net.dir().path());
    const std::string before = net.hub();

    RunResult audit = runTunrig({"audit", "--hub", kHub, "wireguard_configs"}, inDir(net.dir()));
    EXPECT_EQ(audit.out,
              errorLine(finding) + infoLine("audit: 2 files, 1 nodes, 1 errors, 0 warnings"))
        << c.what;
    EXPECT_EQ(audit.status, 1);

    net.generate("n2", "10.8.0.3");  // so that there is something to write
    for (const char* check : {"--check=false", "--check"}) {
      RunResult sync = net.sync({check});
      std::string verdict =
          std::string(check) == "--check" ? "would not be written" : "not written";
      std::string expected =
          refusal.empty() ? errorLine(finding) + errorLine(kHub + ": " + verdict + ": 1 errors")
                          : errorLine(refusal);
      EXPECT_EQ(sync.out, expected) << c.what << " " << check;
      EXPECT_EQ(sync.status, 1);
    }
    EXPECT_EQ(net.hub(), before) << c.what;
  }
}

// A pid that no process has: one of a child that has ended and been reaped.
pid_t pidOfAnEndedProcess() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(HubGuard, KilledRunsLeaveNoTemporaryAfterTheNextRun) {
  Network net;
  net.generate("n1", "10.8.0.2");
  const std::string hubDir = net.path("hub");
  std::mt19937 random(20);
  for (int run = 0; run < 100; ++run) {
    net.writeHub(net.interface());  // so that every run writes
    int signal = run % 2 == 0 ? SIGKILL : SIGTERM;
    pid_t pid = 0;
    {
      LiveRun live({"orvo-sync", "--hub", kHub}, inDir(net.dir()));
      pid = live.pid();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));
      ::kill(pid, signal);
      live.finish();
    }
    // Either file, whole; an interrupt never leaves a temporary file of its own, a SIGKILL may
    // (and a run killed early has not yet removed what the one before left).
    std::string text = net.hub();
    EXPECT_TRUE(text == net.interface() ||
                text == net.interface() + "\n" + kBegin + net.section("n1", "10.8.0.2") + kEnd)
        << run;
    if (signal == SIGTERM) {
      EXPECT_EQ(temporariesIn(hubDir, pid), std::vector<std::string>{}) << run;
    }
  }
  // One left by a run that is gone, one of a process that runs (this one), and one of another
  // name: only the first goes.
  const std::string stale = ".wg0.conf." + std::to_string(pidOfAnEndedProcess()) + ".0badf00d.tmp";
  const std::string live = ".wg0.conf." + std::to_string(::getpid()) + ".0badf00d.tmp";
  const std::string other = ".wg1.conf.1.0badf00d.tmp";
  for (const std::string& name : {stale, live, other}) writeFile(hubDir + "/" + name, "x");
  net.writeHub(net.interface());
  RunResult next = net.sync({});
  EXPECT_EQ(next.status, 0) << next.out;
  std::vector<std::string> left = temporariesIn(hubDir);
  EXPECT_EQ(left, (std::vector<std::string>{live, other}));

  // A run with nothing to write cleans up as well.
  fs::remove(hubDir + "/" + live);
  writeFile(hubDir + "/" + stale, "x");
  EXPECT_EQ(net.sync({}).out, infoLine(kHub + ": up to date"));
  EXPECT_EQ(temporariesIn(hubDir), std::vector<std::string>{other});
}

TEST(HubGuard, ShownTextsQuoteControlsAndHideKeys) {
  Network net;
  net.generate("n1", "10.8.0.2");
  // A hub file whose name holds a C1 control (CSI "2J" clears a screen that reads UTF-8).
  const std::string name =
      "wg\xc2\x9b"
      "2J.conf";
  fs::copy_file(net.path(kHub), net.path("hub/" + name));
  RunResult r = runTunrig({"orvo-sync", "--hub", "hub/" + name}, inDir(net.dir()));
  EXPECT_EQ(r.out,
            infoLine("added n1 10.8.0.2") + infoLine("\"hub/wg\\u009b2J.conf\": written") +
                "wg syncconf $'wg\\xc2\\x9b2J' <(wg-quick strip $'hub/wg\\xc2\\x9b2J.conf')\n");
  EXPECT_EQ(r.status, 0);

  // The hub's private key pasted into the block as a peer's PublicKey goes, unseen.
  std::string priv(net.hubKeys().priv.view());
  net.writeHub(net.interface() + "\n" + kBegin + "[Peer]\nPublicKey = " + priv +
               "\nAllowedIPs = 10.8.0.3/32\n" + kEnd);
  RunResult removed = net.sync({});
  EXPECT_EQ(removed.out, infoLine("removed 10.8.0.3 (44 characters)") +
                             infoLine("added n1 10.8.0.2") + infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(removed.out.find(priv.substr(0, 8)), std::string::npos);
  EXPECT_EQ(removed.status, 0);
}

RunOptions shortWait(const TempDir& dir) {
  return {.workDir = dir.path(), .timeoutSeconds = 20, .binary = TUNRIG_SHORT_LOCK_WAIT};
}

TEST(HubGuard, NodeTreeLockIsSharedWithReadersOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold a lock as another user";
  Network net;
  net.generate("n1", "10.8.0.2");
  for (const char* check : {"--check=false", "--check"}) {
    {
      LockHeldByNobody reader(net.path("wireguard_configs"), /*shared=*/true);
      ASSERT_TRUE(reader.held());
      RunResult r = runTunrig({"orvo-sync", "--hub", kHub, check}, shortWait(net.dir()));
      EXPECT_EQ(r.out.find("lock"), std::string::npos) << r.out;
    }
    net.writeHub(net.interface());  // so that there is something to write
    const std::string before = net.hub();
    LockHeldByNobody writer(net.path("wireguard_configs"), /*shared=*/false);
    ASSERT_TRUE(writer.held());
    RunResult r = runTunrig({"orvo-sync", "--hub", kHub, check}, shortWait(net.dir()));
    EXPECT_EQ(r.out, infoLine("waiting for the lock of wireguard_configs") +
                         errorLine("lock of wireguard_configs held by another process"))
        << check;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(net.hub(), before);
  }
}

TEST(HubGuard, HubFileAmongTheNodesTakesOneLock) {
  Network net;
  net.generate("n1", "10.8.0.2");
  fs::rename(net.path(kHub), net.path("wireguard_configs/wg0.conf"));
  RunResult r =
      runTunrig({"orvo-sync", "--hub", "wireguard_configs/wg0.conf"}, shortWait(net.dir()));
  EXPECT_EQ(r.out, infoLine("added n1 10.8.0.2") + infoLine("wireguard_configs/wg0.conf: written") +
                       "wg syncconf wg0 <(wg-quick strip wireguard_configs/wg0.conf)\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tunrig::test
