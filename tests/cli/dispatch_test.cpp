// The command word: bare invocation, version, unknown words.
#include <gtest/gtest.h>

#include "run_binary.h"

namespace tunrig::test {
namespace {

// Follows the error line on standard output, not standard error, which the tests for unknown words
// expect to stay empty.
const std::string kAvailable =
    "Available: generate, validate, audit, status, orvo-peer, orvo-sync, remove, disable, enable, "
    "expire, rotate, route, keys, version\n";

TEST(Dispatch, BareInvocationPrintsTwoUsageLines) {
  RunResult r = runTunrig({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "tunrig 1.0.0\nCommands: generate, validate, audit, status, orvo-peer, orvo-sync, "
            "remove, disable, enable, expire, rotate, route, keys, version\n");
  EXPECT_EQ(r.err, "");
}

// The extra words would be an unknown flag and a stray argument if they were parsed, so status 0
// shows that they are not.
TEST(Dispatch, VersionAndItsAliasesIgnoreLaterWords) {
  for (const char* word : {"version", "-v", "--version"}) {
    RunResult r = runTunrig({word, "--bogus", "x"});
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "tunrig 1.0.0\n") << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

// Matching is exact: case counts, a prefix such as "key" or a longer word such as "keys2" does not
// match, and no help word exists.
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

// The words of a short command line are held apart from a long one's; either way every word
// reaches the command. The last --name wins, so it shows that the final words arrived.
TEST(Dispatch, EveryWordOfALongCommandLineReachesTheCommand) {
  const std::string key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  // Five words are fixed and two come last, so 7 adds no filler, while 50 adds 43, from --name=x5
  // to --name=x47. The values 15, 16 and 17 step across 16.
  for (size_t words : {7, 15, 16, 17, 50}) {  // after the program name
    std::vector<std::string> args = {"orvo-peer", "--pub", key, "--ip", "10.8.0.7"};
    while (args.size() < words - 2) args.push_back("--name=x" + std::to_string(args.size()));
    args.insert(args.end(), {"--name", "last"});
    ASSERT_EQ(args.size(), words);
    RunResult r = runTunrig(args);
    EXPECT_EQ(r.status, 0) << words << " words";
    EXPECT_NE(r.out.find("\n# last\n"), std::string::npos) << words << " words: " << r.out;
  }
}

}  // namespace
}  // namespace tunrig::test
