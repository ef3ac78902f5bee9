// Hostile input and hostile surroundings, through the real binary: huge and malformed files,
// bytes that are not text, trees that are wide, deep or hold things that block, broken or closed
// standard descriptors, a full file system, a failing random source and a mask that denies all.
// Nothing may crash, hang, write a console line into a file, or report a failure as success.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "build_config.h"
#include "run_binary.h"

// RunOptions are named by designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tunrig::test {
namespace {

const std::string kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const std::string kValidConf = "[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2/24\n";
const std::vector<std::string> kGenerateN1 = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};

std::string validReport(const std::string& path) {
  return headLines("Validating: " + path) + infoLine("valid private key") +
         infoLine("valid address 10.8.0.2/24") + infoLine("file is valid");
}

std::string generatedLines(const std::string& confPath = "wireguard_configs/n1_wg0.conf") {
  return infoLine("config written: " + confPath) + infoLine("set permissions: chmod 600 <file>");
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool isRoot() {
  return ::geteuid() == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string label(const std::vector<std::string>& args) {
  std::string text = "tunrig";
  for (const std::string& a : args) text += " " + a;
  return text;
}

const std::string kNul(1, '\0');

// The configuration file of a generated node is whole: its 20 lines, up to the last one.
bool wholeConfig(const std::string& conf) {
  return std::count(conf.begin(), conf.end(), '\n') == 20 &&
         conf.ends_with("\nPersistentKeepalive = 25\n");
}

// The three files of node n1 in `dir` belong together and hold nothing but their content.
void expectCompleteNode(const std::string& dir) {
  const std::string conf = readFile(dir + "/n1_wg0.conf");
  const std::string priv = readFile(dir + "/n1_private.key");
  const std::string pub = readFile(dir + "/n1_public.key");
  EXPECT_EQ(conf.rfind("# ================================================\n# Node: n1\n", 0), 0u);
  EXPECT_TRUE(wholeConfig(conf));
  EXPECT_EQ(conf.find('\033'), std::string::npos);
  ASSERT_EQ(priv.size(), 44u);
  ASSERT_EQ(pub.size(), 44u);
  EXPECT_EQ(priv.back(), '=');
  EXPECT_EQ(pub.back(), '=');
  EXPECT_NE(conf.find("\nPrivateKey = " + priv + "\n"), std::string::npos);
  EXPECT_NE(conf.find("\n# PublicKey: " + pub + "\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Large files. Release only: under the sanitizers they prove nothing more and cost much.

#ifdef TUNRIG_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Writes a file of `head`, `count` copies of `chunk` and `tail` with plain write(2) calls.
void writeLarge(const std::string& path, const std::string& head, const std::string& chunk,
                size_t count, const std::string& tail) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  auto put = [fd](const std::string& s) {
    for (size_t done = 0; done < s.size();) {
      ssize_t n = ::write(fd, s.data() + done, s.size() - done);
      ASSERT_GT(n, 0) << std::strerror(errno);
      done += static_cast<size_t>(n);
    }
  };
  put(head);
  for (size_t i = 0; i < count; ++i) put(chunk);
  put(tail);
  ASSERT_EQ(::close(fd), 0);
}

TEST(HostileFiles, TwoHundredMegabyteConfigIsCheckedToTheEnd) {
  if (kSanitized) GTEST_SKIP() << "release build only";
  TempDir dir;
  // 1 MiB of lines the checker must look at and pass over, 200 times.
  std::string chunk;
  while (chunk.size() < (1u << 20)) {
    chunk += "# a comment line of no consequence, padded out to sixty-four\n";
    chunk += "ListenPort = 51820\n";
  }
  chunk.resize(1u << 20);
  chunk.back() = '\n';
  writeLarge(dir / "big.conf", kValidConf, chunk, 200,
             "[Peer]\nPublicKey = not-a-key\nAllowedIPs = 10.8.0.0/24\n");
  RunResult r = runTunrig({"validate", dir / "big.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, headLines("Validating: " + dir / "big.conf") + infoLine("valid private key") +
                       infoLine("valid address 10.8.0.2/24") +
                       errorLine("invalid peer public key") +
                       infoLine("valid allowed IP 10.8.0.0/24"));
  EXPECT_EQ(r.err, "");
}

TEST(HostileFiles, FiftyMegabyteLine) {
  if (kSanitized) GTEST_SKIP() << "release build only";
  TempDir dir;
  writeLarge(dir / "long.conf", "[Interface]\nPrivateKey = ", std::string(1u << 20, 'A'), 50,
             "=\nAddress = 10.8.0.2/24\n");
  RunResult r = runTunrig({"validate", dir / "long.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, headLines("Validating: " + dir / "long.conf") +
                       errorLine("invalid private key") + infoLine("valid address 10.8.0.2/24") +
                       errorLine("missing PrivateKey in [Interface]"));
  EXPECT_EQ(r.err, "");
}

TEST(HostileFiles, FiftyMegabytePromptAnswer) {
  if (kSanitized) GTEST_SKIP() << "release build only";
  TempDir dir;
  RunResult r = runTunrig({"generate"},
                          {.stdinText = std::string(50u << 20, 'a') + "\n", .workDir = dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Enter hostname: " + errorLine("hostname too long (max 63 chars)"));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(dir / "wireguard_configs"));
}

// ---------------------------------------------------------------------------------------------
// Bytes that are not text: NUL and invalid UTF-8 in files, option values and prompt answers.

TEST(HostileBytes, NulAndInvalidUtf8InAConfigAreJustText) {
  TempDir dir;
  const std::string content = "[Interface]" + kNul + "\n" +  // not the header: no section
                              "[Interface]\n"
                              "PrivateKey = " +
                              kKey + kNul + "\n" +
                              "Address = 10.8.0.2/24\xff\n"
                              "Address = 10.8.0.3/24\xc2\xa0\n"  // a trailing no-break space
                              "[Peer]\n"
                              "AllowedIPs = 10.8.0.0/24,\xc3\x28," +
                              kNul + "\n";
  writeFile(dir / "bytes.conf", content);
  RunResult r = runTunrig({"validate", dir / "bytes.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            headLines("Validating: " + dir / "bytes.conf") + errorLine("invalid private key") +
                errorLine(R"(invalid address "10.8.0.2/24\xff")") +
                infoLine("valid address 10.8.0.3/24") + infoLine("valid allowed IP 10.8.0.0/24") +
                errorLine(R"(invalid allowed IP "\xc3(")") +
                errorLine(R"(invalid allowed IP "\x00")") +
                errorLine("missing PrivateKey in [Interface]"));
  EXPECT_EQ(r.err, "");
}

TEST(HostileBytes, RandomBytesAsAConfig) {
  TempDir dir;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937_64 random(seed);
    std::string bytes(256u << 10, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    writeFile(dir / "random.conf", bytes);
    RunResult r = runTunrig({"validate", dir / "random.conf"});
    EXPECT_EQ(r.status, 1) << seed;
    EXPECT_EQ(r.out, headLines("Validating: " + dir / "random.conf") +
                         errorLine("missing [Interface] section") +
                         errorLine("missing PrivateKey in [Interface]") +
                         warnLine("missing Address in [Interface]"))
        << seed;
    EXPECT_EQ(r.err, "") << seed;
  }
}

TEST(HostileBytes, InvalidUtf8InOptionValues) {
  TempDir dir;
  const std::string key = kKey;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"generate", "--hostname", "\xff", "--ip", "10.8.0.7"},
       2,
       errorLine("invalid hostname format")},
      {{"generate", "--hostname", "n1", "--ip", "10.8.0.7\xff"},
       2,
       errorLine("IP must be in 10.8.0.x range")},
      {{"generate", "--hostname", "n1", "--ip", "10.8.0.7", "--routing", "wg_only\xc0"},
       2,
       errorLine("routing must be wg_only or full_tunnel")},
      // The value of a flag is shown quoted, so the message stays one line of valid UTF-8.
      {{"generate", "--force=\xff\x01\n"},
       2,
       errorLine("invalid boolean value \"\\xff\\x01\\n\" for -force: parse error")},
      // So are names, commands and paths that are not valid UTF-8.
      {{"generate", "--h\xff=1"}, 2, errorLine(R"(flag provided but not defined: -"h\xff")")},
      {{"orvo-peer", "--name", "n\xff", "--pub", key, "--ip", "10.8.0.7"},
       2,
       errorLine("invalid hostname format")},
      {{"orvo-peer", "--name", "n1", "--pub", key.substr(1) + "\xff", "--ip", "10.8.0.7"},
       2,
       errorLine("invalid WireGuard key format")},
      {{"validate", "no\xff.conf"},
       1,
       errorLine(R"(stat "no\xff.conf": No such file or directory)")},
      {{"\xff\xfe"},
       2,
       errorLine(R"(unknown command: "\xff\xfe")") +
           "Available: generate, validate, audit, status, orvo-peer, orvo-sync, remove, disable, "
           "enable, expire, rotate, route, keys, version\n"},
  };
  for (const Case& c : cases) {
    RunResult r = runTunrig(c.args, {.workDir = dir.path()});
    EXPECT_EQ(r.status, c.status) << label(c.args);
    EXPECT_EQ(r.out, c.out) << label(c.args);
    EXPECT_EQ(r.err, "") << label(c.args);
  }
  // Nothing was created by the rejected runs.
  EXPECT_FALSE(exists(dir / "wireguard_configs"));

  // Any bytes but "/" make a directory or a file name; the path is shown quoted.
  RunResult r = runTunrig({"generate", "--hostname", "n1", "--ip", "10.8.0.7", "--out", "out\xff",
                           "--interface", "w\x01\xfe"},
                          {.workDir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, generatedLines(R"("out\xff/n1_w\x01\xfe.conf")"));
  EXPECT_EQ(readFile(dir / "out\xff/n1_w\x01\xfe.conf").size(), 569 + build::kOrvoHost.size());
  EXPECT_EQ(readFile(dir / "out\xff/n1_private.key").size(), 44u);
}

TEST(HostileBytes, NulAndInvalidUtf8InPromptAnswers) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"NUL inside the host name", "n" + kNul + "1\n10.8.0.7\n", 2,
       "Enter hostname: " + errorLine("invalid hostname format")},
      {"a stray continuation byte is not white space", "n1\xa0\n10.8.0.7\n", 2,
       "Enter hostname: " + errorLine("invalid hostname format")},
      {"invalid UTF-8 in the address", "n1\n10.8.0.7\xff\n", 2,
       "Enter hostname: Enter IP (10.8.0.x): " + errorLine("IP must be in 10.8.0.x range")},
      {"no-break spaces around the answers are trimmed", "\xc2\xa0n1\xc2\xa0\n\t10.8.0.7 \n", 0,
       "Enter hostname: Enter IP (10.8.0.x): " + generatedLines()},
      {"only NUL bytes, no line feed", std::string(16, '\0'), 2,
       "Enter hostname: " + errorLine("invalid hostname format")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult r = runTunrig({"generate"}, {.stdinText = c.input, .workDir = dir.path()});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(exists(dir / "wireguard_configs/n1_wg0.conf"), c.status == 0) << c.name;
  }
}

// The overwrite question answered with anything but a plain "y" line aborts, the file as it was.
TEST(HostileBytes, OverwriteAnswerThatIsNotYesAborts) {
  struct Case {
    std::string name;
    std::string input;
    bool closeStdin;
  };
  const Case cases[] = {
      {"an answer with a NUL byte", "y" + kNul + "\n", false},
      {"standard input closed", "", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path()}).status, 0) << c.name;
    const std::string before = readFile(dir / "wireguard_configs/n1_wg0.conf");
    RunResult r = runTunrig(
        kGenerateN1, {.stdinText = c.input, .workDir = dir.path(), .closeStdin = c.closeStdin});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, warnLine("wireguard_configs/n1_wg0.conf exists") +
                         "Overwrite? (y/N): " + errorLine("aborted"))
        << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(readFile(dir / "wireguard_configs/n1_wg0.conf"), before) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Trees: wide, deep, and holding entries that would block or never end.

TEST(HostileTrees, TenThousandFilesAndTwoHundredLevels) {
  TempDir dir;
  const std::string root = dir / "t";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  char name[32];
  for (int d = 0; d < 100; ++d) {
    std::snprintf(name, sizeof name, "/d%03d", d);
    const std::string sub = root + name;
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    for (int f = 0; f < 100; ++f) {
      std::snprintf(name, sizeof name, "/f%03d.conf", f);
      writeFile(sub + name, kValidConf);
    }
  }
  std::string deep = "t";
  for (int level = 0; level < 200; ++level) {
    deep += "/z";
    ASSERT_EQ(::mkdir((dir / deep).c_str(), 0755), 0) << level;
  }
  deep += "/bottom.conf";
  writeFile(dir / deep, kValidConf);

  RunResult r = runTunrig({"validate", "t"}, {.workDir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(countOf(r.out, "Validating: "), 10001u);
  EXPECT_EQ(countOf(r.out, "file is valid"), 10001u);
  EXPECT_EQ(r.out.rfind(validReport("t/d000/f000.conf") + validReport("t/d000/f001.conf"), 0), 0u);
  const std::string last = validReport(deep);
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

// 16,000 levels, deeper than one stack frame per level allows. The walk holds a descriptor per
// level, so the test lets it hold all the system allows; where that is fewer, the tree is made
// as deep as they reach (and one frame per level would not overflow there either).
TEST(HostileTrees, SixteenThousandLevels) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit raised = before;
  raised.rlim_cur = before.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &raised);
  ::getrlimit(RLIMIT_NOFILE, &raised);
  const size_t depth = std::min<size_t>(16000, raised.rlim_cur - 64);

  // In memory where the system offers it: removing 16,000 directories from a disk can take
  // seconds.
  TempDir scratch("/dev/shm");
  const std::string& base = scratch.path();
  ASSERT_EQ(::mkdir((base + "/t").c_str(), 0755), 0);
  // Made and removed through descriptors, one per level.
  std::vector<int> fds = {::open((base + "/t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::string deep = "t";
  while (fds.size() <= depth && fds.back() >= 0) {
    ::mkdirat(fds.back(), "d", 0755);
    fds.push_back(::openat(fds.back(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    deep += "/d";
  }
  ASSERT_GE(fds.back(), 0);
  int file = ::openat(fds.back(), "bottom.conf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, kValidConf.data(), kValidConf.size()),
            static_cast<ssize_t>(kValidConf.size()));
  ::close(file);

  RunResult r = runTunrig({"validate", "t"}, {.workDir = base});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, validReport(deep + "/bottom.conf"));
  EXPECT_EQ(r.err, "");

  ::unlinkat(fds.back(), "bottom.conf", 0);
  for (size_t i = fds.size() - 1; i > 0; --i) {
    ::close(fds[i]);
    ::unlinkat(fds[i - 1], "d", AT_REMOVEDIR);
  }
  ::close(fds[0]);
  ::rmdir((base + "/t").c_str());
  ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(HostileTrees, PathLongerThanTheSystemTakesWhole) {
  TempDir dir;
  // 200 levels of 30-character names: the bottom's path is over 6,000 bytes, past PATH_MAX, so
  // only a walk that opens each level relative to its parent can reach it. The tree is made and
  // removed the same way.
  const std::string level(30, 'x');
  ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
  std::vector<int> fds = {::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::string deep = "t";
  for (int i = 0; i < 200 && fds.back() >= 0; ++i) {
    ::mkdirat(fds.back(), level.c_str(), 0755);
    fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    deep += "/" + level;
  }
  ASSERT_GE(fds.back(), 0);
  int file = ::openat(fds.back(), "bottom.conf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, kValidConf.data(), kValidConf.size()),
            static_cast<ssize_t>(kValidConf.size()));
  ::close(file);
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));

  RunResult r = runTunrig({"validate", "t"}, {.workDir = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, validReport(deep + "/bottom.conf"));
  EXPECT_EQ(r.err, "");

  ::unlinkat(fds.back(), "bottom.conf", 0);
  for (size_t i = fds.size() - 1; i > 0; --i) {
    ::close(fds[i]);
    ::unlinkat(fds[i - 1], level.c_str(), AT_REMOVEDIR);
  }
  ::close(fds[0]);
}

TEST(HostileTrees, FifoAndDevicesNeverBlockTheWalk) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "t/pipe.conf").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "t/zero.conf").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "t/null.conf").c_str()), 0);
  writeFile(dir / "t/ok.conf", kValidConf);

  RunResult r = runTunrig({"validate", "t"}, {.workDir = dir.path(), .timeoutSeconds = 10});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("t/null.conf: read t/null.conf: not a regular file") +
                       validReport("t/ok.conf") +
                       errorLine("t/pipe.conf: read t/pipe.conf: not a regular file") +
                       errorLine("t/zero.conf: read t/zero.conf: not a regular file"));
  EXPECT_EQ(r.err, "");

  // Named directly, none of them is a file or a directory.
  for (const char* target : {"t/pipe.conf", "t/zero.conf", "/dev/zero"}) {
    RunResult one = runTunrig({"validate", target}, {.workDir = dir.path(), .timeoutSeconds = 10});
    EXPECT_FALSE(one.timedOut) << target;
    EXPECT_EQ(one.status, 2) << target;
    EXPECT_EQ(one.out, errorLine("target must be file or directory")) << target;
  }
}

// An output directory of 60,000 path elements under a regular file: every prefix up to that
// file is looked at, without one stack frame per element.
TEST(HostileTrees, OutputDirectoryOfSixtyThousandElements) {
  TempDir dir;
  writeFile(dir / "f", "");
  std::string out = "f";
  for (int i = 0; i < 60000; ++i) out += "/a";
  RunResult r = runTunrig({"generate", "--hostname", "n1", "--ip", "10.8.0.7", "--out", out},
                          {.workDir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("mkdir f: Not a directory"));
  EXPECT_EQ(r.err, "");
}

// A named pipe with no reader, a socket or a device (here through a link) where generate writes
// is refused before it is opened: nothing waits for a reader, nothing is written to the device,
// and every kind gets the same words. What this run made for the set is gone again.
TEST(HostileTrees, PipeSocketOrDeviceWhereGenerateWritesIsRefused) {
  struct Kind {
    const char* name;
    void (*make)(const std::string& path);
  };
  const Kind kinds[] = {
      {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"socket",
       [](const std::string& path) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, path.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
      {"link to a device",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); }},
  };
  struct Place {
    const char* file;
    std::vector<std::string> extra;
    std::string stdinText;
    std::string asked;  // what comes before the refusal
  };
  const std::string conf = "wireguard_configs/n1_wg0.conf";
  const Place places[] = {
      {"n1_wg0.conf", {"--force"}, "", ""},
      {"n1_wg0.conf", {}, "y\n", warnLine(conf + " exists") + "Overwrite? (y/N): "},
      {"n1_private.key", {}, "", ""},
      {"n1_public.key", {}, "", ""},
  };
  for (const Kind& k : kinds) {
    for (const Place& p : places) {
      SCOPED_TRACE(std::string(k.name) + " at " + p.file);
      TempDir dir;
      ASSERT_EQ(::mkdir((dir / "wireguard_configs").c_str(), 0755), 0);
      k.make(dir / ("wireguard_configs/" + std::string(p.file)));
      std::vector<std::string> args = kGenerateN1;
      args.insert(args.end(), p.extra.begin(), p.extra.end());
      RunResult r =
          runTunrig(args, {.stdinText = p.stdinText, .workDir = dir.path(), .timeoutSeconds = 10});
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, p.asked + errorLine("refusing to write wireguard_configs/" +
                                           std::string(p.file) + ": not a regular file"));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "wireguard_configs"),
                              std::filesystem::directory_iterator()),
                1);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Standard descriptors: output that cannot be written, descriptors closed at start.

TEST(HostileOutput, FullDeviceMakesEverySuccessAFailure) {
  TempDir dir;
  writeFile(dir / "ok.conf", kValidConf);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 1},
      {{"version"}, 1},
      {{"keys"}, 1},
      {{"orvo-peer", "--name", "n1", "--pub", kKey, "--ip", "10.8.0.7"}, 1},
      {{"validate", "ok.conf"}, 1},
      {kGenerateN1, 1},
      // A rejected command line stays a rejection.
      {{"nope"}, 2},
      {{"keys", "-h"}, 2},
  };
  for (const Case& c : cases) {
    RunResult r = runTunrig(c.args, {.workDir = dir.path(), .stdoutPath = "/dev/full"});
    EXPECT_EQ(r.status, c.status) << label(c.args);
    EXPECT_EQ(r.err, "") << label(c.args);
  }
  // The files were written all the same; only the report of it was lost.
  expectCompleteNode(dir / "wireguard_configs");
}

// tunrig keeps the default action for SIGPIPE, as Unix filters do: a reader that went away ends
// it at its first write, by the signal.
TEST(HostileOutput, ClosedPipeEndsTheRunBySigpipe) {
  TempDir dir;
  writeFile(dir / "ok.conf", kValidConf);
  const std::vector<std::string> launcher = {HOSTILE_LAUNCH, "broken-stdout"};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, std::vector<std::string>{"keys"},
        std::vector<std::string>{"validate", "ok.conf"}, kGenerateN1}) {
    RunResult r = runTunrig(args, {.workDir = dir.path(), .launcher = launcher});
    EXPECT_EQ(r.status, 128 + SIGPIPE) << label(args);
    EXPECT_EQ(r.err, "") << label(args);
  }
  // generate prints only after its files are written, so they are whole.
  expectCompleteNode(dir / "wireguard_configs");
}

// Standard descriptors left non-blocking by whoever started us: output waits for room instead of
// being dropped, and a prompt waits for its answer instead of taking an empty one.
TEST(HostileOutput, NonBlockingStdoutLosesNothing) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
  std::string expected;
  for (int i = 100; i < 600; ++i) {
    const std::string name = "t/f" + std::to_string(i) + ".conf";
    writeFile(dir / name, kValidConf);
    expected += validReport(name);
  }
  RunResult r = runTunrig({"validate", "t"}, {.workDir = dir.path(),
                                              .launcher = {HOSTILE_LAUNCH, "nonblocking-stdout"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);
  EXPECT_EQ(r.err, "");
}

TEST(HostileOutput, NonBlockingStdinWaitsForTheAnswers) {
  TempDir dir;
  RunResult r = runTunrig(
      {"generate"},
      {.workDir = dir.path(), .launcher = {HOSTILE_LAUNCH, "late-stdin", "n1\n10.8.0.7\n"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Enter hostname: Enter IP (10.8.0.x): " + generatedLines());
  EXPECT_EQ(r.err, "");
  expectCompleteNode(dir / "wireguard_configs");
}

TEST(HostileOutput, ClosedStdinGivesAnEmptyHostname) {
  TempDir dir;
  RunResult r = runTunrig({"generate"}, {.workDir = dir.path(), .closeStdin = true});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Enter hostname: " + errorLine("hostname cannot be empty"));
  EXPECT_EQ(r.err, "");
}

// A closed descriptor 1 is parked on /dev/null at start: the files opened later never get it,
// so no console line lands in them, and writing the (discarded) lines succeeds.
TEST(HostileOutput, ClosedStdoutNeverLandsInAFile) {
  TempDir dir;
  RunResult r = runTunrig(kGenerateN1, {.workDir = dir.path(), .closeStdout = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectCompleteNode(dir / "wireguard_configs");

  // Again over the existing files, with standard input closed too and the question forced away.
  std::vector<std::string> force = kGenerateN1;
  force.push_back("--force");
  r = runTunrig(force, {.workDir = dir.path(), .closeStdin = true, .closeStdout = true});
  EXPECT_EQ(r.status, 0);
  expectCompleteNode(dir / "wireguard_configs");

  // The walk holds directories open while it prints.
  ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "t/sub").c_str(), 0755), 0);
  writeFile(dir / "t/sub/a.conf", kValidConf);
  r = runTunrig({"validate", "t"}, {.workDir = dir.path(), .closeStdout = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir / "t/sub/a.conf"), kValidConf);
}

// All three standard descriptors closed: the first files opened would get 0, 1 and 2.
TEST(HostileOutput, AllStandardDescriptorsClosed) {
  TempDir dir;
  RunResult r =
      runTunrig(kGenerateN1, {.workDir = dir.path(), .launcher = {HOSTILE_LAUNCH, "closed-stdio"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  expectCompleteNode(dir / "wireguard_configs");
}

// ---------------------------------------------------------------------------------------------
// A file system that fills up while generate writes.

// A tmpfs of its own, in a private mount namespace of this test process (and so of the runs it
// starts), with exactly `freePages` pages left.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& mountPoint, long freePages) : path_(mountPoint) {
    if (::mkdir(path_.c_str(), 0755) != 0) return;
    if (::unshare(CLONE_NEWNS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) return;
    mounted_ = true;
    // Fill it to the last page, then give back exactly the pages asked for.
    const std::string filler = path_ + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string page(4096, 'f');
    off_t size = 0;
    for (;;) {
      ssize_t n = ::write(fd, page.data(), page.size());
      if (n <= 0) break;
      size += n;
    }
    size -= size % 4096;
    ready_ = fd >= 0 && ::ftruncate(fd, size - freePages * 4096) == 0;
    ::close(fd);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool ready() const { return ready_; }

 private:
  std::string path_;
  bool mounted_ = false;
  bool ready_ = false;
};

// Room for the whole set is reserved before the first byte is written, so running out of it
// leaves nothing behind.
TEST(HostileFileSystem, FullFileSystemIsAFailureNeverAHalfWrittenSuccess) {
  if (!isRoot()) GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    long freePages;  // each file takes one page
    int status;
    std::string out;
    std::vector<std::string> whole;  // files written completely
  };
  const Case cases[] = {
      {0, 1, errorLine("write fs/out/n1_wg0.conf: No space left on device"), {}},
      {1, 1, errorLine("write fs/out/n1_private.key: No space left on device"), {}},
      {2, 1, errorLine("write fs/out/n1_public.key: No space left on device"), {}},
      {3,
       0,
       generatedLines("fs/out/n1_wg0.conf"),
       {"n1_wg0.conf", "n1_private.key", "n1_public.key"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    SmallFileSystem fs(dir / "fs", c.freePages);
    if (!fs.ready()) GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
    std::vector<std::string> args = kGenerateN1;
    args.insert(args.end(), {"--out", "fs/out"});
    RunResult r = runTunrig(args, {.workDir = dir.path()});
    EXPECT_EQ(r.status, c.status) << c.freePages;
    EXPECT_EQ(r.out, c.out) << c.freePages;
    EXPECT_EQ(r.err, "") << c.freePages;
    for (const char* file : {"n1_wg0.conf", "n1_private.key", "n1_public.key"}) {
      const std::string path = dir / "fs/out/" + file;
      bool whole = std::find(c.whole.begin(), c.whole.end(), file) != c.whole.end();
      if (!whole) {
        // Never there with part of its content, nor empty.
        EXPECT_FALSE(exists(path)) << c.freePages << " " << file;
      } else if (std::string(file).ends_with(".key")) {
        EXPECT_EQ(readFile(path).size(), 44u) << c.freePages << " " << file;
      } else {
        EXPECT_TRUE(wholeConfig(readFile(path))) << c.freePages << " " << file;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A random source that fails, and a file-creation mask that denies everything.

TEST(HostileSystem, FailingRandomSource) {
  TempDir dir;
  const std::vector<std::string> launcher = {HOSTILE_LAUNCH, "no-getrandom"};
  RunResult r = runTunrig({"keys"}, {.launcher = launcher});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("getrandom: Input/output error"));
  EXPECT_EQ(r.err, "");

  r = runTunrig(kGenerateN1, {.workDir = dir.path(), .launcher = launcher});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("failed to generate keys: getrandom: Input/output error"));
  EXPECT_EQ(r.err, "");
  // The output directory was made before the keys; nothing is in it.
  EXPECT_TRUE(exists(dir / "wireguard_configs"));
  EXPECT_FALSE(exists(dir / "wireguard_configs/n1_wg0.conf"));
  EXPECT_FALSE(exists(dir / "wireguard_configs/n1_private.key"));
}

// Patterns that cannot be compiled (PCRE2's compiler replaced by one that always fails, which
// takes a dynamically linked binary). A command that judges values stops before judging any,
// with one line and status 1, and leaves nothing behind; version and keys never compile one.
TEST(HostileSystem, PatternsThatCannotBeCompiled) {
#ifdef TUNRIG_STATIC_BINARY
  GTEST_SKIP() << "a static binary takes no preloaded library";
#endif
  const std::vector<std::string> launcher = {HOSTILE_LAUNCH, "preload", PCRE2_COMPILE_FAILS};
  auto compileError = [](const std::string& pattern) {
    return errorLine("compile pattern " + pattern + ": failed to allocate heap memory at offset 0");
  };
  const std::string host = "^[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9]$|^[a-zA-Z0-9]$";
  const std::string key = "^[A-Za-z0-9+/]{43}=$";
  TempDir dir;
  writeFile(dir / "wg0.conf", kValidConf);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // empty: only the status and stderr are checked
  };
  const Case cases[] = {
      {kGenerateN1, 1, compileError(host)},
      {{"orvo-peer", "--name", "n1", "--pub", kKey, "--ip", "10.8.0.7"}, 1, compileError(host)},
      {{"validate", "wg0.conf"}, 1, compileError(key)},
      {{"version"}, 0, "tunrig 1.0.0\n"},
      {{"keys"}, 0, ""},
  };
  for (const Case& c : cases) {
    RunResult r = runTunrig(c.args, {.workDir = dir.path(), .launcher = launcher});
    EXPECT_EQ(r.status, c.status) << label(c.args);
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << label(c.args);
    }
    EXPECT_EQ(r.err, "") << label(c.args);
  }
  EXPECT_FALSE(exists(dir / "wireguard_configs")) << "generate stopped before making anything";
}

TEST(HostileSystem, UmaskThatDeniesEverything) {
  if (!isRoot()) GTEST_SKIP() << "the unprivileged run needs root to switch users";
  // As root, modes do not stop the writes: everything is made, with no permission bits at all.
  TempDir dir;
  RunResult r = runTunrig(kGenerateN1, {.workDir = dir.path(), .umask = 0777});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, generatedLines());
  EXPECT_EQ(fileMode(dir / "wireguard_configs"), 0u);
  for (const char* file : {"n1_wg0.conf", "n1_private.key", "n1_public.key"}) {
    EXPECT_EQ(fileMode(dir / "wireguard_configs/" + file), 0u) << file;
  }
  expectCompleteNode(dir / "wireguard_configs");

  // Anyone else cannot enter the directory it just made: the first write fails, nothing else.
  TempDir open;
  ASSERT_EQ(::chmod(open.path().c_str(), 0777), 0);
  r = runTunrig(kGenerateN1, {.workDir = open.path(), .umask = 0777, .uid = kNobody});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, errorLine("open wireguard_configs/n1_wg0.conf: Permission denied"));
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(::chmod((open / "wireguard_configs").c_str(), 0755), 0);
  EXPECT_FALSE(exists(open / "wireguard_configs/n1_wg0.conf"));
  EXPECT_FALSE(exists(open / "wireguard_configs/n1_private.key"));
}

}  // namespace
}  // namespace tunrig::test
