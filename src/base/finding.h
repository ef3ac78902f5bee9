// A fault of a file, at one of its lines, as the checks report it and the commands print it.
#pragma once

#include <string>
#include <vector>

#include "base/findingkind.h"

namespace tunrig {

// Info: a fact worth a line, such as a node kept off the hub; it counts as neither.
enum class Severity { Error, Warning, Info };

struct Finding {
  Severity severity = Severity::Error;
  FindingKind kind = FindingKind::UnreadableFile;  // in the padding after the severity
  std::string path;  // the file as shown; empty for a fault that stands at no file
  int line = 0;      // counts from 1; 0 means the file as a whole
  std::string text;  // one line, never a private key
};

// Orders `findings` by line, those at one line in the order they came. They mostly come in line
// order already, with a few after (the checks made once the file is read): the sorted part is
// left in place and only what follows it needs room of its own, not a buffer for the whole list.
void sortByLine(std::vector<Finding>& findings);

}  // namespace tunrig
