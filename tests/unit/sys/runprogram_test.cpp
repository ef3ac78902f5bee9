// Running a program by its path with fixed words: what it gets from us, what we get from it.
#include "sys/runprogram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tunrig {
namespace {

ProgramResult run(const std::vector<std::string_view>& argv, const std::string& path = "/bin/sh",
                  std::string* errors = nullptr) {
  std::string ignored;
  auto result = runProgram(path, argv, errors ? *errors : ignored);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  return result ? std::move(*result) : ProgramResult{};
}

// Its output, its error text and how it ended come back, each apart: nothing of its error
// stream reaches our output or our own error stream.
TEST(RunProgram, OutputErrorTextAndStatusComeBackApart) {
  struct Case {
    const char* script;
    std::string_view out;
    std::string_view errors;
    int status;
  };
  const Case cases[] = {
      {"printf 'a\\tb\\n'; printf 'oops' >&2; exit 3", "a\tb\n", "oops", 3},
      {"printf 'x'", "x", "", 0},
      {"echo gone >&2; exit 1", "", "gone\n", 1},
      // Standard input is /dev/null: a reader gets its end at once instead of waiting.
      {"cat; echo done", "done\n", "", 0},
      {"readlink /proc/$$/fd/0", "/dev/null\n", "", 0},
  };
  for (const Case& c : cases) {
    std::string errors = "left from before";
    ProgramResult r = run({"sh", "-c", c.script}, "/bin/sh", &errors);
    EXPECT_EQ(r.out.view(), c.out) << c.script;
    EXPECT_EQ(errors, c.errors) << c.script;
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

// Both pipes are read as they fill: a program that writes 1 MiB to each, one after the other in
// either order or both at once, never waits for us; all of its output comes back, and the first
// 4 KiB of its error text.
TEST(RunProgram, MuchOutputAndErrorTextAreReadWithoutStalling) {
  const char* scripts[] = {
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o",
      "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2",
      "head -c 1048576 /dev/zero | tr '\\0' e >&2 & head -c 1048576 /dev/zero | tr '\\0' o; wait",
  };
  for (const char* script : scripts) {
    std::string errors;
    ProgramResult r = run({"sh", "-c", script}, "/bin/sh", &errors);
    EXPECT_EQ(r.out.view(), std::string(1 << 20, 'o')) << script;
    EXPECT_EQ(errors, std::string(kErrorTextLimit, 'e')) << script;
    EXPECT_TRUE(r.succeeded()) << script;
    EXPECT_FALSE(r.timedOut) << script;
  }
}

TEST(RunProgram, AProgramThatCannotStartIsAnError) {
  std::string errors;
  auto r = runProgram("/nonexistent/wg", std::vector<std::string_view>{"wg"}, errors);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "run /nonexistent/wg: No such file or directory");
}

// True once `pid` has ended (gone, or a zombie nobody reaped yet); waits up to 10 s for it.
bool endsSoon(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t close = line.rfind(')');
    if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A program that does not finish within its limit is killed with every process of its group,
// whether it never ends, ends but leaves a child that holds its output open, or closes its
// output and goes on; what it wrote before comes back.
TEST(RunProgram, AProgramPastItsLimitIsKilledWithItsGroup) {
  struct Case {
    const char* script;
    std::string_view out;  // empty: the pid of the child it left
  };
  const Case cases[] = {
      {"echo partial; exec /bin/sleep 1000", "partial\n"},
      {"exec >&-; /bin/sleep 1000", "closed"},
      {"/bin/sleep 1000 & echo $!", ""},
      {"/bin/sleep 1000 & echo $!; wait", ""},
  };
  for (const Case& c : cases) {
    std::string errors;
    auto r = runProgram("/bin/sh", std::vector<std::string_view>{"sh", "-c", c.script}, errors,
                        std::chrono::milliseconds(300));
    ASSERT_TRUE(r.has_value()) << c.script << r.error().message;
    EXPECT_TRUE(r->timedOut) << c.script;
    EXPECT_FALSE(r->succeeded()) << c.script;
    std::string out(r->out.view());
    if (c.out.empty()) {
      ASSERT_FALSE(out.empty()) << c.script;
      EXPECT_TRUE(endsSoon(std::stoi(out))) << c.script;
    } else {
      EXPECT_EQ(out, c.out == "closed" ? "" : c.out) << c.script;
    }
  }
  // One that ends in time is not touched.
  std::string errors;
  auto quick = runProgram("/bin/sh", std::vector<std::string_view>{"sh", "-c", "echo done"}, errors,
                          std::chrono::milliseconds(10000));
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->timedOut);
  EXPECT_TRUE(quick->succeeded());
  EXPECT_EQ(quick->out.view(), "done\n");
}

// Input larger than a pipe holds (64 KiB) goes in as the child reads it, while its output is
// read; a child that reads none of it, or only part, and exits does not hang the run, and the
// broken pipe ends neither the run nor tunrig (SIGPIPE at its default, as a process starts).
TEST(RunProgramWithInput, InputPastAPipeBufferReachesItOrIsDroppedWhenItStopsReading) {
  std::string input(1 << 20, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* script;
    std::string_view out;  // "echo": the whole input back
    int status;
  };
  const Case cases[] = {
      {"cat", "echo", 0},
      {"wc -c", "1048576\n", 0},
      {"exit 4", "", 4},
      {"head -c 100000 >/dev/null; echo part", "part\n", 0},
      {"exec <&-; sleep 0.2; echo closed", "closed\n", 0},
  };
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  for (const Case& c : cases) {
    std::string errors;
    auto r = runProgramWithInput("/bin/sh", std::vector<std::string_view>{"sh", "-c", c.script},
                                 input, errors);
    ASSERT_TRUE(r.has_value()) << c.script << ": " << r.error().message;
    EXPECT_EQ(r->out.view(), c.out == "echo" ? std::string_view(input) : c.out) << c.script;
    EXPECT_EQ(r->exitStatus, c.status) << c.script;
    EXPECT_FALSE(r->timedOut) << c.script;
    EXPECT_EQ(errors, "") << c.script;
  }
  // No SIGPIPE is left pending or blocked for this thread.
  sigset_t pending, mask;
  sigpending(&pending);
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::signal(SIGPIPE, previous);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

// One that neither reads its input nor ends is killed at its limit, with the input still
// unwritten; its error stream comes back, cut at kErrorTextLimit.
TEST(RunProgramWithInput, AStalledReaderIsKilledAtItsLimitAndItsErrorsAreKept) {
  const std::string input(1 << 20, 'k');
  std::string errors;
  auto stalled = runProgramWithInput(
      "/bin/sh", std::vector<std::string_view>{"sh", "-c", "echo waiting >&2; exec sleep 1000"},
      input, errors, std::chrono::milliseconds(300));
  ASSERT_TRUE(stalled.has_value()) << stalled.error().message;
  EXPECT_TRUE(stalled->timedOut);
  EXPECT_EQ(errors, "waiting\n");
  std::string many;
  auto noisy = runProgramWithInput(
      "/bin/sh",
      std::vector<std::string_view>{"sh", "-c", "cat >/dev/null; head -c 10000 /dev/zero >&2"},
      input, many);
  ASSERT_TRUE(noisy.has_value()) << noisy.error().message;
  EXPECT_TRUE(noisy->succeeded());
  EXPECT_EQ(many, std::string(kErrorTextLimit, '\0'));
}

TEST(LimitText, WholeSecondsOrTenths) {
  EXPECT_EQ(limitText(std::chrono::milliseconds(10000)), "10 s");
  EXPECT_EQ(limitText(std::chrono::milliseconds(1500)), "1.5 s");
  EXPECT_EQ(limitText(std::chrono::milliseconds(300)), "0.3 s");
}

TEST(FirstExistingPath, TheFirstThatIsThere) {
  const std::string_view some[] = {"/nonexistent/a", "/bin/sh", "/usr/bin/env"};
  const std::string_view none[] = {"/nonexistent/a", "/nonexistent/b"};
  EXPECT_EQ(firstExistingPath(some), "/bin/sh");
  EXPECT_EQ(firstExistingPath(none), std::nullopt);
}

}  // namespace
}  // namespace tunrig
