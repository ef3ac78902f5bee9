// Replacing a file atomically and the directory lock, its modes and its wait. Running out of space
// and an owner that cannot be kept are tested through the binary (tests/cli/orvo_sync_test.cpp).
#include "sys/atomicfile.h"
#include "file_probes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "replace_path.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

namespace fs = std::filesystem;
using test::namesIn;
using test::statOf;
using test::TempDir;

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicFile, ReplacesTheContentAndKeepsTheMode) {
  TempDir dir;
  std::string path = dir.write("wg0.conf", "old text that is longer than the new one\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ino_t before = statOf(path).st_ino;

  ASSERT_EQ(replaceFileAtomically(path, "new\n", path), std::nullopt);

  EXPECT_EQ(contentOf(path), "new\n");
  struct stat after = statOf(path);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before);  // a new file renamed over the old name, never rewritten
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"wg0.conf"});
}

TEST(AtomicFile, KeepsTheOwnerWhenRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  TempDir dir;
  std::string path = dir.write("wg0.conf", "old\n");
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
  ASSERT_EQ(::symlink("real/wg0.conf", link.c_str()), 0);

  ASSERT_EQ(replaceFileAtomically(link, "new\n", link), std::nullopt);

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
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dangling.conf", "sub"}));
}

// Another opening of the directory, as another process would hold it.
class OtherOpening {
 public:
  explicit OtherOpening(const std::string& dir)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OtherOpening() { ::close(fd_); }
  OtherOpening(const OtherOpening&) = delete;
  OtherOpening& operator=(const OtherOpening&) = delete;
  // flock locks belong to an open file, so two openings in one process exclude each other.
  bool tryLock(int operation) { return ::flock(fd_, operation | LOCK_NB) == 0; }
  void unlock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

constexpr LockWait kShortWait{.notice = std::chrono::milliseconds(20),
                              .limit = std::chrono::milliseconds(200)};

TEST(AtomicFile, DirectoryLockExcludesOthersAndLeavesNothing) {
  TempDir dir;
  std::string path = dir.write("wg0.conf", "x\n");
  StringSink sink;
  Console console(sink);
  OtherOpening other(dir.path());
  {
    auto lock = DirectoryLock::ofFileAt(path, path, LockMode::Exclusive, kShortWait, console);
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    EXPECT_FALSE(other.tryLock(LOCK_EX));
    EXPECT_FALSE(other.tryLock(LOCK_SH));
  }
  EXPECT_TRUE(other.tryLock(LOCK_EX));
  other.unlock();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"wg0.conf"});
  // Taken at once: nothing is said.
  EXPECT_EQ(sink.text, "");

  auto missing =
      DirectoryLock::acquire(dir.path() + "/none", LockMode::Exclusive, kShortWait, console);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open " + dir.path() + "/none: No such file or directory");
}

// Readers share the lock with each other, never with a writer.
TEST(AtomicFile, SharedLockIsSharedByReadersOnly) {
  TempDir dir;
  StringSink sink;
  Console console(sink);
  OtherOpening other(dir.path());
  auto reader = DirectoryLock::acquire(dir.path(), LockMode::Shared, kShortWait, console);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  EXPECT_FALSE(other.tryLock(LOCK_EX));
  EXPECT_TRUE(other.tryLock(LOCK_SH));
  auto second = DirectoryLock::acquire(dir.path(), LockMode::Shared, kShortWait, console);
  EXPECT_TRUE(second.has_value());
  auto writer = DirectoryLock::acquire(dir.path(), LockMode::Exclusive, kShortWait, console);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().message, "lock of " + dir.path() + " held by another process");
  EXPECT_EQ(sink.text, "\033[0;32m[INFO]\033[0m waiting for the lock of " + dir.path() + "\n");
}

// A holder that never lets go is waited for up to the limit, with one notice on the way, in
// either mode.
TEST(AtomicFile, LockHeldByAnotherIsWaitedForUpToTheLimit) {
  struct Case {
    int held;
    LockMode wanted;
  };
  for (Case c : {Case{LOCK_EX, LockMode::Exclusive}, Case{LOCK_EX, LockMode::Shared},
                 Case{LOCK_SH, LockMode::Exclusive}}) {
    TempDir dir;
    StringSink sink;
    Console console(sink);
    OtherOpening other(dir.path());
    ASSERT_TRUE(other.tryLock(c.held));
    auto lock = DirectoryLock::acquire(dir.path(), c.wanted, kShortWait, console);
    ASSERT_FALSE(lock.has_value()) << c.held;
    EXPECT_EQ(lock.error().message, "lock of " + dir.path() + " held by another process");
    EXPECT_EQ(sink.text, "\033[0;32m[INFO]\033[0m waiting for the lock of " + dir.path() + "\n");
    EXPECT_EQ(sink.writes, 1);
  }
}

// Set free during the wait, the lock is taken, and the notice stays the only line.
TEST(AtomicFile, LockSetFreeDuringTheWaitIsTaken) {
  TempDir dir;
  StringSink sink;
  Console console(sink);
  OtherOpening other(dir.path());
  ASSERT_TRUE(other.tryLock(LOCK_EX));
  std::thread release([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other.unlock();
  });
  const LockWait wait{.notice = std::chrono::milliseconds(20), .limit = std::chrono::seconds(30)};
  auto lock = DirectoryLock::acquire(dir.path(), LockMode::Exclusive, wait, console);
  release.join();
  ASSERT_TRUE(lock.has_value()) << lock.error().message;
  EXPECT_FALSE(other.tryLock(LOCK_SH));
  EXPECT_EQ(sink.text, "\033[0;32m[INFO]\033[0m waiting for the lock of " + dir.path() + "\n");
}

}  // namespace
}  // namespace tunrig
