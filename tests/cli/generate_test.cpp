// The generate command through the real binary: output bytes, exit status, files and modes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "net/nodeconf.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

// Host and address are both given, so a run with these words has nothing to ask unless the
// configuration file already exists.
const std::vector<std::string> kTypical = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};
const std::string kConf = "wireguard_configs/n1_wg0.conf";
const std::string kPermissions = infoLine("set permissions: chmod 600 <file>");
// The prompts end in a blank without a line feed, so in the expected output the next prompt or
// message follows on the same line.
const std::string kAskHost = "Enter hostname: ";
const std::string kAskIp = "Enter IP (10.8.0.x): ";
const std::string kAskOverwrite = "Overwrite? (y/N): ";

std::string success(const std::string& confPath = kConf) {
  return infoLine("config written: " + confPath) + kPermissions;
}

std::string question(const std::string& confPath = kConf) {
  return warnLine(confPath + " exists") + kAskOverwrite;
}

// Both vectors are taken by value, so kTypical itself stays unchanged and can be extended again by
// the next case.
std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Runs in `dir`; standard error must stay empty whatever happens.
RunResult runIn(const TempDir& dir, const std::vector<std::string>& args,
                const std::string& stdinText = "", RunOptions options = {}) {
  // These two assignments replace whatever the caller set in them, so `options` is useful only for
  // the other fields, such as umask and uid.
  options.workDir = dir.path();
  options.stdinText = stdinText;
  RunResult r = runTunrig(args, options);
  // EXPECT is used because gtest's fatal ASSERT macros need a function that returns void, and this
  // one returns the result.
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.timedOut);
  return r;
}

// lstat does not follow links, so a dangling link counts as existing here. The program's own
// overwrite check goes by the link's target instead.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool isEmptyDir(const std::string& path) {
  return fs::is_empty(path);
}

// The three files of one node as they stand.
struct NodeFiles {
  std::string conf, priv, pub;
  // Lets a test compare all three texts at once, as the declined runs do to show that no file
  // changed.
  bool operator==(const NodeFiles&) const = default;
};

// Only the configuration name carries the interface. Reading n1 with wg0 and then with wg1 gives
// two documents but the same two key files.
NodeFiles readNode(const std::string& dir, const std::string& host = "n1",
                   const std::string& iface = "wg0") {
  return {readFile(dir + "/" + host + "_" + iface + ".conf"),
          readFile(dir + "/" + host + "_private.key"), readFile(dir + "/" + host + "_public.key")};
}

// 43 characters of the base64 alphabet and "=".
bool isKeyText(const std::string& s) {
  auto base64 = [](char c) {
    // The cast is needed because isalnum is undefined for a negative value, which a plain char can
    // hold when a file has bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
  };
  // A 32-byte key takes 44 base64 characters, the last one padding. The size is tested first, so
  // back() and end() - 1 are not evaluated on an empty text.
  return s.size() == 44 && s.back() == '=' && std::all_of(s.begin(), s.end() - 1, base64);
}

// The node's files are one consistent set: two key texts and the document built from them.
void expectConsistent(const NodeFiles& f, const std::string& host, const std::string& ip,
                      const std::string& routing = "wg_only") {
  EXPECT_TRUE(isKeyText(f.priv)) << f.priv;
  EXPECT_TRUE(isKeyText(f.pub)) << f.pub;
  // The document is rebuilt from the key files' own text, so a key file left over from another run
  // makes the comparison fail. Both parsed values are dereferenced unchecked: callers must pass a
  // valid address and routing word.
  EXPECT_EQ(buildNodeConfig(host, *parseAddress(ip), *routingOfWord(routing), f.priv, f.pub).view(),
            f.conf);
}

// A command that cannot be started gives an empty string, and the exit status is dropped, so
// callers notice a failure only by the text that is missing.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool haveWg() {
  return ::access("/usr/bin/wg", X_OK) == 0;
}

// The input offers another host and address. If generate asked for anything, the prompts would
// appear in the output and fail the exact comparison.
TEST(Generate, TypicalRunWritesTheThreeFiles) {
  TempDir dir;
  RunOptions options;
  // Fixed here so that the directory mode checked below does not depend on the umask of whoever
  // runs the tests.
  options.umask = 022;
  RunResult r = runIn(dir, kTypical, "n2\n10.8.0.9\n", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, success());
  std::string out = dir / "wireguard_configs";
  EXPECT_EQ(fileMode(out), 0755u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
  // A directory iterator returns entries in no set order, so the names are sorted before they are
  // compared with a list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"n1_private.key", "n1_public.key", "n1_wg0.conf"}));
  for (const std::string& name : names) EXPECT_EQ(fileMode(out + "/" + name), 0600u) << name;

  NodeFiles f = readNode(out);
  // Exactly 44 bytes means the key files hold the key text with no line feed after it.
  EXPECT_EQ(f.priv.size(), 44u);
  EXPECT_EQ(f.pub.size(), 44u);
  // The host name compiled into the build is part of the document, so its length is added instead
  // of being fixed in the number. The rest of the count holds for this node name and address.
  EXPECT_EQ(f.conf.size(), 569 + build::kOrvoHost.size());
  expectConsistent(f, "n1", "10.8.0.7");
  if (haveWg()) {
    // An independent check of the pair: wg derives the public key from the private key file. It
    // prints a line feed that the public key file does not have.
    EXPECT_EQ(commandOutput("/usr/bin/wg pubkey < " + out + "/n1_private.key"), f.pub + "\n");
  }
}

TEST(Generate, FullTunnelWritesTheFullTunnelDocument) {
  TempDir dir;
  RunResult r = runIn(dir, with(kTypical, {"--routing", "full_tunnel"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, success());
  NodeFiles f = readNode(dir / "wireguard_configs");
  // With the same node name and address, the full_tunnel document is 27 bytes longer than the
  // wg_only one.
  EXPECT_EQ(f.conf.size(), 569 + 27 + build::kOrvoHost.size());
  expectConsistent(f, "n1", "10.8.0.7", "full_tunnel");
}

// wg-quick strip drops what only wg-quick understands (Address, DNS); what is left is what the
// kernel interface is configured with.
TEST(Generate, StripsToAPlainWireGuardConfig) {
  if (::access("/usr/bin/wg-quick", X_OK) != 0 || ::geteuid() != 0) {
    GTEST_SKIP() << "wg-quick strip needs wg-quick and root";
  }
  for (const char* routing : {"wg_only", "full_tunnel"}) {
    TempDir dir;
    ASSERT_EQ(runIn(dir, with(kTypical, {"--routing", routing})).status, 0);
    NodeFiles f = readNode(dir / "wireguard_configs");
    // The / binds tighter than +, so the path is joined first and then appended to the command.
    // Standard error is dropped; if the command fails, the searches below find nothing and print
    // the text they got.
    std::string stripped = commandOutput("/usr/bin/wg-quick strip " + dir / kConf + " 2>/dev/null");
    EXPECT_NE(stripped.find("[Interface]\nPrivateKey = " + f.priv + "\n"), std::string::npos)
        << stripped;
    EXPECT_NE(stripped.find("[Peer]\nPublicKey = " + std::string(build::kOrvoPublicKey) + "\n"),
              std::string::npos)
        << stripped;
    EXPECT_NE(stripped.find("\nPersistentKeepalive = 25\n"), std::string::npos) << stripped;
    EXPECT_EQ(stripped.find("Address ="), std::string::npos) << stripped;
    EXPECT_EQ(stripped.find("DNS ="), std::string::npos) << stripped;
  }
}

// Anything but a whole y or yes declines, including an empty line and the end of input. Blanks
// inside the answer are not removed, so "y es" does not count. The status is 1, unlike the 2 of a
// rejected value.
TEST(Generate, SecondRunDeclinedLeavesEverythingAsItWas) {
  TempDir dir;
  ASSERT_EQ(runIn(dir, kTypical).status, 0);
  const NodeFiles before = readNode(dir / "wireguard_configs");
  for (const char* answer : {"n\n", "no\n", "\n", "", "N", " NO \n", "yess\n", "y es\n", "ja\n"}) {
    RunResult r = runIn(dir, kTypical, answer);
    EXPECT_EQ(r.status, 1) << answer;
    EXPECT_EQ(r.out, question() + errorLine("aborted")) << answer;
    EXPECT_EQ(readNode(dir / "wireguard_configs"), before) << answer;
  }
}

TEST(Generate, SecondRunAcceptedWritesANewKeyPair) {
  TempDir dir;
  ASSERT_EQ(runIn(dir, kTypical).status, 0);
  // Case and surrounding white space do not matter, the carriage return included, and neither does
  // a missing line feed. Only the first line is the answer, so "left over" has no effect.
  for (const char* answer : {"y\n", "  Yes \n", "YES", "\tyes\r\n", "Y\nleft over\n"}) {
    // Read again in each round, because each accepted answer replaces the keys that the next round
    // has to compare against.
    const NodeFiles before = readNode(dir / "wireguard_configs");
    RunResult r = runIn(dir, kTypical, answer);
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, question() + success()) << answer;
    NodeFiles after = readNode(dir / "wireguard_configs");
    EXPECT_NE(after.priv, before.priv) << answer;
    EXPECT_NE(after.pub, before.pub) << answer;
    expectConsistent(after, "n1", "10.8.0.7");
  }
}

TEST(Generate, ForceAndYesReplaceWithoutAsking) {
  TempDir dir;
  ASSERT_EQ(runIn(dir, kTypical).status, 0);
  for (const char* flag : {"--force", "--yes", "-force", "--yes=true"}) {
    const NodeFiles before = readNode(dir / "wireguard_configs");
    // The input would decline the overwrite. Success without the question in the output shows that
    // the flag kept it from being asked or read.
    RunResult r = runIn(dir, with(kTypical, {flag}), "n\n");
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, success()) << flag;
    NodeFiles after = readNode(dir / "wireguard_configs");
    EXPECT_NE(after.priv, before.priv) << flag;
    expectConsistent(after, "n1", "10.8.0.7");
  }
}

TEST(Generate, PromptsTakeTheAnswersInTurn) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdinText;
    bool existing;  // n1_wg0.conf is there before the run
    std::string out;
    std::string host, ip;
  };
  const std::string both = kAskHost + kAskIp;
  // The answers arrive as one input, so reading the first must not swallow the later ones.
  // Trimming covers Unicode blanks as well: U+00A0 before the address and U+2003 after it are
  // dropped.
  const Case cases[] = {
      {"both asked", {"generate"}, "n1\n10.8.0.7\n", false, both + success(), "n1", "10.8.0.7"},
      {"no final line feed",
       {"generate"},
       "n1\n10.8.0.7",
       false,
       both + success(),
       "n1",
       "10.8.0.7"},
      {"answers trimmed",
       {"generate"},
       " \tn1  \r\n\u00a010.8.0.7\u2003\n",
       false,
       both + success(),
       "n1",
       "10.8.0.7"},
      {"empty values ask",
       {"generate", "--hostname=", "--ip", ""},
       "n1\n10.8.0.7\n",
       false,
       both + success(),
       "n1",
       "10.8.0.7"},
      {"only the address asked",
       {"generate", "--hostname", "n1"},
       "10.8.0.7\n",
       false,
       kAskIp + success(),
       "n1",
       "10.8.0.7"},
      {"only the host asked",
       {"generate", "--ip", "10.8.0.7"},
       "n1\n",
       false,
       kAskHost + success(),
       "n1",
       "10.8.0.7"},
      {"first plain word ends the options",
       {"generate", "n3", "--ip", "10.8.0.9"},
       "n1\n10.8.0.7\n",
       false,
       both + success(),
       "n1",
       "10.8.0.7"},
      {"answers ahead of time",
       {"generate"},
       "n1\n10.8.0.7\ny\n",
       true,
       both + question() + success(),
       "n1",
       "10.8.0.7"},
      {"yes still asks for host and address",
       {"generate", "--yes"},
       "n1\n10.8.0.7\n",
       true,
       both + success(),
       "n1",
       "10.8.0.7"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.existing) {
      ASSERT_EQ(runIn(dir, kTypical).status, 0);
    }
    RunResult r = runIn(dir, c.args, c.stdinText);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    expectConsistent(readNode(dir / "wireguard_configs", c.host), c.host, c.ip);
  }
}

TEST(Generate, RejectedValuesCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    std::string out;
  };
  const std::string badRouting = errorLine("routing must be wg_only or full_tunnel");
  const std::string badIface = errorLine("invalid interface name");
  const Case cases[] = {
      {{"generate"}, "", kAskHost + errorLine("hostname cannot be empty")},
      {{"generate"}, "  \n10.8.0.7\n", kAskHost + errorLine("hostname cannot be empty")},
      {{"generate", "--hostname", "n1"}, "", kAskIp + errorLine("IP must be in 10.8.0.x range")},
      {{"generate", "--hostname", " n1", "--ip", "10.8.0.7"},
       "",
       errorLine("invalid hostname format")},
      {{"generate", "--ip", "10.8.0.7"}, "n_1\n", kAskHost + errorLine("invalid hostname format")},
      {{"generate", "--hostname", std::string(64, 'a')},
       "",
       errorLine("hostname too long (max 63 chars)")},
      {{"generate", "--hostname", "n1", "--ip", "10.8.0.7 "},
       "",
       errorLine("IP must be in 10.8.0.x range")},
      {{"generate", "--hostname", "n1", "--ip", "10.8.1.7"},
       "",
       errorLine("IP must be in 10.8.0.x range")},
      // The routing mode and the interface name are looked at only once host and address stand.
      {{"generate", "--routing", "WG_ONLY", "--interface", "a/b", "--ip", "10.8.0.7"},
       "\n",
       kAskHost + errorLine("hostname cannot be empty")},
      {{"generate", "--hostname", "n1", "--routing", "full", "--interface", "../x"},
       "bad\n",
       kAskIp + errorLine("IP must be in 10.8.0.x range")},
      {with(kTypical, {"--routing", "WG_ONLY"}), "", badRouting},
      {with(kTypical, {"--routing", "full"}), "", badRouting},
      {with(kTypical, {"--routing", ""}), "", badRouting},
      {{"generate", "--routing", "WG_ONLY"}, "n1\n10.8.0.7\n", kAskHost + kAskIp + badRouting},
      {with(kTypical, {"--interface", "a/b"}), "", badIface},
      {with(kTypical, {"--interface", "../x"}), "", badIface},
      {with(kTypical, {"--interface", "/"}), "", badIface},
      // The interface name is checked before the routing mode.
      {with(kTypical, {"--interface", "a/b", "--routing", "full"}), "", badIface},
      {{"generate", "-h"}, "", errorLine("flag: help requested")},
      {{"generate", "--help"}, "", errorLine("flag: help requested")},
      {{"generate", "--force=maybe"},
       "n1\n10.8.0.7\n",
       errorLine("invalid boolean value \"maybe\" for -force: parse error")},
      {{"generate", "--bogus"}, "", errorLine("flag provided but not defined: -bogus")},
      {{"generate", "--hostname"}, "", errorLine("flag needs an argument: -hostname")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult r = runIn(dir, c.args, c.stdinText);
    // The cases have no names, so the argument list itself identifies the one that failed.
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_EQ(r.out, c.out) << label;
    // Not even the output directory may be there: every value has to be accepted before anything
    // is made on disk.
    EXPECT_TRUE(isEmptyDir(dir.path())) << label;
  }
}

TEST(Generate, InterfaceNameFormsOnlyTheConfigName) {
  TempDir dir;
  // An empty interface name stands for the default wg0; it is not refused as an invalid name.
  RunResult r = runIn(dir, with(kTypical, {"--interface="}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, success());
  const NodeFiles wg0 = readNode(dir / "wireguard_configs");
  expectConsistent(wg0, "n1", "10.8.0.7");

  // A new interface name means a new configuration file, so nothing is asked, but the key
  // files are shared and silently replaced. The new file needs an address of its own: the
  // other interface's file holds 10.8.0.7.
  const std::vector<std::string> wg1Args = {"generate", "--hostname",  "n1", "--ip",
                                            "10.8.0.8", "--interface", "wg1"};
  // The input would decline an overwrite, so status 0 and the bare success text show that no
  // question was asked.
  r = runIn(dir, wg1Args, "n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, success("wireguard_configs/n1_wg1.conf"));
  NodeFiles wg1 = readNode(dir / "wireguard_configs", "n1", "wg1");
  expectConsistent(wg1, "n1", "10.8.0.8");
  EXPECT_NE(wg1.priv, wg0.priv);
  // The wg0 document is left alone, so it still holds the first key pair while the shared key
  // files now hold the second.
  EXPECT_EQ(readFile(dir / kConf), wg0.conf);
}

TEST(Generate, OutputDirectoryThatCannotBeMade) {
  struct Case {
    std::string out;
    std::string message;
  };
  // The message names the path component that stands in the way, so cfg/sub/deeper/ also reports
  // cfg. An empty --out is taken as given and fails, where an empty --interface falls back to its
  // default.
  const Case cases[] = {
      {"cfg", "mkdir cfg: Not a directory"},
      {"cfg/sub", "mkdir cfg: Not a directory"},
      {"cfg/sub/deeper/", "mkdir cfg: Not a directory"},
      {"", "mkdir : No such file or directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "cfg", "plain file\n");
    // The value is joined to the flag with =, so the empty case is passed in the same form as the
    // others.
    RunResult r = runIn(dir, with(kTypical, {"--out=" + c.out}));
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, errorLine(c.message)) << c.out;
    EXPECT_EQ(readFile(dir / "cfg"), "plain file\n") << c.out;
    // One entry, the plain file cfg, means that no part of the output path was created before the
    // failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << c.out;
  }
}

TEST(Generate, PathsAreCleanedInMessagesAndFiles) {
  struct Case {
    std::string out;
    std::string confPath;  // as shown, relative to the working directory
  };
  // The path is cleaned as text: doubled slashes, "./" and a trailing slash go, and a/../b becomes
  // b without a having to exist beforehand. For "." the directory part disappears from the shown
  // name.
  const Case cases[] = {
      {"wireguard_configs", "wireguard_configs/n1_wg0.conf"},
      {"./cfg/", "cfg/n1_wg0.conf"},
      {".", "n1_wg0.conf"},
      {"cfg//nodes/", "cfg/nodes/n1_wg0.conf"},
      {"a/../b", "b/n1_wg0.conf"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult r = runIn(dir, with(kTypical, {"--out", c.out}));
    EXPECT_EQ(r.status, 0) << c.out;
    EXPECT_EQ(r.out, success(c.confPath)) << c.out;
    // The folder is taken from the cleaned path, so the files are looked for where the message
    // says they are and not under the spelling that was passed in.
    std::string folder = fs::path(dir / c.confPath).parent_path();
    expectConsistent(readNode(folder), "n1", "10.8.0.7");
    // Asked again under the same cleaned name.
    r = runIn(dir, with(kTypical, {"--out", c.out}), "n\n");
    EXPECT_EQ(r.out, question(c.confPath) + errorLine("aborted")) << c.out;
  }
}

TEST(Generate, AbsoluteOutputDirectory) {
  TempDir dir, elsewhere;
  // Cleaning applies to absolute paths too: the doubled slash and the "/./" disappear, and the
  // message shows the full path.
  std::string out = elsewhere.path() + "//x/./";
  RunResult r = runIn(dir, with(kTypical, {"--out", out}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, success(elsewhere.path() + "/x/n1_wg0.conf"));
  expectConsistent(readNode(elsewhere / "x"), "n1", "10.8.0.7");
}

TEST(Generate, DirectoryInPlaceOfTheConfigFile) {
  TempDir dir;
  // Creates a directory at the configuration file's own path. It counts as existing, so the
  // question comes first, and only after the yes does opening it fail.
  fs::create_directories(dir / kConf);
  RunResult r = runIn(dir, kTypical, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, question() + errorLine("open " + kConf + ": Is a directory"));
  // A failure on the configuration file must not leave key files behind that belong to no
  // document.
  EXPECT_FALSE(exists(dir / "wireguard_configs/n1_private.key"));
  EXPECT_FALSE(exists(dir / "wireguard_configs/n1_public.key"));
}

TEST(Generate, LinkToTheConfigFileCountsByItsTarget) {
  TempDir dir;
  fs::create_directories(dir / "wireguard_configs");
  // The target is relative to the link's own directory, so writing through it creates
  // wireguard_configs/nowhere.conf.
  fs::create_symlink("nowhere.conf", dir / kConf);
  RunResult r = runIn(dir, kTypical);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, success()) << "a dangling link is not asked about";
  // The file was created through the link.
  EXPECT_TRUE(fs::is_regular_file(dir / "wireguard_configs/nowhere.conf"));
  // The first run created the target, so the same link now leads to a file and the question is
  // asked.
  r = runIn(dir, kTypical, "no\n");
  EXPECT_EQ(r.out, question() + errorLine("aborted"));
}

// A rewritten file keeps its mode, except that a file about to hold the private key loses what
// others could do with it before the key is in it.
TEST(Generate, RewrittenFileKeepsItsModeButNotOthersReadingTheKey) {
  struct Case {
    mode_t conf, priv, pub;  // before
    mode_t confAfter, privAfter;
    std::string warnings;
  };
  const std::string priv = "wireguard_configs/n1_private.key";
  // Only the last octal digit is cleared: 0666 becomes 0660 and 0607 becomes 0600, while the group
  // bits in 0660 and 0640 stay. The public key file keeps even 0666 and has no warning, since it
  // holds no secret. One warning comes per changed file, the configuration first.
  const Case cases[] = {
      {0600, 0600, 0600, 0600, 0600, ""},
      {0660, 0640, 0644, 0660, 0640, ""},
      {0644, 0600, 0644, 0640, 0600, warnLine(kConf + ": others could read it; mode now 0640")},
      {0666, 0607, 0666, 0660, 0600,
       warnLine(kConf + ": others could read it; mode now 0660") +
           warnLine(priv + ": others could read it; mode now 0600")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(runIn(dir, kTypical).status, 0);
    const std::string out = dir / "wireguard_configs";
    // chmod sets the exact bits whatever the umask is, so the modes in the table are the ones the
    // second run meets.
    ASSERT_EQ(::chmod((out + "/n1_wg0.conf").c_str(), c.conf), 0);
    ASSERT_EQ(::chmod((out + "/n1_private.key").c_str(), c.priv), 0);
    ASSERT_EQ(::chmod((out + "/n1_public.key").c_str(), c.pub), 0);
    const NodeFiles before = readNode(out);
    RunResult r = runIn(dir, with(kTypical, {"--force"}));
    EXPECT_EQ(r.status, 0) << c.conf;
    EXPECT_EQ(r.out, c.warnings + success()) << c.conf;
    EXPECT_EQ(fileMode(out + "/n1_wg0.conf"), c.confAfter) << c.conf;
    EXPECT_EQ(fileMode(out + "/n1_private.key"), c.privAfter) << c.conf;
    EXPECT_EQ(fileMode(out + "/n1_public.key"), c.pub) << c.conf;
    NodeFiles after = readNode(out);
    EXPECT_NE(after.priv, before.priv);
    expectConsistent(after, "n1", "10.8.0.7");
  }
}

TEST(Generate, ModesFollowTheUmask) {
  struct Case {
    mode_t umask;
    mode_t dirMode;
  };
  // Directories start from 0755, and the umask can only take bits away: 077 leaves 0700, while 0
  // still gives 0755 and not 0777.
  for (const Case& c : {Case{022, 0755}, Case{077, 0700}, Case{0, 0755}}) {
    TempDir dir;
    RunOptions options;
    options.umask = c.umask;
    // Two levels are missing here, so the checks below cover the parent directory as well as the
    // last one.
    RunResult r = runIn(dir, with(kTypical, {"--out", "a/b"}), "", options);
    EXPECT_EQ(r.status, 0) << c.umask;
    EXPECT_EQ(fileMode(dir / "a"), c.dirMode) << c.umask;
    EXPECT_EQ(fileMode(dir / "a/b"), c.dirMode) << c.umask;
    for (const char* name : {"n1_wg0.conf", "n1_private.key", "n1_public.key"}) {
      // The file mode is 0600 under all three umasks; even a umask of 0 must not open the files to
      // others.
      EXPECT_EQ(fileMode(dir / "a/b/" + name), 0600u) << c.umask << " " << name;
    }
  }
}

TEST(Generate, ExistingOutputDirectoryIsLeftAsItIs) {
  TempDir dir;
  fs::create_directories(dir / "wireguard_configs");
  // 0711 differs from the 0755 and 0700 that generate gives new directories in these tests, so a
  // reset of the mode would show.
  ASSERT_EQ(::chmod((dir / "wireguard_configs").c_str(), 0711), 0);
  EXPECT_EQ(runIn(dir, kTypical).status, 0);
  EXPECT_EQ(fileMode(dir / "wireguard_configs"), 0711u);
}

// Every file is opened before the first is written, so a key file that cannot be opened leaves
// nothing new behind: the files this run created are removed again.
TEST(Generate, KeyFileThatCannotBeWrittenFailsTheRun) {
  for (std::string blocked : {"n1_private.key", "n1_public.key"}) {
    TempDir dir;
    // A directory under the key file's name cannot be opened for writing, and this blocks root
    // too, unlike permission bits.
    fs::create_directories(dir / ("wireguard_configs/" + blocked));
    RunResult r = runIn(dir, kTypical);
    EXPECT_EQ(r.status, 1) << blocked;
    EXPECT_EQ(r.out, errorLine("open wireguard_configs/" + blocked + ": Is a directory"))
        << blocked;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "wireguard_configs")) {
      names.push_back(e.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{blocked});
  }
}

// Root ignores permission bits, so these run as an unprivileged user.
TEST(Generate, PermissionDeniedAsAnUnprivilegedUser) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since none of the lambdas captures anything. A failed
    // ASSERT inside one leaves only that lambda, not the test.
    void (*setUp)(const TempDir&);
    std::string out;
    std::vector<std::string> present;  // what stands in wireguard_configs after the run
  };
  const Case cases[] = {
      {"working directory not writable",
       [](const TempDir&) {},
       errorLine("mkdir wireguard_configs: Permission denied"),
       {}},
      {"output directory not writable",
       [](const TempDir& dir) { fs::create_directories(dir / "wireguard_configs"); },
       errorLine("open wireguard_configs/n1_wg0.conf: Permission denied"),
       {}},
      {"private key file not writable",
       [](const TempDir& dir) {
         fs::create_directories(dir / "wireguard_configs");
         // With the directory handed to the unprivileged user, new files can be created in it.
         // Only the old key file, still root's with mode 0600, then stops the run.
         ASSERT_EQ(::chown((dir / "wireguard_configs").c_str(), kNobody, kNobody), 0);
         writeFile(dir / "wireguard_configs/n1_private.key", "old");
         ASSERT_EQ(::chmod((dir / "wireguard_configs/n1_private.key").c_str(), 0600), 0);
       },
       errorLine("open wireguard_configs/n1_private.key: Permission denied"),
       {"n1_private.key"}},
      {"public key file not writable",
       [](const TempDir& dir) {
         fs::create_directories(dir / "wireguard_configs");
         // Again the directory must be writable for the run, or it would fail at the configuration
         // file and never reach the public key file.
         ASSERT_EQ(::chown((dir / "wireguard_configs").c_str(), kNobody, kNobody), 0);
         writeFile(dir / "wireguard_configs/n1_public.key", "old");
         ASSERT_EQ(::chmod((dir / "wireguard_configs/n1_public.key").c_str(), 0600), 0);
       },
       errorLine("open wireguard_configs/n1_public.key: Permission denied"),
       {"n1_public.key"}},
  };
  // The setup functions run only in the loop below, so nothing has been created or changed when
  // the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  for (const Case& c : cases) {
    TempDir dir;
    c.setUp(dir);
    RunOptions options;
    options.uid = kNobody;
    RunResult r = runIn(dir, kTypical, "", options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    std::vector<std::string> present;
    // In the first case the output directory is never made, and iterating over a missing directory
    // would throw.
    if (exists(dir / "wireguard_configs")) {
      for (const auto& e : fs::directory_iterator(dir / "wireguard_configs")) {
        present.push_back(e.path().filename());
      }
    }
    std::sort(present.begin(), present.end());
    // The old key file stays while the files this run created are gone, so in the last two cases
    // just the blocked name is left.
    EXPECT_EQ(present, c.present) << c.name;
  }
}

}  // namespace
}  // namespace tunrig::test
