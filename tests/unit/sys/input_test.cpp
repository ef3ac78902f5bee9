// Reading answers line by line from a descriptor, as the prompts do with standard input.
#include "sys/input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tunrig {
namespace {

// Feeds the same table of inputs to FdLineReader through a pipe and to StringLineReader as one
// string, and expects the same lines from both. A returned line keeps its line feed, so an empty
// line is "\n" and "" is left to mean the end of the input.
struct ReadCase {
  const char* name;
  std::vector<std::string> writes;  // each handed to write(2) whole, before any reading
  std::vector<std::string> lines;   // what readLine returns in turn; then only ""
};

std::vector<ReadCase> readCases() {
  // With its line feed this makes 10001 bytes, so the line has to be put together from several
  // reads of 4096.
  const std::string longLine(10000, 'k');
  const std::string chunkLine = std::string(4095, 'c') + "\n";  // exactly one read buffer
  return {
      {"empty input", {}, {}},
      {"one line with line feed", {"n1\n"}, {"n1\n"}},
      {"one line without line feed", {"n1"}, {"n1"}},
      {"several answers in one write", {"n1\n10.8.0.7\ny"}, {"n1\n", "10.8.0.7\n", "y"}},
      {"answers over several writes", {"n", "1\n10.8", ".0.7\n"}, {"n1\n", "10.8.0.7\n"}},
      {"empty lines", {"\n\n x \n"}, {"\n", "\n", " x \n"}},
      {"carriage return stays", {"yes\r\n"}, {"yes\r\n"}},
      {"line longer than a read", {longLine + "\nnext\n"}, {longLine + "\n", "next\n"}},
      {"long last line without feed", {"a\n" + longLine}, {"a\n", longLine}},
      {"line ending at the buffer edge", {chunkLine + "b\n"}, {chunkLine, "b\n"}},
      {"NUL bytes kept", {std::string("a\0b\n", 4)}, {std::string("a\0b\n", 4)}},
  };
}

TEST(FdLineReader, ReadsLinesFromAPipe) {
  for (const ReadCase& c : readCases()) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    for (const std::string& w : c.writes) {
      // Nothing reads yet, so a case must fit in the pipe or this write would block; the largest
      // here is 10006 bytes.
      ASSERT_EQ(::write(fds[1], w.data(), w.size()), static_cast<ssize_t>(w.size())) << c.name;
    }
    ::close(fds[1]);
    FdLineReader reader(fds[0]);
    for (const std::string& expected : c.lines) EXPECT_EQ(reader.readLine(), expected) << c.name;
    EXPECT_EQ(reader.readLine(), "") << c.name;
    // Asked again after the end, the reader must still answer "" and not repeat its last line.
    EXPECT_EQ(reader.readLine(), "") << c.name;
    ::close(fds[0]);
  }
}

TEST(StringLineReader, ServesTheSameLinesAsAPipe) {
  for (const ReadCase& c : readCases()) {
    std::string all;
    for (const std::string& w : c.writes) all += w;
    StringLineReader reader(all);
    for (const std::string& expected : c.lines) EXPECT_EQ(reader.readLine(), expected) << c.name;
    EXPECT_EQ(reader.readLine(), "") << c.name;
  }
}

TEST(FdLineReader, ClosedDescriptorReadsAsEndOfInput) {
  // read(2) on -1 fails with EBADF, and a prompt must see that as no answer.
  FdLineReader reader(-1);
  EXPECT_EQ(reader.readLine(), "");
}

}  // namespace
}  // namespace tunrig
