// The temporary file for findings past their budget: unnamed, and none where it cannot be made.
#include "sys/findingfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace tunrig {
namespace {

using test::TempDir;

// Sets TMPDIR for the test's life, and puts back what it was.
class TmpDirSetting {
 public:
  explicit TmpDirSetting(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    value ? ::setenv("TMPDIR", value, 1) : ::unsetenv("TMPDIR");
  }
  ~TmpDirSetting() { saved_ ? ::setenv("TMPDIR", saved_->c_str(), 1) : ::unsetenv("TMPDIR"); }

 private:
  std::optional<std::string> saved_;
};

// How many of this process's descriptors are open on a file in `dir`.
int openIn(const std::string& dir) {
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with(dir + "/")) ++count;
  }
  return count;
}

TEST(FindingFile, MadeInTmpdirWhenAbsoluteAtTheFirstAppendAndLeavesNoName) {
  TempDir dir;
  TmpDirSetting setting(dir.path().c_str());
  EXPECT_EQ(findingFileDirectory(), dir.path());
  std::unique_ptr<FindingStore> store = openFindingFile();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(openIn(dir.path()), 0);  // an audit that never spills makes no file
  EXPECT_EQ(store->append("first"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(openIn(dir.path()), 1);
  EXPECT_EQ(store->append(" second"), std::optional<std::uint64_t>(5));
  std::string back(7, '\0');
  ASSERT_TRUE(store->read(5, std::span<char>(back.data(), 7)));
  EXPECT_EQ(back, " second");
  EXPECT_FALSE(store->read(8, std::span<char>(back.data(), 7)));  // past its end
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(FindingFile, ElsewhereTmpOrNone) {
  struct Case {
    const char* tmpdir;
    std::string directory;
    bool made;
  };
  const Case cases[] = {
      {nullptr, "/tmp", true},   {"relative/dir", "/tmp", true},
      {"", "/tmp", true},        {"/no/such/directory", "/no/such/directory", false},
      {"/proc", "/proc", false},  // takes no O_TMPFILE
  };
  for (const Case& c : cases) {
    TmpDirSetting setting(c.tmpdir);
    EXPECT_EQ(findingFileDirectory(), c.directory) << c.directory;
    std::unique_ptr<FindingStore> store = openFindingFile();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->append("x").has_value(), c.made) << c.directory;
  }
}

}  // namespace
}  // namespace tunrig
