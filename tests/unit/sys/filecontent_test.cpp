// readRegularFile's two ways of holding a file: a mapping for large files, a buffer otherwise.
#include "sys/filecontent.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

// The reader of small files only leaves unread what readRegularFile would map, and says how
// large it is.
TEST(ReadSmallRegularFile, LeavesLargeFilesUnreadAndReadsTheRest) {
  TempDir dir;
  const std::string small = patterned(64 * 1024 - 1);
  std::string path = dir.write("small.conf", small);
  struct stat st {};
  auto read = readSmallRegularFile(AT_FDCWD, path, path, &st);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  ASSERT_TRUE(read->has_value());
  EXPECT_FALSE((*read)->isMapped());
  EXPECT_TRUE((*read)->text() == small);

  path = dir.write("large.conf", patterned(64 * 1024));
  read = readSmallRegularFile(AT_FDCWD, path, path, &st);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_FALSE(read->has_value());
  EXPECT_EQ(st.st_size, 64 * 1024);

  path = dir.path() + "/none.conf";
  read = readSmallRegularFile(AT_FDCWD, path, path, &st);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "open " + path + ": No such file or directory");
}

// The resident size in KiB of this process's mapping that holds `at`, from /proc/self/smaps.
long residentKib(const char* at) {
  std::ifstream smaps("/proc/self/smaps");
  const auto where = reinterpret_cast<std::uintptr_t>(at);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find(' ') < 30) {
      inside = where >= begin && where < end;
    } else if (inside && line.starts_with("Rss:")) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

// Pages given back leave the process's memory, and read again they hold the same bytes; a
// stretch of less than a page gives nothing back, and a buffer of its own never does.
TEST(ReadRegularFile, PagesGivenBackAreReadAgainFromTheFile) {
  TempDir dir;
  const std::string bytes = patterned((1 << 20) + 123);
  std::string path = dir.write("f.conf", bytes);
  auto content = readRegularFile(AT_FDCWD, path, path);
  ASSERT_TRUE(content.has_value() && content->isMapped());
  const char* map = content->text().data();
  EXPECT_GE(residentKib(map), 1024);
  EXPECT_EQ(content->giveBack(100, 200), 100u);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(content->giveBack(1, bytes.size()), bytes.size() / page * page);
  EXPECT_LE(residentKib(map), 2 * static_cast<long>(page / 1024));
  EXPECT_TRUE(content->text() == bytes);

  std::string small = dir.write("small.conf", "[Interface]\n");
  auto buffered = readRegularFile(AT_FDCWD, small, small);
  ASSERT_TRUE(buffered.has_value());
  EXPECT_EQ(buffered->giveBack(0, 12), 0u);
  EXPECT_EQ(buffered->text(), "[Interface]\n");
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
