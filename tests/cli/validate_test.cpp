// The validate command through the real binary: choosing the target, the walk's order, names
// and links, entries that are not regular files, unreadable parts of a tree, exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace tunrig::test {
namespace {

// All the fixtures below share this key of 44 base64 characters, so their reports can differ only
// in what is said about the address.
const std::string kKey = "YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kValidConf = "[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2/24\n";
const std::string kWarnConf = "[Interface]\nPrivateKey = " + kKey + "\n";
// The address has no prefix length, which makes it invalid. It then doesn't count as an Address
// either, so this one flaw gives an error and the missing Address warning, as errorReport spells
// out.
const std::string kErrorConf = "[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2\n";

// Builds the exact text expected for kValidConf. The path must be written as the run prints it,
// which for a walked tree is the cleaned form and not always what was typed.
std::string validReport(const std::string& path) {
  return headLines("Validating: " + path) + infoLine("valid private key") +
         infoLine("valid address 10.8.0.2/24") + infoLine("file is valid");
}
std::string warnReport(const std::string& path) {
  return headLines("Validating: " + path) + infoLine("valid private key") +
         warnLine("missing Address in [Interface]");
}
std::string errorReport(const std::string& path) {
  return headLines("Validating: " + path) + infoLine("valid private key") +
         errorLine("invalid address 10.8.0.2") + warnLine("missing Address in [Interface]");
}

// mkdir's mode is cut down by the umask, so chmod sets the exact bits the permission tests need. A
// failed ASSERT leaves only this helper: the failure is recorded, but the calling test carries on.
void makeDir(const std::string& path, mode_t mode = 0755) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}
void makeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  writeFile(path, content);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}
// The target is stored as written and resolved from the directory that holds the link, so "a.conf"
// in t/link.conf means t/a.conf. It need not exist, which is how the dangling links are made.
void makeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}
// No test opens the writing end, so a plain blocking open for reading would hang the run until its
// time limit.
void makeFifo(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// The whole of the output and the exit status: 0 when there are at most warnings, 1 when something
// could not be read or has an error, 2 when the command line or the kind of target is refused.
struct Expect {
  std::string out;
  int status;
};

// Runs validate with the given words and compares all it printed, so an extra or misplaced line
// fails too. The checks are EXPECTs, so one bad case doesn't hide those after it.
void expectRun(const std::vector<std::string>& args, const RunOptions& options,
               const Expect& expect) {
  // The brackets make empty arguments visible in a failure: {"--target=", ""} shows as "validate
  // [--target=] []".
  std::string shown = "validate";
  for (const std::string& a : args) shown += " [" + a + "]";
  std::vector<std::string> words = {"validate"};
  words.insert(words.end(), args.begin(), args.end());
  RunResult r = runTunrig(words, options);
  EXPECT_FALSE(r.timedOut) << shown;
  EXPECT_EQ(r.out, expect.out) << shown;
  EXPECT_EQ(r.status, expect.status) << shown;
  EXPECT_EQ(r.err, "") << shown;
}

// Relative arguments resolve inside the temporary directory, and the time limit turns a run stuck
// on a pipe into a failure. Callers get their own copy and may change it, as the tests with
// another user or work directory do.
RunOptions in(const TempDir& dir) {
  RunOptions o;
  o.workDir = dir.path();
  o.timeoutSeconds = 10;
  return o;
}

TEST(Validate, TargetChoiceAndStatuses) {
  TempDir dir;
  makeFile(dir / "a.conf", kValidConf);
  makeFile(dir / "b.conf", kErrorConf);
  makeFile(dir / "edge.conf", kValidConf);
  makeFile(dir / "-x.conf", kValidConf);
  makeFile(dir / "wg0.txt", kValidConf);
  makeFile(dir / "warn.conf", kWarnConf);
  makeFifo(dir / "pipe");
  makeLink("a.conf", dir / "link.conf");
  makeLink("nowhere", dir / "dangling.conf");
  const std::string kNoTarget = errorLine("provide a file or directory via --target or arg");
  const std::string kNotFileOrDir = errorLine("target must be file or directory");
  struct Case {
    std::vector<std::string> args;
    Expect expect;
  };
  // An empty --target gives way to the first argument, a non-empty one wins over it, and the last
  // of several counts. Options end at the first plain argument, so "b.conf --target a.conf" checks
  // b.conf. The target itself is followed through links, hence the "stat" error for the dangling
  // one.
  const Case cases[] = {
      {{}, {kNoTarget, 2}},
      {{""}, {kNoTarget, 2}},
      {{"--target="}, {kNoTarget, 2}},
      {{"--target=", ""}, {kNoTarget, 2}},
      {{"--target"}, {errorLine("flag needs an argument: -target"), 2}},
      {{"--bogus", "a.conf"}, {errorLine("flag provided but not defined: -bogus"), 2}},
      {{"-h"}, {errorLine("flag: help requested"), 2}},
      {{"--target=", "edge.conf"}, {validReport("edge.conf"), 0}},
      {{"--target", "a.conf", "b.conf"}, {validReport("a.conf"), 0}},
      {{"-target=a.conf", "b.conf"}, {validReport("a.conf"), 0}},
      {{"a.conf", "b.conf"}, {validReport("a.conf"), 0}},
      {{"b.conf", "--target", "a.conf"}, {errorReport("b.conf"), 1}},
      {{"--target", "a.conf", "--target", "b.conf"}, {errorReport("b.conf"), 1}},
      {{"--", "-x.conf"}, {validReport("-x.conf"), 0}},
      {{"--target", "-x.conf"}, {validReport("-x.conf"), 0}},
      {{"./wg0.txt"}, {validReport("./wg0.txt"), 0}},
      {{"warn.conf"}, {warnReport("warn.conf"), 0}},
      {{"link.conf"}, {validReport("link.conf"), 0}},
      {{"nosuch"}, {errorLine("stat nosuch: No such file or directory"), 1}},
      {{"dangling.conf"}, {errorLine("stat dangling.conf: No such file or directory"), 1}},
      {{"a.conf/"}, {errorLine("stat a.conf/: Not a directory"), 1}},
      {{"/dev/null"}, {kNotFileOrDir, 2}},
      {{"pipe"}, {kNotFileOrDir, 2}},
  };
  for (const Case& c : cases) expectRun(c.args, in(dir), c.expect);
}

TEST(Validate, WalksDepthFirstInByteOrderAndNeverOpensOtherNames) {
  TempDir dir;
  makeDir(dir / "t");
  makeFile(dir / "t/a.conf", kValidConf);
  makeFile(dir / "t/B.CONF", kValidConf);
  makeFile(dir / "t/b.conf", kErrorConf);
  makeDir(dir / "t/b");
  makeFile(dir / "t/b/c.conf", kWarnConf);
  // Opening a pipe for reading would block the run: it must not be touched at all.
  makeFifo(dir / "t/notes.txt");
  // Names are compared within one directory: "B.CONF" precedes "a.conf" because capitals have
  // lower byte values, and "b" precedes "b.conf" as its prefix. Sorting whole paths would instead
  // put t/b.conf before t/b/c.conf, as '.' is lower than '/'.
  expectRun({"t"}, in(dir),
            {validReport("t/B.CONF") + validReport("t/a.conf") + warnReport("t/b/c.conf") +
                 errorReport("t/b.conf"),
             1});
}

TEST(Validate, OnlyNamesEndingInConfAreExamined) {
  TempDir dir;
  for (const char* name : {".conf", "x.Conf", "X.CONF"}) makeFile(dir / name, kValidConf);
  // These near misses are pipes, so examining one would show up as an extra error line or a run
  // that hangs.
  for (const char* name : {"conf", "x.conf.bak", "x.conf~", "xconf", "x.con"}) makeFifo(dir / name);
  // A directory may end in .conf too: it is walked like any other and gets no report of its own.
  makeDir(dir / "d.conf");
  makeFile(dir / "d.conf/e.conf", kWarnConf);
  makeFifo(dir / "d.conf/notes");
  expectRun({"."}, in(dir),
            {validReport(".conf") + validReport("X.CONF") + warnReport("d.conf/e.conf") +
                 validReport("x.Conf"),
             0});
}

TEST(Validate, LinksInsideTheTreeAreNeverFollowedAsDirectories) {
  TempDir dir;
  makeDir(dir / "t");
  makeFile(dir / "t/a.conf", kValidConf);
  makeDir(dir / "t/sub");
  makeFile(dir / "t/sub/c.conf", kValidConf);
  makeLink("a.conf", dir / "t/link.conf");
  makeLink("nowhere", dir / "t/dangling.conf");
  makeLink("sub", dir / "t/dirlink");
  // The same link target under two names: "dirlink" is passed over silently, while "dirlink.conf"
  // is examined as a file and fails with "Is a directory". In neither case is c.conf reported a
  // second time.
  makeLink("sub", dir / "t/dirlink.conf");
  // This link leads back to t, so a walk that followed it would go round in circles.
  makeLink("..", dir / "t/sub/up");
  expectRun({"t"}, in(dir),
            {validReport("t/a.conf") +
                 errorLine("t/dangling.conf: open t/dangling.conf: No such file or directory") +
                 errorLine("t/dirlink.conf: read t/dirlink.conf: Is a directory") +
                 validReport("t/link.conf") + validReport("t/sub/c.conf"),
             1});
}

TEST(Validate, EntriesThatAreNotRegularFilesAreErrorsAndNeverBlock) {
  TempDir dir;
  makeDir(dir / "t");
  makeFifo(dir / "t/p.conf");
  makeLink("/dev/null", dir / "t/dev.conf");
  // Reading /dev/zero never reaches an end, so the kind of file has to be checked before its
  // content is read.
  makeLink("/dev/zero", dir / "t/zero.conf");
  makeFile(dir / "t/z.conf", kValidConf);
  expectRun(
      {"t"}, in(dir),
      {errorLine("t/dev.conf: read t/dev.conf: not a regular file") +
           errorLine("t/p.conf: read t/p.conf: not a regular file") + validReport("t/z.conf") +
           errorLine("t/zero.conf: read t/zero.conf: not a regular file"),
       1});
}

TEST(Validate, UnreadablePartsAreReportedAndTheWalkGoesOn) {
  TempDir dir;
  makeDir(dir / "t");
  makeFile(dir / "t/a.conf", kValidConf);
  // Owned by root: the unprivileged run can list "noexec" but not look inside it, and can
  // neither list "private" nor read "secret.conf".
  makeDir(dir / "t/noexec", 0744);
  makeFile(dir / "t/noexec/x.conf", kValidConf);
  makeDir(dir / "t/private", 0700);
  makeFile(dir / "t/private/x.conf", kValidConf);
  makeFile(dir / "t/secret.conf", kValidConf, 0600);
  makeFile(dir / "t/z.conf", kValidConf);
  RunOptions asNobody = in(dir);
  asNobody.uid = kNobody;
  // The errors show which step failed: lstat for an entry that can be listed but not looked at,
  // open for a directory, and the path followed by the open error for a file. None of them stops
  // the walk, so z.conf is still reported.
  expectRun({"t"}, asNobody,
            {validReport("t/a.conf") + errorLine("lstat t/noexec/x.conf: Permission denied") +
                 errorLine("open t/private: Permission denied") +
                 errorLine("t/secret.conf: open t/secret.conf: Permission denied") +
                 validReport("t/z.conf"),
             1});
  expectRun({"t/private/"}, asNobody, {errorLine("open t/private/: Permission denied"), 1});
  // The file itself is readable by everyone (0644). The stat fails because its directory can't be
  // searched by this user.
  expectRun({"t/private/x.conf"}, asNobody,
            {errorLine("stat t/private/x.conf: Permission denied"), 1});
}

TEST(Validate, EntryPathsAreFormedFromTheTargetAndCleaned) {
  TempDir dir;
  makeDir(dir / "configs");
  makeFile(dir / "configs/edge.conf", kValidConf);
  makeDir(dir / "configs/x");
  makeFile(dir / "configs/x/y.conf", kWarnConf);
  makeLink("configs", dir / "mylink");
  const std::string whole = validReport("configs/edge.conf") + warnReport("configs/x/y.conf");
  const std::string viaLink = validReport("mylink/edge.conf") + warnReport("mylink/x/y.conf");
  struct Case {
    std::string target;
    std::string out;
  };
  // Doubled slashes, "./" and ".." vanish from the entries' paths, so "configs/x/../x" gives
  // configs/x/y.conf. A link given as the target is walked, with or without a final slash, and its
  // own name stays in the paths.
  const Case cases[] = {
      {"configs", whole},
      {"./configs/", whole},
      {"configs//x/", warnReport("configs/x/y.conf")},
      {"configs/x/../x", warnReport("configs/x/y.conf")},
      {"mylink", viaLink},
      {"mylink/", viaLink},
      {dir.path() + "/configs", validReport(dir.path() + "/configs/edge.conf") +
                                    warnReport(dir.path() + "/configs/x/y.conf")},
  };
  for (const Case& c : cases) expectRun({c.target}, in(dir), {c.out, 0});

  RunOptions inside = in(dir);
  // With "." as the target the entries carry no "./" in front, unlike a file named directly, where
  // "./wg0.txt" is printed as typed.
  inside.workDir = dir / "configs";
  expectRun({"."}, inside, {validReport("edge.conf") + warnReport("x/y.conf"), 0});
}

TEST(Validate, TreesWithNothingToExamineOrWithMixedResults) {
  TempDir dir;
  makeDir(dir / "empty");
  makeDir(dir / "plain");
  makeFile(dir / "plain/notes.txt", "[Peer]\n");
  makeDir(dir / "plain/sub");
  makeDir(dir / "mixed");
  makeFile(dir / "mixed/a.conf", kValidConf);
  makeFile(dir / "mixed/b.conf", kErrorConf);
  makeFile(dir / "mixed/c.conf", kWarnConf);
  makeDir(dir / "warnings");
  makeFile(dir / "warnings/w.conf", kWarnConf);
  expectRun({"empty"}, in(dir), {"", 0});
  expectRun({"plain"}, in(dir), {"", 0});
  expectRun({"warnings"}, in(dir), {warnReport("warnings/w.conf"), 0});
  // The error in b.conf decides the status, although the file examined after it has only a
  // warning.
  expectRun(
      {"mixed"}, in(dir),
      {validReport("mixed/a.conf") + errorReport("mixed/b.conf") + warnReport("mixed/c.conf"), 1});
}

// What generate writes must pass the checker in both routing modes.
TEST(Validate, DocumentsWrittenByGenerateAreValid) {
  struct Case {
    std::string routing;
    std::vector<std::string> allowed;
  };
  const Case cases[] = {
      {"wg_only", {"10.8.0.0/24"}},
      {"full_tunnel", {"0.0.0.0/0", "::/0"}},
  };
  for (const Case& c : cases) {
    // A new directory for each mode, so that the walk of "out" finds only the file just generated.
    TempDir dir;
    RunResult gen = runTunrig({"generate", "--hostname", "n1", "--ip", "10.8.0.7", "--routing",
                               c.routing, "--out", "out"},
                              in(dir));
    ASSERT_EQ(gen.status, 0) << c.routing << "\n" << gen.out;
    // Here the address is reported before the private key, the reverse of validReport, so the text
    // is put together separately.
    std::string expected = headLines("Validating: out/n1_wg0.conf") +
                           infoLine("valid address 10.8.0.7/24") + infoLine("valid private key") +
                           infoLine("valid peer public key");
    for (const std::string& net : c.allowed) expected += infoLine("valid allowed IP " + net);
    expected += infoLine("file is valid");
    expectRun({"out"}, in(dir), {expected, 0});
  }
}

// A file larger than 256 MiB is one error of both checkers, and not read: a sparse file of a
// terabyte, which would take minutes to read, is refused as fast as one of 300 MB. A file of
// the tree beside it is checked as usual.
TEST(Validate, FileLargerThan256MiBIsOneErrorOfBothCheckersAndNotRead) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string tooLarge = "big.conf: read big.conf: larger than 256 MiB";
  const std::string inTree = "t/big.conf: read t/big.conf: larger than 256 MiB";
  // In the audit's summary the refused file counts as a file and an error but not as a node: alone
  // it gives 1 file and 0 nodes. ok.conf is valid to validate, yet an error to audit because it
  // has no [Peer].
  const Case cases[] = {
      {{"validate", "big.conf"}, errorLine(tooLarge)},
      {{"validate", "t"}, errorLine(inTree) + validReport("t/ok.conf")},
      {{"audit", "big.conf"},
       errorLine(tooLarge) + infoLine("audit: 1 files, 0 nodes, 1 errors, 0 warnings")},
      {{"audit", "t"},
       errorLine(inTree) + errorLine("t/ok.conf: no [Peer] for the hub") +
           infoLine("audit: 2 files, 1 nodes, 2 errors, 0 warnings")},
      {{"audit", "--hub", "big.conf", "t/ok.conf"},
       errorLine(tooLarge) + errorLine("t/ok.conf: no [Peer] for the hub") +
           infoLine("audit: 2 files, 1 nodes, 2 errors, 0 warnings")},
  };
  TempDir dir;
  makeDir(dir / "t");
  makeFile(dir / "t/ok.conf", kValidConf, 0600);
  // 300 << 20 is 314572800 bytes, just over the limit of 268435456, and 1 << 40 is a terabyte. The
  // shift is done in off_t because 40 places would overflow an int.
  for (off_t size : {off_t{300} << 20, off_t{1} << 40}) {
    makeFile(dir / "big.conf", kValidConf);
    // Growing a file with truncate adds a hole and no stored data, so even the terabyte takes up
    // hardly any disk space.
    ASSERT_EQ(::truncate((dir / "big.conf").c_str(), size), 0);
    makeLink("../big.conf", dir / "t/big.conf");
    for (const Case& c : cases) {
      // expectRun can't be used here, as it puts "validate" before the words and some cases run
      // audit. The 10 seconds set by in() are what would expose a run that reads the terabyte.
      RunResult r = runTunrig(c.args, in(dir));
      EXPECT_FALSE(r.timedOut) << c.args[1] << " " << size;
      EXPECT_EQ(r.out, c.out) << c.args[1] << " " << size;
      EXPECT_EQ(r.status, 1) << c.args[1] << " " << size;
      EXPECT_EQ(r.err, "");
    }
    // The next size makes the link again, and symlink fails if the name exists. This removes only
    // the link; big.conf stays and is written anew.
    ASSERT_EQ(::unlink((dir / "t/big.conf").c_str()), 0);
  }
}

}  // namespace
}  // namespace tunrig::test
