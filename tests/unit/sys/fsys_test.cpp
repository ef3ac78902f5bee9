// readRegularFile's two ways of holding a file: a mapping for large files, a buffer otherwise.
#include "sys/fsys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "temp_dir.h"

namespace tunrig {
namespace {

using test::TempDir;

// Every byte value, so that a mapping or a copy that drops or changes bytes shows.
std::string patterned(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST(ReadRegularFile, LargeFilesAreMappedSmallAndEmptyOnesRead) {
  struct Case {
    const char* name;
    std::string content;
    bool mapped;
  };
  const Case cases[] = {
      {"1 MiB and a bit", patterned((1 << 20) + 123), true},
      {"100 bytes", patterned(100), false},
      {"empty", "", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.write("f.conf", c.content);
    auto content = readRegularFile(AT_FDCWD, path, path);
    ASSERT_TRUE(content.has_value()) << c.name << ": " << content.error().message;
    EXPECT_EQ(content->isMapped(), c.mapped) << c.name;
    EXPECT_TRUE(content->text() == c.content) << c.name;
    // Moved, it still holds the same bytes, and the object moved from holds none.
    FileContent moved = std::move(*content);
    EXPECT_TRUE(moved.text() == c.content) << c.name;
    EXPECT_TRUE(content->text().empty()) << c.name;
  }
}

// A file that reports no size (as the kernel's own files do) is read to its end all the same.
TEST(ReadRegularFile, FileWithoutASizeIsReadToTheEnd) {
  auto content = readRegularFile(AT_FDCWD, "/proc/self/status", "/proc/self/status");
  ASSERT_TRUE(content.has_value()) << content.error().message;
  EXPECT_FALSE(content->isMapped());
  EXPECT_TRUE(content->text().starts_with("Name:"));
  EXPECT_TRUE(content->text().ends_with("\n"));
}

// A file past the limit is not read, whatever it holds: a sparse one of any apparent size is as
// cheap to refuse as to make. At the limit, it is read.
TEST(ReadRegularFile, FileLargerThanTheLimitIsNotRead) {
  TempDir dir;
  const std::string path = dir.write("big.conf", "[Interface]\n");
  for (off_t size : {kMaxReadSize + 1, off_t{1} << 40}) {
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << size;
    struct stat st {};
    auto content = readRegularFile(AT_FDCWD, path, path, &st);
    ASSERT_FALSE(content.has_value()) << size;
    EXPECT_EQ(content.error().message, "read " + path + ": larger than 256 MiB") << size;
  }
  ASSERT_EQ(::truncate(path.c_str(), kMaxReadSize), 0);
  auto content = readRegularFile(AT_FDCWD, path, path);
  ASSERT_TRUE(content.has_value()) << content.error().message;
  EXPECT_EQ(content->text().size(), static_cast<size_t>(kMaxReadSize));
  EXPECT_TRUE(content->text().starts_with("[Interface]\n"));
}

}  // namespace
}  // namespace tunrig
