// What the rule units report: one finding a fault, at a line of the file being checked. The
// units know nothing of paths or of the console; the command that runs them places the findings.
#pragma once

#include <string>

namespace tunrig {

enum class Severity { Error, Warning };

class LineSink {
 public:
  virtual ~LineSink() = default;
  // `line` counts from 1; 0 means the file as a whole. `text` never holds a private key.
  virtual void report(Severity severity, int line, std::string text) = 0;
};

}  // namespace tunrig
