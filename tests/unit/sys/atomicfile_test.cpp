// Replacing a file atomically. Running out of space
// and an owner that cannot be kept are tested through the binary (tests/cli/orvo_sync_test.cpp).
#include "sys/atomicfile.h"
#include "file_probes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replace_path.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

namespace fs = std::filesystem;
using test::namesIn;
using test::statOf;
using test::TempDir;

// Reads in binary, so the bytes compare as they are on disk. A file that cannot be opened gives an
// empty string, which then fails the comparison with the expected text.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicFile, ReplacesTheContentAndKeepsTheMode) {
  TempDir dir;
  std::string path = dir.write("wg0.conf", "old text that is longer than the new one\n");
  // Set with chmod, which the umask does not touch, so the mode to be kept is exactly 0640.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ino_t before = statOf(path).st_ino;

  ASSERT_EQ(replaceFileAtomically(path, "new\n", path), std::nullopt);

  EXPECT_EQ(contentOf(path), "new\n");
  struct stat after = statOf(path);
  // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // The old file still holds its inode while its replacement is made, so the two numbers cannot
  // coincide by reuse.
  EXPECT_NE(after.st_ino, before);  // a new file renamed over the old name, never rewritten
  // The directory listing shows that no temporary file stays behind.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"wg0.conf"});
}

TEST(AtomicFile, KeepsTheOwnerWhenRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  TempDir dir;
  std::string path = dir.write("wg0.conf", "old\n");
  // Numeric ids need no account of that name. A file newly made by root would normally be root's,
  // so finding 65534 afterwards shows the owner was carried over.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(replaceFileAtomically(path, "new\n", path), std::nullopt);
  struct stat after = statOf(path);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
}

TEST(AtomicFile, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir.path() + "/real");
  std::string target = dir.write("real/wg0.conf", "old\n");
  std::string link = dir.path() + "/wg0.conf";
  // The link's text is relative and resolves from the link's own directory, not from the working
  // directory of the test.
  ASSERT_EQ(::symlink("real/wg0.conf", link.c_str()), 0);

  ASSERT_EQ(replaceFileAtomically(link, "new\n", link), std::nullopt);

  // Renaming over the link's own name would leave a regular file here and the old text in real/.
  EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
  EXPECT_EQ(fs::read_symlink(link), "real/wg0.conf");
  EXPECT_EQ(contentOf(target), "new\n");
  EXPECT_EQ(namesIn(dir.path() + "/real"), std::vector<std::string>{"wg0.conf"});
}

TEST(AtomicFile, RefusesWhatIsNotAnExistingRegularFile) {
  TempDir dir;
  std::string missing = dir.path() + "/wg0.conf";
  auto err = replaceFileAtomically(missing, "new\n", missing);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, "open " + missing + ": No such file or directory");
  EXPECT_FALSE(fs::exists(missing));

  std::string dangling = dir.path() + "/dangling.conf";
  ASSERT_EQ(::symlink("nowhere.conf", dangling.c_str()), 0);
  err = replaceFileAtomically(dangling, "new\n", dangling);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, "open " + dangling + ": No such file or directory");

  fs::create_directory(dir.path() + "/sub");
  err = replaceFileAtomically(dir.path() + "/sub", "new\n", dir.path() + "/sub");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, "replace " + dir.path() + "/sub: not a regular file");
  // Checked after all three refusals: neither a temporary file nor the dangling link's target,
  // nowhere.conf, has been created.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dangling.conf", "sub"}));
}

}  // namespace
}  // namespace tunrig
