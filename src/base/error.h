// Errors are values: an Error carries the one message text a command prints with fail().
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tunrig {

struct Error {
  std::string message;
  int code = 0;  // errno of the system call that failed, where one did
};

// Empty on success.
using MaybeError = std::optional<Error>;

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace tunrig
