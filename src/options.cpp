// Placeholder.
#include "options.h"
namespace tunrig {
// No argument is interpreted: all are handed on in remaining_.
Result<ParsedOptions> OptionParser::parse(Args args) const {
  ParsedOptions p;
  p.remaining_ = args;
  return p;
}
}  // namespace tunrig
