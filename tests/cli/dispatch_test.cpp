// The command word: bare invocation, version, unknown words.
#include <gtest/gtest.h>

#include "run_binary.h"

namespace tunrig::test {
namespace {

const std::string kAvailable =
    "Available: generate, validate, audit, orvo-peer, orvo-sync, keys, version\n";

TEST(Dispatch, BareInvocationPrintsTwoUsageLines) {
  RunResult r = runTunrig({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "tunrig 1.0.0\nCommands: generate, validate, audit, orvo-peer, orvo-sync, keys, version\n");
  EXPECT_EQ(r.err, "");
}

TEST(Dispatch, VersionAndItsAliasesIgnoreLaterWords) {
  for (const char* word : {"version", "-v", "--version"}) {
    RunResult r = runTunrig({word, "--bogus", "x"});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "tunrig 1.0.0\n") << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

TEST(Dispatch, UnknownWordsAreRejectedWithStatus2) {
  for (const char* word : {"nope", "Version", "KEYS", "help", "-h", "--help", "key", "keys2"}) {
    RunResult r = runTunrig({word});
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.out, errorLine(std::string("unknown command: ") + word) + kAvailable) << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

TEST(Dispatch, EmptyCommandWordEndsTheErrorInItsBlank) {
  RunResult r = runTunrig({""});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "\033[0;31m[ERROR]\033[0m unknown command: \n" + kAvailable);
}

TEST(Dispatch, UnknownWordIsShownAsTypedUnlessItHoldsAControl) {
  struct Case {
    std::string word, shown;
  };
  const Case cases[] = {
      {"50% \tcaf\xc3\xa9", "50% \tcaf\xc3\xa9"},
      {"50% \t\x01", R"("50% \t\x01")"},
      {"\x1b[2J\x1b]0;owned\x07", R"("\x1b[2J\x1b]0;owned\a")"},
      {"x\r\xc2\x9b", R"("x\r\u009b")"},
  };
  for (const Case& c : cases) {
    RunResult r = runTunrig({c.word});
    EXPECT_EQ(r.status, 2) << c.shown;
    EXPECT_EQ(r.out, errorLine("unknown command: " + c.shown) + kAvailable) << c.shown;
  }
}

}  // namespace
}  // namespace tunrig::test
