// Running another program the way a careful script would not: by an absolute path, with a fixed
// argument list, no shell and an empty environment, so nothing of the caller's environment or
// of its words can change what runs. Its standard output may hold secrets (wg's dump holds the
// interface's private key): it is read into a wiping buffer.
#pragma once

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
  SecretText out;      // all of its standard output
  int exitStatus = 0;  // when it exited
  int signal = 0;      // the signal that ended it; 0 when it exited
  bool succeeded() const { return signal == 0 && exitStatus == 0; }
};

// Runs the program at `path` with `argv` (its own name first), an empty environment, standard
// input and standard error on /dev/null and no descriptor of ours open but the pipe it writes
// its output into, every signal at its default and none blocked; waits until it ends. Errors:
// "run <path>: <reason>" when it cannot be started, and the system's text of a pipe, read or
// wait that failed.
Result<ProgramResult> runProgram(const std::string& path, std::span<const std::string_view> argv);

}  // namespace tunrig
