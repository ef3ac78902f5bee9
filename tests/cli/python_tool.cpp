/*
 * Puts the input into a temporary file, joins quoted words into one shell command, runs it through
 * popen and returns what it printed with its wait status.
 */
#include "python_tool.h"

#include <unistd.h>

#include <cstdio>

namespace tunrig::test {

namespace {

// A word the shell reads back as it is.
std::string quoted(const std::string& word) {
  // A single quote cannot stand inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

ToolRun runPythonTool(const std::string& script, const std::vector<std::string>& args,
                      const std::string& input) {
  char path[] = "/tmp/tunrig-tool-input-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return {-1, "cannot make a file for the tool's input"};
  // A short write leaves the tool unstarted, so it never sees half its input; the status then
  // stays -1.
  bool written = ::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(fd);
  std::string command = "/usr/bin/python3 " + quoted(std::string(TUNRIG_TOOLS_DIR) + "/" + script);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " <" + quoted(path) + " 2>&1";
  ToolRun run;
  FILE* tool = written ? ::popen(command.c_str(), "r") : nullptr;
  if (tool == nullptr) {
    run.out = "cannot run " + command;
  } else {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, tool)) > 0) run.out.append(buf, n);
    run.status = ::pclose(tool);
  }
  ::unlink(path);
  return run;
}

}  // namespace tunrig::test
