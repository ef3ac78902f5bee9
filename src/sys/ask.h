// Questions to the operator at the console: a value the command line left out, and whether a
// file that stands in the way may be replaced.
#pragma once

#include <string>
#include <string_view>

#include "sys/console.h"
#include "sys/input.h"

namespace tunrig {

// Asks `question` and returns the answer without surrounding white space. Only typed answers
// are trimmed; option values are taken as given.
std::string ask(Console& console, LineReader& input, std::string_view question);

// True when writing to `path` may go ahead: nothing stands there (`exists` false), the command
// line agreed already (`agreed`), or the operator answers y or yes, in any case, to
// "Overwrite? (y/N): " after the warning "<path> exists".
bool mayWrite(bool agreed, const std::string& path, bool exists, Console& console,
              LineReader& input);

}  // namespace tunrig
