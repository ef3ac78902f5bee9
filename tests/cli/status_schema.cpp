#include "status_schema.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tunrig::test {

namespace {

// A word the shell reads back as it is.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string statusSchemaFaults(const std::string& output) {
  if (!output.starts_with('{')) return "";
  char path[] = "/tmp/tunrig-status-json-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "cannot make a file for the document";
  bool written = ::write(fd, output.data(), output.size()) == static_cast<ssize_t>(output.size());
  ::close(fd);
  std::string faults;
  std::string command = "/usr/bin/python3 " + quoted(STATUS_SCHEMA_CHECK) + " " +
                        quoted(STATUS_SCHEMA) + " " + quoted(path) + " 2>&1";
  FILE* check = written ? ::popen(command.c_str(), "r") : nullptr;
  if (check == nullptr) {
    faults = "cannot run " + command;
  } else {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, check)) > 0) faults.append(buf, n);
    int status = ::pclose(check);
    if (status != 0 && faults.empty()) faults = command + " ended with " + std::to_string(status);
  }
  ::unlink(path);
  return faults;
}

}  // namespace tunrig::test
