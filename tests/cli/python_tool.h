// Runs one of the Python tools of tests/tools with the system's python3 (whose Debian packages
// scripts/install-deps.sh installs), its standard input from a file holding `input`.
#pragma once

#include <string>
#include <vector>

namespace tunrig::test {

struct ToolRun {
  int status = -1;  // as pclose gives it: 0 when the tool ended with 0
  std::string out;  // its standard output and error
};

// tests/tools/`script` with the words `args`.
ToolRun runPythonTool(const std::string& script, const std::vector<std::string>& args,
                      const std::string& input);

}  // namespace tunrig::test
