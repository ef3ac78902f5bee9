// What a shell prints for a script: for the tests of words and command lines that the operator
// copies into a shell.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tunrig::test {

// The standard output of `shell -c script` under LC_ALL=`locale`, or "exit <status>" when it
// fails. popen's own shell expands the script from the environment as one word, untouched.
inline std::string shellOutput(const char* shell, const std::string& script,
                               const char* locale = "C") {
  ::setenv("TUNRIG_TEST_SCRIPT", script.c_str(), 1);
  std::string command =
      std::string("exec env LC_ALL=") + locale + " " + shell + " -c \"$TUNRIG_TEST_SCRIPT\"";
  FILE* pipe = ::popen(command.c_str(), "r");
  ::unsetenv("TUNRIG_TEST_SCRIPT");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int status = ::pclose(pipe);
  return status == 0 ? out : "exit " + std::to_string(status);
}

}  // namespace tunrig::test
