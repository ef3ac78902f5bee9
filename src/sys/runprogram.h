// Running another program the way a careful script would not: by an absolute path, with a fixed
// argument list, no shell and an empty environment, so nothing of the caller's environment or
// of its words can change what runs. Its standard output may hold secrets (wg's dump holds the
// interface's private key): it is read into a wiping buffer.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace tunrig {

// The first of `paths` that exists, whatever it is; nothing when none does.
std::optional<std::string_view> firstExistingPath(std::span<const std::string_view> paths);

struct ProgramResult {
  SecretText out;         // all of its standard output
  int exitStatus = 0;     // when it exited
  int signal = 0;         // the signal that ended it; 0 when it exited
  bool timedOut = false;  // killed at the time limit, its group with it
  bool succeeded() const { return !timedOut && signal == 0 && exitStatus == 0; }
};

// How long a run of another program may take, its output and its end, unless told otherwise.
inline constexpr std::chrono::milliseconds kProgramTimeLimit{10000};

// What of a program's standard error is kept: its first 4 KiB. The rest is read and dropped, so
// a program that writes much there never waits for us.
inline constexpr size_t kErrorTextLimit = 4096;

// Runs the program at `path` with `argv` (its own name first), an empty environment, standard
// input on /dev/null, its standard output and standard error each into a pipe of ours and no
// other descriptor of ours open, every signal at its default and none blocked, in a process
// group of its own; waits until it ends and both pipes do. Both are read as they fill (one poll
// over the two), whatever the program writes to either, in any order: its output into the
// result, the first kErrorTextLimit bytes of its error stream into `errors` (never printed by
// this unit: a caller may show a line of it inside a message of its own). When that takes
// longer than `limit`, it and every process of its group are killed (SIGKILL): the result is
// timedOut. Errors: "run <path>: <reason>" when it cannot be started, and the system's text of
// a pipe, read or wait that failed.
Result<ProgramResult> runProgram(const std::string& path, std::span<const std::string_view> argv,
                                 std::string& errors,
                                 std::chrono::milliseconds limit = kProgramTimeLimit);

// As runProgram, but the child's standard input is a pipe that carries `input` (which may be a
// secret: it is written from where it lies, never copied), written as the child reads it.
Result<ProgramResult> runProgramWithInput(const std::string& path,
                                          std::span<const std::string_view> argv,
                                          std::string_view input, std::string& errors,
                                          std::chrono::milliseconds limit = kProgramTimeLimit);

// A time limit as a message says it: "10 s", "1.5 s".
std::string limitText(std::chrono::milliseconds limit);

}  // namespace tunrig
