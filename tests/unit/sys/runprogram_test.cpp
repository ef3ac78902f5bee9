// Running a program by its path with fixed words: what it gets from us, what we get from it.
#include "sys/runprogram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace tunrig {
namespace {

ProgramResult run(const std::vector<std::string_view>& argv, const std::string& path = "/bin/sh") {
  auto result = runProgram(path, argv);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  return result ? std::move(*result) : ProgramResult{};
}

TEST(RunProgram, OutputErrorAndStatusComeBackApart) {
  struct Case {
    const char* script;
    std::string_view out;
    std::string_view err;
    int status;
  };
  const Case cases[] = {
      {"printf 'a\\tb\\n'; printf 'oops' >&2; exit 3", "a\tb\n", "oops", 3},
      {"printf 'x'", "x", "", 0},
      {"echo gone >&2; exit 1", "", "gone\n", 1},
      // Standard input is /dev/null: a reader gets its end at once instead of waiting.
      {"cat; echo done", "done\n", "", 0},
  };
  for (const Case& c : cases) {
    ProgramResult r = run({"sh", "-c", c.script});
    EXPECT_EQ(r.out.view(), c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.exitStatus, c.status) << c.script;
    EXPECT_EQ(r.signal, 0) << c.script;
    EXPECT_EQ(r.succeeded(), c.status == 0) << c.script;
  }
}

TEST(RunProgram, WordsReachItAsTheyAreAndTheEnvironmentIsEmpty) {
  ProgramResult echoed = run({"echo", "$HOME", "*", "a b;c"}, "/bin/echo");
  EXPECT_EQ(echoed.out.view(), "$HOME * a b;c\n");
  ASSERT_EQ(::setenv("TUNRIG_RUN_TEST", "leaked", 1), 0);
  ProgramResult env = run({"env"}, "/usr/bin/env");
  ::unsetenv("TUNRIG_RUN_TEST");
  EXPECT_EQ(env.out.view(), "");
  EXPECT_TRUE(env.succeeded());
}

// A descriptor of ours that would survive exec, and a signal we ignore, do not reach it.
TEST(RunProgram, ItGetsNoDescriptorOfOursAndDefaultSignals) {
  int inherited = ::dup(STDIN_FILENO);  // no close-on-exec
  ASSERT_GE(inherited, 3);
  auto previous = std::signal(SIGTERM, SIG_IGN);
  std::string probe = "for fd in 0 1 2 " + std::to_string(inherited) +
                      "; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done";
  ProgramResult fds = run({"sh", "-c", probe});
  ProgramResult killed = run({"sh", "-c", "kill -TERM $$; echo survived"});
  std::signal(SIGTERM, previous);
  ::close(inherited);
  EXPECT_EQ(fds.out.view(), "0 1 2 ");
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_EQ(killed.out.view(), "");
  EXPECT_FALSE(killed.succeeded());
}

// Both pipes are read as they fill: a program that writes much to each does not stall, all of
// its output comes back and its error text is cut at the limit.
TEST(RunProgram, MuchOnBothPipesIsReadWithoutStalling) {
  ProgramResult r =
      run({"sh", "-c",
           "head -c 300000 /dev/zero >&2; head -c 1000000 /dev/zero; head -c 5 /dev/zero >&2"});
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.err.size(), kMaxErrorText);
  EXPECT_TRUE(r.succeeded());
}

TEST(RunProgram, AProgramThatCannotStartIsAnError) {
  auto r = runProgram("/nonexistent/wg", std::vector<std::string_view>{"wg"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "run /nonexistent/wg: No such file or directory");
}

TEST(FirstExistingPath, TheFirstThatIsThere) {
  const std::string_view some[] = {"/nonexistent/a", "/bin/sh", "/usr/bin/env"};
  const std::string_view none[] = {"/nonexistent/a", "/nonexistent/b"};
  EXPECT_EQ(firstExistingPath(some), "/bin/sh");
  EXPECT_EQ(firstExistingPath(none), std::nullopt);
}

}  // namespace
}  // namespace tunrig
