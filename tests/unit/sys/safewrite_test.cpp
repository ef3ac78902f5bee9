// The set writer through its functions: what changes between the check and the open is caught,
// a failed reservation undoes the set, a rewrite happens in place, and interrupts wait.
#include "sys/safewrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "file_probes.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

namespace fs = std::filesystem;
using test::namesIn;
using test::TempDir;

// Drives the set writer against scratch directories in its fixed order: OutputDir::open, check,
// OpenFileSet::open, protectSecrets where the test needs it, then write. Between two of these
// steps a test changes the directory or lowers the file-size limit, and afterwards it compares
// names, text, inodes and modes with what stood there before. The inode tells a file written in
// place from one that was replaced. This uid stands for another user, and giving files to it takes
// root.
constexpr uid_t kOther = 65534;

// A file that cannot be opened reads as "", the same as an empty one, so tests that care whether a
// file is there ask for that separately.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

SetFile fileIn(const std::string& dir, const std::string& name, std::string_view content) {
  return SetFile{name, dir + "/" + name, content, true};
}

// Both functions get the path of the scratch directory. What `before` makes is what check sees,
// and what `swap` leaves is what OpenFileSet::open meets.
struct SwapCase {
  const char* name;
  bool shared;                                     // the directory is sticky and open to all
  std::function<void(const std::string&)> before;  // what stands at "f" when it is checked
  std::function<void(const std::string&)> swap;    // what is done to it before the open
  std::string refusal;                             // after "<dir>/f" in the message
};

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next step looks at it.
void makeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// lchown changes a link itself and not the file it leads to, which the cases with links need. A
// failed ASSERT leaves only this helper, but still fails the test.
void ownedByOther(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0) << path;
}

TEST(SafeWrite, EntryChangedBetweenCheckAndOpenIsRefused) {
  // In the shared directory the owner of what is found decides the refusal. In the private one the
  // files keep our uid, so the refusal must come from a name that has appeared or a file that is
  // no longer the one checked.
  const SwapCase cases[] = {
      {"file swapped for someone else's link", true,
       [](const std::string& d) { makeFile(d + "/f", "mine"); },
       [](const std::string& d) {
         // The file moved away stays ours and the new link leads to it, so only the owner of the
         // link can give the swap away.
         fs::rename(d + "/f", d + "/away");
         fs::create_symlink("away", d + "/f");
         ownedByOther(d + "/f");
       },
       ": owned by uid 65534"},
      {"someone else's file where nothing was", true, [](const std::string&) {},
       [](const std::string& d) {
         makeFile(d + "/f", "theirs");
         ownedByOther(d + "/f");
       },
       ": owned by uid 65534"},
      {"someone else's file where a dangling link led", true,
       [](const std::string& d) { fs::create_symlink("target", d + "/f"); },
       [](const std::string& d) {
         // The link itself is unchanged and ours; it is the file now at its far end that belongs
         // to someone else.
         makeFile(d + "/target", "theirs");
         ownedByOther(d + "/target");
       },
       ": owned by uid 65534"},
      {"a file where nothing was", false, [](const std::string&) {},
       [](const std::string& d) { makeFile(d + "/f", "new"); }, ": File exists"},
      {"file replaced by another", false, [](const std::string& d) { makeFile(d + "/f", "first"); },
       [](const std::string& d) {
         // The second file is made under another name and renamed over "f", so the name stays but
         // the inode behind it differs.
         makeFile(d + "/other", "second");
         fs::rename(d + "/other", d + "/f");
       },
       ": changed since it was checked"},
      {"link turned to another file", false,
       [](const std::string& d) {
         // Both targets exist from the start and stay as they are; only where the link leads
         // changes between check and open.
         makeFile(d + "/a", "a");
         makeFile(d + "/b", "b");
         fs::create_symlink("a", d + "/f");
       },
       [](const std::string& d) {
         fs::remove(d + "/f");
         fs::create_symlink("b", d + "/f");
       },
       ": changed since it was checked"},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the cases in a shared directory change owners, so the others still run for an ordinary
    // user.
    if (c.shared && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "skipped without root: " << c.name;
      continue;
    }
    TempDir scratch;
    const std::string dir = scratch.path();
    // The mode is set by chmod because the umask does not touch it, and shared() is expected to
    // follow from it.
    ASSERT_EQ(::chmod(dir.c_str(), c.shared ? 01777 : 0755), 0);
    c.before(dir);
    const SetFile files[] = {fileIn(dir, "f", "the secret")};
    auto out = OutputDir::open(dir);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->shared(), c.shared);
    auto checked = out->check(files);
    ASSERT_TRUE(checked) << checked.error().message;
    c.swap(dir);
    std::vector<std::string> namesBefore;
    // Listed after the swap, so that files made by the case itself do not count as made by open.
    for (const auto& e : fs::directory_iterator(dir)) namesBefore.push_back(e.path().filename());

    auto set = OpenFileSet::open(*out, files, *checked);
    ASSERT_FALSE(set);
    // "File exists" is the error of the open call itself, giving "open <dir>/f: File exists"; the
    // other cases are refusals of the writer's own.
    const std::string prefix = c.refusal.starts_with(": File") ? "open " : "refusing to write ";
    EXPECT_EQ(set.error().message, prefix + dir + "/f" + c.refusal);
    // Nothing was written or made anywhere.
    std::vector<std::string> namesAfter;
    for (const auto& e : fs::directory_iterator(dir)) {
      namesAfter.push_back(e.path().filename());
      if (e.is_regular_file()) {
        // The names alone would not show an existing file that had been overwritten, so the text
        // is looked at too.
        EXPECT_NE(readAll(e.path()), "the secret") << e.path();
      }
    }
    EXPECT_EQ(namesAfter, namesBefore);
  }
}

// Runs `body` with a file-size limit of `bytes` for this process.
void withFileSizeLimit(rlim_t bytes, const std::function<void()>& body) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
  // limit, which is what the last call here relies on.
  limited.rlim_cur = bytes;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // An ASSERT that fails inside the body returns from the body alone, so the old limit is still
  // put back.
  body();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
}

// With a limit of 100 bytes the 50 for "grows" and the 3 for "made" fit, but the 300 for "kept" do
// not. The failing file comes last, so the two before it have to be undone.
TEST(SafeWrite, FailedReservationUndoesEveryFile) {
  TempDir scratch;
  const std::string dir = scratch.path();
  makeFile(dir + "/grows", "short");
  makeFile(dir + "/kept", "old text");
  const std::string big(300, 'x');
  const SetFile files[] = {fileIn(dir, "grows", std::string(50, 'g')), fileIn(dir, "made", "new"),
                           fileIn(dir, "kept", big)};
  auto out = OutputDir::open(dir);
  ASSERT_TRUE(out);
  auto checked = out->check(files);
  ASSERT_TRUE(checked);
  withFileSizeLimit(100, [&] {
    // By default SIGXFSZ ends the process. When it is ignored, going past the limit fails with
    // EFBIG instead, the "File too large" below.
    HeldSignals held;  // and so SIGXFSZ ignored
    auto set = OpenFileSet::open(*out, files, *checked);
    ASSERT_TRUE(set) << set.error().message;
    MaybeError err = set->write();
    // A MaybeError that holds something is a failure; success is the empty one.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "write " + dir + "/kept: File too large");
  });
  // It was to grow from 5 bytes to 50, so this shows that its old length is back as well as its
  // text.
  EXPECT_EQ(readAll(dir + "/grows"), "short");
  EXPECT_FALSE(fs::exists(dir + "/made"));
  EXPECT_EQ(readAll(dir + "/kept"), "old text");
}

TEST(SafeWrite, RewritesInPlaceAndCutsToTheNewLength) {
  TempDir scratch;
  const std::string dir = scratch.path();
  makeFile(dir + "/long", std::string(10000, 'o'));
  // A second name for the same inode: writing in place shows through it, while a new file renamed
  // over "long" would leave the old text here.
  ASSERT_EQ(::link((dir + "/long").c_str(), (dir + "/hard").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat((dir + "/long").c_str(), &before), 0);
  const SetFile files[] = {fileIn(dir, "long", "new text"), fileIn(dir, "fresh", "made")};
  auto out = OutputDir::open(dir);
  ASSERT_TRUE(out);
  auto checked = out->check(files);
  ASSERT_TRUE(checked);
  // The results of check stand in the order of `files`, so index 0 is "long" and 1 is "fresh".
  EXPECT_TRUE((*checked)[0].exists());
  EXPECT_FALSE((*checked)[1].exists());
  auto set = OpenFileSet::open(*out, files, *checked);
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->write());
  struct stat after {};
  ASSERT_EQ(::stat((dir + "/long").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The new text has 8 bytes and the old had 10000, so without the cut the rest of the old text
  // would still follow.
  EXPECT_EQ(readAll(dir + "/hard"), "new text");
  EXPECT_EQ(readAll(dir + "/fresh"), "made");
}

mode_t modeOf(const std::string& path) {
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  return test::statOf(path).st_mode & 07777;
}

ino_t inodeOf(const std::string& path) {
  return test::statOf(path).st_ino;
}

// A secret file that others can read gets a new file where it stands, behind a link too; an
// earlier descriptor of the old one keeps the old text. A file others cannot read is written in
// place.
TEST(SafeWrite, SecretFileOthersCouldReadIsReplacedWhereItStands) {
  TempDir scratch;
  const std::string dir = scratch.path();
  fs::create_directory(dir + "/sub");
  makeFile(dir + "/sub/real", "old secret behind a link");
  ASSERT_EQ(::chmod((dir + "/sub/real").c_str(), 0644), 0);
  fs::create_symlink("sub/real", dir + "/linked");
  makeFile(dir + "/plain", "old secret");
  ASSERT_EQ(::chmod((dir + "/plain").c_str(), 0604), 0);
  makeFile(dir + "/private", "old private");
  ASSERT_EQ(::chmod((dir + "/private").c_str(), 0640), 0);
  // Taken before the set is opened; the order is the one used for `files` below.
  const ino_t before[] = {inodeOf(dir + "/sub/real"), inodeOf(dir + "/plain"),
                          inodeOf(dir + "/private")};
  // Opened before the replacement, this stream stays on the old inode. Had the file been written
  // in place, the new secret could be read through it.
  std::ifstream earlier(dir + "/plain", std::ios::binary);
  const SetFile files[] = {fileIn(dir, "linked", "new 1"), fileIn(dir, "plain", "new 2"),
                           fileIn(dir, "private", "new 3")};
  auto out = OutputDir::open(dir);
  ASSERT_TRUE(out);
  auto checked = out->check(files);
  ASSERT_TRUE(checked);
  auto set = OpenFileSet::open(*out, files, *checked);
  ASSERT_TRUE(set);
  auto changes = set->protectSecrets();
  ASSERT_TRUE(changes) << changes.error().message;
  // "private" is 0640 and gives others nothing, so it is not among the changes.
  ASSERT_EQ(changes->size(), 2u);
  // The change names the link as the set knows it, not the file "sub/real" that is replaced.
  EXPECT_EQ((*changes)[0].path, dir + "/linked");
  // Only the bits for others go and the group keeps its own: 0644 becomes 0640, and 0604 below
  // becomes 0600.
  EXPECT_EQ((*changes)[0].mode, 0640u);
  EXPECT_EQ((*changes)[1].path, dir + "/plain");
  EXPECT_EQ((*changes)[1].mode, 0600u);
  EXPECT_FALSE(set->write());

  EXPECT_TRUE(fs::is_symlink(dir + "/linked"));
  EXPECT_EQ(readAll(dir + "/sub/real"), "new 1");
  EXPECT_EQ(readAll(dir + "/plain"), "new 2");
  EXPECT_EQ(readAll(dir + "/private"), "new 3");
  EXPECT_EQ(modeOf(dir + "/sub/real"), 0640u);
  EXPECT_EQ(modeOf(dir + "/plain"), 0600u);
  EXPECT_EQ(modeOf(dir + "/private"), 0640u);
  EXPECT_NE(inodeOf(dir + "/sub/real"), before[0]);
  EXPECT_NE(inodeOf(dir + "/plain"), before[1]);
  EXPECT_EQ(inodeOf(dir + "/private"), before[2]);
  std::stringstream seen;
  seen << earlier.rdbuf();
  EXPECT_EQ(seen.str(), "old secret");
  // The new files must have taken over the old names, with no name of their own left here or in
  // "sub".
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"linked", "plain", "private", "sub"}));
  EXPECT_EQ(namesIn(dir + "/sub"), std::vector<std::string>{"real"});
}

// A set that fails after the new files were made removes them; the old files keep their text
// and inode, with the mode the warning named. A file swapped meanwhile is not renamed over.
TEST(SafeWrite, ReplacementsOfAFailedSetAreRemoved) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> meanwhile;  // after the new files are made
    rlim_t sizeLimit;
    std::string error;  // after "<dir>/"
  };
  // In the first case "new a" has 5 bytes and fits in 20, while the 50 bytes for "b" do not. In
  // the second nothing limits the size, and the error comes from "a" no longer being the file that
  // was checked.
  const Case cases[] = {
      {"past the file-size limit", [](const std::string&) {}, 20, "b: File too large"},
      {"the file swapped for another",
       [](const std::string& d) {
         makeFile(d + "/other", "someone's");
         fs::rename(d + "/other", d + "/a");
       },
       RLIM_INFINITY, "a: changed since it was checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const std::string dir = scratch.path();
    makeFile(dir + "/a", "old a");
    makeFile(dir + "/b", "old b");
    for (const char* name : {"/a", "/b"}) ASSERT_EQ(::chmod((dir + name).c_str(), 0644), 0);
    const ino_t inodeB = inodeOf(dir + "/b");
    const SetFile files[] = {fileIn(dir, "a", "new a"), fileIn(dir, "b", std::string(50, 'b'))};
    auto out = OutputDir::open(dir);
    ASSERT_TRUE(out);
    auto checked = out->check(files);
    ASSERT_TRUE(checked);
    withFileSizeLimit(c.sizeLimit, [&] {
      HeldSignals held;  // and so SIGXFSZ ignored
      auto set = OpenFileSet::open(*out, files, *checked);
      ASSERT_TRUE(set);
      ASSERT_TRUE(set->protectSecrets());
      // "a" and "b" with a new file for each: until write the replacements stand beside the old
      // files under names of their own.
      EXPECT_EQ(namesIn(dir).size(), 4u);
      // This must run between protectSecrets and write, the stretch in which the new files exist
      // but are not yet renamed.
      c.meanwhile(dir);
      MaybeError err = set->write();
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message, (c.error.ends_with("checked") ? "refusing to write " : "write ") +
                                  dir + "/" + c.error);
    });
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"a", "b"}));
    // Only "b" is compared, because in the second case "a" holds the text that was swapped in.
    EXPECT_EQ(readAll(dir + "/b"), "old b");
    EXPECT_EQ(inodeOf(dir + "/b"), inodeB);
    // The mode stays narrowed from 0644 to 0640 although the set failed.
    EXPECT_EQ(modeOf(dir + "/b"), 0640u);
  }
}

// A signal handler may write only a few kinds of object, and volatile sig_atomic_t is one of them.
volatile std::sig_atomic_t termsSeen = 0;

TEST(SafeWrite, InterruptsWaitUntilTheSetIsDone) {
  struct sigaction count {
  }, previous{};
  count.sa_handler = [](int) { termsSeen = termsSeen + 1; };
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &count, &previous), 0);
  // The counter is global, so it is cleared in case the test runs more than once in a process.
  termsSeen = 0;
  {
    HeldSignals held;
    // The signal is raised while `held` lives, so the handler must not have run by the next line.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(termsSeen, 0);
  }
  // The end of the block destroys `held`, and the waiting signal arrives then: it is put off, not
  // lost.
  EXPECT_EQ(termsSeen, 1);
  ::sigaction(SIGTERM, &previous, nullptr);
}

}  // namespace
}  // namespace tunrig
