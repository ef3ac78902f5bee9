// The directory lock, its modes and its wait.
#include "sys/lock.h"
#include "file_probes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace tunrig {
namespace {

using test::namesIn;
using test::TempDir;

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

TEST(DirectoryLock, DirectoryLockExcludesOthersAndLeavesNothing) {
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
TEST(DirectoryLock, SharedLockIsSharedByReadersOnly) {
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
TEST(DirectoryLock, LockHeldByAnotherIsWaitedForUpToTheLimit) {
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
TEST(DirectoryLock, LockSetFreeDuringTheWaitIsTaken) {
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
