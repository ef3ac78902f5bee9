// generate run by the operator (root) in a directory that another local user (uid 65534) can
// change: a sticky directory open to all, and a directory that user owns. Every trap that user
// can lay (a link to a file of root's, files made ahead, a link put in while root waits at the
// question, a named pipe) is refused before a byte is written; what the operator made there
// (links, hard links, earlier files) keeps working.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/netaddr.h"
#include "net/nodeconf.h"
#include "run_binary.h"

// RunOptions are named by designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kGenerateN1 = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};
const std::string kVictimText = "root's own data\n";
const std::string kQuestion = "Overwrite? (y/N): ";
const std::string kNames[] = {"n1_wg0.conf", "n1_private.key", "n1_public.key"};

std::vector<std::string> generateInto(const std::string& out, std::vector<std::string> more = {}) {
  std::vector<std::string> args = kGenerateN1;
  args.insert(args.end(), {"--out", out});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string refusal(const std::string& path, const std::string& why) {
  return errorLine("refusing to write " + path + ": " + why);
}

std::string success(const std::string& out) {
  return infoLine("config written: " + out + "/n1_wg0.conf") +
         infoLine("set permissions: chmod 600 <file>");
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The three files in `out` are one set: the document holds the two keys of the key files.
void expectWholeSet(const std::string& out) {
  const std::string conf = readFile(out + "/n1_wg0.conf");
  const std::string priv = readFile(out + "/n1_private.key");
  const std::string pub = readFile(out + "/n1_public.key");
  ASSERT_EQ(priv.size(), 44u);
  ASSERT_EQ(pub.size(), 44u);
  EXPECT_EQ(buildNodeConfig("n1", *parseAddress("10.8.0.7"), Routing::WgOnly, priv, pub).view(),
            conf);
}

// The room of one test: a victim file of root's (mode 0644) that must never change, and the two
// kinds of directory another user can change.
class SharedDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the operator's runs are root's; needs root";
    writeFile(room_ / "victim", kVictimText);
    ASSERT_EQ(::chmod((room_ / "victim").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((room_ / "sticky").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((room_ / "sticky").c_str(), 01777), 0);
    ASSERT_EQ(::mkdir((room_ / "theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown((room_ / "theirs").c_str(), kNobody, kNobody), 0);
  }

  // As the other user, in the room.
  void attacker(const std::vector<std::string>& argv) {
    ASSERT_EQ(runAsNobody(argv), 0) << ::testing::PrintToString(argv);
  }
  void attackerShell(const std::string& script) {
    attacker({"/bin/sh", "-c", "cd " + room_.path() + " && " + script});
  }

  RunResult run(const std::vector<std::string>& args, const std::string& stdinText = "") {
    RunResult r = runTunrig(args, {.stdinText = stdinText, .workDir = room_.path()});
    EXPECT_EQ(r.err, "");
    return r;
  }

  void expectVictimUntouched() {
    EXPECT_EQ(readFile(room_ / "victim"), kVictimText);
    EXPECT_EQ(fileMode(room_ / "victim"), 0644u);
  }

  TempDir room_;
};

// The traps, each laid by the other user in both kinds of directory before root's run.
TEST_F(SharedDirectory, TrapsLaidAheadAreRefusedBeforeAByteIsWritten) {
  struct Trap {
    const char* name;
    std::string script;  // run as the other user in the room; OUT is the directory
    std::vector<std::string> extra;
    std::string refusedName;
  };
  const Trap traps[] = {
      // Key files are never asked about, so no --yes is needed for this one.
      {"link at the private key file to a file of root's",
       "ln -s ../victim OUT/n1_private.key",
       {},
       "n1_private.key"},
      {"link at the configuration file, --yes",
       "ln -s ../victim OUT/n1_wg0.conf",
       {"--yes"},
       "n1_wg0.conf"},
      {"empty files of mode 0666 made ahead",
       "touch OUT/n1_wg0.conf OUT/n1_private.key && chmod 0666 OUT/n1_wg0.conf OUT/n1_private.key",
       {"--force"},
       "n1_wg0.conf"},
      {"their own public key put in place",
       "printf %s AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= > OUT/n1_public.key",
       {},
       "n1_public.key"},
      {"a named pipe at the private key file",
       "mkfifo -m 0666 OUT/n1_private.key",
       {},
       "n1_private.key"},
  };
  for (const char* out : {"sticky", "theirs"}) {
    for (const Trap& t : traps) {
      SCOPED_TRACE(std::string(out) + ": " + t.name);
      for (const auto& e : fs::directory_iterator(room_ / out)) fs::remove(e.path());
      std::string script = t.script;
      for (size_t at; (at = script.find("OUT")) != std::string::npos;) script.replace(at, 3, out);
      attackerShell(script);
      const std::vector<std::string> before = namesIn(room_ / out);
      const std::string trapText = readFile(room_ / out + "/n1_public.key");

      RunResult r = run(generateInto(out, t.extra));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, refusal(std::string(out) + "/" + t.refusedName, "owned by uid 65534"));
      expectVictimUntouched();
      // Nothing was made and nothing that stood there changed.
      EXPECT_EQ(namesIn(room_ / out), before);
      EXPECT_EQ(readFile(room_ / out + "/n1_public.key"), trapText);
      for (const std::string& name : kNames) {
        struct stat st = statOf(room_ / out + "/" + name);
        if (st.st_ino != 0) {
          EXPECT_EQ(st.st_uid, kNobody) << name;
        }
      }
    }
  }
}

// A link of root's own that leads to a file of theirs is judged by that file.
TEST_F(SharedDirectory, OwnLinkToTheirFileIsRefused) {
  attackerShell("touch sticky/catch && chmod 0666 sticky/catch");
  ASSERT_EQ(::symlink("catch", (room_ / "sticky/n1_private.key").c_str()), 0);
  RunResult r = run(generateInto("sticky"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, refusal("sticky/n1_private.key", "owned by uid 65534"));
  EXPECT_EQ(readFile(room_ / "sticky/catch"), "");
  EXPECT_EQ(namesIn(room_ / "sticky"), (std::vector<std::string>{"catch", "n1_private.key"}));
}

// Anyone may rename or remove what is written there: no key goes into such a directory.
TEST_F(SharedDirectory, DirectoryWritableByOthersWithoutStickyBitIsRefused) {
  ASSERT_EQ(::mkdir((room_ / "open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((room_ / "open").c_str(), 0777), 0);
  RunResult r = run(generateInto("open/"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("refusing to write keys into open: writable by others"));
  EXPECT_TRUE(fs::is_empty(room_ / "open"));
}

// Writable by a group the other user is in: the same rules as for a sticky directory.
TEST_F(SharedDirectory, GroupWritableDirectoryIsShared) {
  ASSERT_EQ(::mkdir((room_ / "group").c_str(), 0755), 0);
  ASSERT_EQ(::chown((room_ / "group").c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod((room_ / "group").c_str(), 0775), 0);
  attackerShell("ln -s ../victim group/n1_private.key");
  RunResult r = run(generateInto("group"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, refusal("group/n1_private.key", "owned by uid 65534"));
  expectVictimUntouched();
}

// While root waits at the question the other user changes what stands there; root's yes then
// applies to nothing of theirs.
TEST_F(SharedDirectory, EntryChangedWhileTheQuestionWaitsIsRefused) {
  struct Case {
    const char* name;
    const char* out;
    const char* removeFirst;  // a key file the operator removed after the first run, or none
    std::string swap;         // as the other user, while the question waits
    std::string refusedName;
  };
  const Case cases[] = {
      // In their own directory they may move root's file away and put a link in its place.
      {"configuration file swapped for a link", "theirs", nullptr,
       "mv theirs/n1_wg0.conf theirs/moved && ln -s ../victim theirs/n1_wg0.conf", "n1_wg0.conf"},
      // In a sticky one they cannot touch root's files, but may take a name root left free.
      {"link made where a key file was removed", "sticky", "n1_private.key",
       "ln -s ../victim sticky/n1_private.key", "n1_private.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = room_ / c.out;
    ASSERT_EQ(run(generateInto(c.out)).status, 0);
    if (c.removeFirst != nullptr) fs::remove(out + "/" + c.removeFirst);
    const std::string confBefore = readFile(out + "/n1_wg0.conf");

    LiveRun live(generateInto(c.out), {.workDir = room_.path()});
    ASSERT_TRUE(live.waitFor(kQuestion));
    attackerShell(c.swap);
    live.send("y\n");
    RunResult r = live.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, warnLine(std::string(c.out) + "/n1_wg0.conf exists") + kQuestion +
                         refusal(std::string(c.out) + "/" + c.refusedName, "owned by uid 65534"));
    EXPECT_EQ(r.err, "");
    expectVictimUntouched();
    // The old document was not even cut short.
    const std::string oldConf = fs::exists(out + "/moved") ? out + "/moved" : out + "/n1_wg0.conf";
    EXPECT_EQ(readFile(oldConf), confBefore);
  }
}

// While it lives, the other user puts a link to root's file at `path` and takes it away again,
// over and over.
class SwappingLoop {
 public:
  explicit SwappingLoop(const std::string& path) : pid_(::fork()) {
    if (pid_ != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(1);
    }
    // Whatever stands there goes, root's own file included: the directory is theirs.
    for (;;) {
      [[maybe_unused]] int linked = ::symlink("../victim", path.c_str());
      ::unlink(path.c_str());
    }
  }
  ~SwappingLoop() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

// The same race run many times: whenever the check finds nothing there, nothing is asked, and
// a link that turns up before the open must still not be written through.
TEST_F(SharedDirectory, LinkSwappedInALoopNeverWins) {
  SwappingLoop attacker(room_ / "theirs/n1_wg0.conf");
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    RunResult r = run(generateInto("theirs"), "n\n");
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(readFile(room_ / "victim"), kVictimText) << "run " << i << ": " << r.out;
    if (r.out.find("refusing to write theirs/n1_wg0.conf: owned by uid 65534") !=
        std::string::npos) {
      ++refused;
    }
  }
  expectVictimUntouched();
  EXPECT_GT(refused, 0);
}

// Collects what is written into a named pipe, from before the run until the writer goes.
class PipeReader {
 public:
  explicit PipeReader(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        thread_([this] { collect(); }) {}
  ~PipeReader() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ready() const { return fd_ >= 0; }
  // Waits until a writer came and went, or a few seconds.
  std::string text() {
    for (int i = 0; i < 300 && !done_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return got_;
  }

 private:
  void collect() {
    while (!stop_ && !done_ && fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) got_.append(buf, static_cast<size_t>(n));
      if (n == 0 || (p.revents & POLLHUP) != 0) done_ = true;
    }
  }

  int fd_;
  std::string got_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A named pipe with a reader at the private key file: the open succeeds, but nothing that is not
// a regular file gets the key.
TEST_F(SharedDirectory, NamedPipeWithAReaderGetsNothing) {
  ASSERT_EQ(::mkdir((room_ / "wireguard_configs").c_str(), 0755), 0);
  const std::string fifo = room_ / "wireguard_configs/n1_private.key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  PipeReader reader(fifo);
  ASSERT_TRUE(reader.ready());
  RunResult r = run(kGenerateN1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, refusal("wireguard_configs/n1_private.key", "not a regular file"));
  EXPECT_EQ(reader.text(), "");
  // The document made for the set is gone again with it.
  EXPECT_EQ(namesIn(room_ / "wireguard_configs"), std::vector<std::string>{"n1_private.key"});
}

// What the operator made in a shared directory keeps working: a link of theirs is followed, a
// hard link sees the new text, a rewritten file keeps its inode, a dangling link gets its file.
// Only a document that others could read gets a new file, where the link leads, and keeps its
// inode from then on.
TEST_F(SharedDirectory, OperatorsOwnLinksHardLinksAndFilesKeepWorking) {
  for (const char* out : {"sticky", "wireguard_configs"}) {
    SCOPED_TRACE(out);
    const std::string dir = room_ / out;
    fs::create_directories(dir);
    fs::create_directories(room_ / "etc");
    writeFile(room_ / "etc/wg0.conf", "old document\n");
    ASSERT_EQ(::chmod((room_ / "etc/wg0.conf").c_str(), 0644), 0);
    fs::remove(room_ / "etc/private.key");
    fs::remove(room_ / "etc/backup.key");
    ASSERT_EQ(::symlink("../etc/wg0.conf", (dir + "/n1_wg0.conf").c_str()), 0);
    ASSERT_EQ(::symlink("../etc/private.key", (dir + "/n1_private.key").c_str()), 0);
    writeFile(dir + "/n1_public.key", "old public key");
    ASSERT_EQ(::link((dir + "/n1_public.key").c_str(), (room_ / "etc/backup.key").c_str()), 0);
    const ino_t confInode = statOf(room_ / "etc/wg0.conf").st_ino;
    const ino_t pubInode = statOf(dir + "/n1_public.key").st_ino;

    RunResult r = run(generateInto(out), "y\n");
    EXPECT_EQ(r.status, 0);
    // The file the link leads to was readable by others; the key goes in only once it is not.
    EXPECT_EQ(r.out,
              warnLine(std::string(out) + "/n1_wg0.conf exists") + kQuestion +
                  warnLine(std::string(out) + "/n1_wg0.conf: others could read it; mode now 0640") +
                  success(out));
    EXPECT_EQ(fileMode(room_ / "etc/wg0.conf"), 0640u);
    expectWholeSet(dir);
    EXPECT_TRUE(fs::is_symlink(dir + "/n1_wg0.conf"));
    EXPECT_TRUE(fs::is_symlink(dir + "/n1_private.key"));
    EXPECT_NE(statOf(room_ / "etc/wg0.conf").st_ino, confInode);
    EXPECT_EQ(namesIn(room_ / "etc"),
              (std::vector<std::string>{"backup.key", "private.key", "wg0.conf"}));
    EXPECT_EQ(statOf(dir + "/n1_public.key").st_ino, pubInode);
    EXPECT_EQ(readFile(room_ / "etc/backup.key"), readFile(dir + "/n1_public.key"));
    EXPECT_EQ(fileMode(room_ / "etc/private.key"), 0600u);

    // Again, as a plain rewrite of what is there now.
    const std::string pubBefore = readFile(dir + "/n1_public.key");
    const ino_t privateDocument = statOf(room_ / "etc/wg0.conf").st_ino;
    r = run(generateInto(out, {"--force"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, success(out));
    expectWholeSet(dir);
    EXPECT_NE(readFile(dir + "/n1_public.key"), pubBefore);
    EXPECT_EQ(statOf(room_ / "etc/wg0.conf").st_ino, privateDocument);
    fs::remove_all(dir);
    fs::remove_all(room_ / "etc");
  }
}

}  // namespace
}  // namespace tunrig::test
