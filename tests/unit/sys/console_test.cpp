// Byte layout of the console lines and the one-write-per-line rule.
#include "sys/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace tunrig {
namespace {

struct LineCase {
  const char* name;
  // The pointer's type picks the overload that takes a single string_view; info and fail are also
  // called with a message and a value.
  void (Console::*call)(std::string_view);
  std::string msg;
  std::string expected;
};

TEST(Console, TaggedLinesHaveTheExactBytes) {
  // "50% done %s" must come out unchanged, so a message is never used as a format string. An empty
  // message keeps the space after its tag, a newline inside passes through as it is, and prompt
  // alone adds no newline.
  const LineCase cases[] = {
      {"info", &Console::info, "file is valid", "\033[0;32m[INFO]\033[0m file is valid\n"},
      {"warn", &Console::warn, "x exists", "\033[1;33m[WARN]\033[0m x exists\n"},
      {"fail", &Console::fail, "50% done %s", "\033[0;31m[ERROR]\033[0m 50% done %s\n"},
      {"empty", &Console::fail, "", "\033[0;31m[ERROR]\033[0m \n"},
      {"newline inside", &Console::info, "a\nb", "\033[0;32m[INFO]\033[0m a\nb\n"},
      {"plain", &Console::line, "PrivateKey: k", "PrivateKey: k\n"},
      {"prompt", &Console::prompt, "Enter hostname: ", "Enter hostname: "},
  };
  for (const LineCase& c : cases) {
    // A new sink for each case, so that writes counts this one call.
    StringSink sink;
    Console console(sink);
    (console.*c.call)(c.msg);
    EXPECT_EQ(sink.text, c.expected) << c.name;
    EXPECT_EQ(sink.writes, 1) << c.name;
  }
}

TEST(Console, MessageAndValueMakeOneLineInOneWrite) {
  StringSink sink;
  Console console(sink);
  // The two parts are joined with nothing between them; the space comes from the end of the
  // message.
  console.info("valid allowed IP ", "10.0.0.1/32");
  console.fail("invalid address ", "");
  EXPECT_EQ(sink.text,
            "\033[0;32m[INFO]\033[0m valid allowed IP 10.0.0.1/32\n"
            "\033[0;31m[ERROR]\033[0m invalid address \n");
  EXPECT_EQ(sink.writes, 2);
}

TEST(Console, FindingsStandAtTheirFileAndLine) {
  struct Case {
    Finding finding;
    std::string expected;
  };
  const Case cases[] = {
      {{Severity::Error, FindingKind::BadKey, "cfg/a.conf", 12, "address 10.8.0.7 already used"},
       "\033[0;31m[ERROR]\033[0m cfg/a.conf:12: address 10.8.0.7 already used\n"},
      {{Severity::Warning, FindingKind::BadKey, "cfg/a.conf", 0, "mode 0640"},
       "\033[1;33m[WARN]\033[0m cfg/a.conf: mode 0640\n"},
      {{Severity::Error, FindingKind::BadKey, "", 0, "stat cfg: No such file or directory"},
       "\033[0;31m[ERROR]\033[0m stat cfg: No such file or directory\n"},
      {{Severity::Warning, FindingKind::BadKey, "hub.conf", 2147483647, "x"},
       "\033[1;33m[WARN]\033[0m hub.conf:2147483647: x\n"},
  };
  for (const Case& c : cases) {
    StringSink sink;
    Console console(sink);
    console.finding(c.finding);
    EXPECT_EQ(sink.text, c.expected);
    EXPECT_EQ(sink.writes, 1) << c.expected;
  }
}

TEST(Console, FindingPrinterPrintsAndCounts) {
  StringSink sink;
  Console console(sink);
  FindingPrinter printer(console);
  printer.report({Severity::Error, FindingKind::BadKey, "a", 1, "x"});
  printer.report({Severity::Warning, FindingKind::BadKey, "a", 2, "y"});
  printer.report({Severity::Error, FindingKind::BadKey, "b", 0, "z"});
  EXPECT_EQ(sink.text,
            "\033[0;31m[ERROR]\033[0m a:1: x\n\033[1;33m[WARN]\033[0m a:2: y\n"
            "\033[0;31m[ERROR]\033[0m b: z\n");
  // Each severity has its own count: the errors at a:1 and b make 2, the warning at a:2 makes 1.
  EXPECT_EQ(printer.errors(), 2);
  EXPECT_EQ(printer.warnings(), 1);
}

TEST(Console, InfoLineIs32BytesForFileIsValid) {
  StringSink sink;
  Console console(sink);
  console.info("file is valid");
  // 7 bytes of colour, 6 of [INFO], 4 of reset, a space, 13 of message and the newline: 7 + 6 + 4
  // + 1 + 13 + 1 = 32.
  EXPECT_EQ(sink.text.size(), 32u);
}

TEST(Console, HeadWritesThreeBlueLines) {
  StringSink sink;
  Console console(sink);
  console.head("");
  const std::string rule = "\033[0;34m================================\033[0m\n";
  EXPECT_EQ(sink.text, rule + "\033[0;34m\033[0m\n" + rule);
  // Unlike the tagged lines, a heading is three units, each with its own write; an empty title
  // still gets its colour and reset codes.
  EXPECT_EQ(sink.writes, 3);
}

TEST(Console, FailedWriteIsRemembered) {
  // /dev/full opens normally but fails every write with ENOSPC, so only the write can set the
  // flag.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  FdSink sink(fd);
  Console console(sink);
  EXPECT_FALSE(console.writeFailed());
  console.info("lost");
  // info hands back no result here, so a caller learns of the lost line by asking the console
  // afterwards.
  EXPECT_TRUE(console.writeFailed());
  ::close(fd);
}

TEST(Console, FdSinkWritesEveryPieceInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    FdSink sink(fds[1]);
    Console console(sink);
    console.warn("w");
    console.line("");
  }
  ::close(fds[1]);
  char buf[128];
  // Both lines, 20 bytes and 1, already wait in the pipe, so one read returns them together.
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "\033[1;33m[WARN]\033[0m w\n\n");
}

TEST(Console, FdSinkTakesMorePiecesThanALineHas) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdSink sink(fds[1]);
  // Twelve pieces, one of them empty, which must neither end the output early nor add a byte: 11
  // letters and a newline arrive.
  EXPECT_TRUE(sink.write({"a", "b", "", "c", "d", "e", "f", "g", "h", "i", "j", "k\n"}));
  ::close(fds[1]);
  char buf[64];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "abcdefghijk\n");
}

// Short units are copied and written at once, longer ones go out with writev from where they
// are; both must arrive whole and in order, on either side of the limit.
TEST(Console, FdSinkWritesShortAndLongUnitsWhole) {
  // The pieces below are views into these two strings, which therefore have to outlive the table.
  // They make 1000 + 0 + 24 = 1024 bytes, 1000 + 25 = 1025, and 8 * 300 + 2000 = 4400.
  const std::string k(300, 'k');
  const std::string big(2000, 'b');
  const struct {
    const char* name;
    std::initializer_list<std::string_view> pieces;
  } cases[] = {
      {"1024 bytes",
       {std::string_view(big).substr(0, 1000), std::string_view(),
        std::string_view(k).substr(0, 24)}},
      {"1025 bytes", {std::string_view(big).substr(0, 1000), std::string_view(k).substr(0, 25)}},
      {"nine long pieces", {k, k, k, k, k, k, k, k, big}},
  };
  for (const auto& c : cases) {
    std::string expected;
    for (std::string_view p : c.pieces) expected.append(p);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FdSink sink(fds[1]);
    EXPECT_TRUE(sink.write(c.pieces)) << c.name;
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    // The last case is larger than buf, so one read cannot take it all. The loop ends when read
    // returns 0, which happens only because the write end was closed first; left open, it would
    // block here.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, expected) << c.name;
  }
}

}  // namespace
}  // namespace tunrig
