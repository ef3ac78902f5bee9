/*
 * Prints a parse failure to the console and returns nullopt, which runValidate turns into exit
 * status 2.
 */
#include "commands.h"

namespace tunrig {

std::optional<ParsedOptions> parseCommandOptions(const OptionParser& parser, Args args, Io& io) {
  auto parsed = parser.parse(args);
  if (!parsed) {
    io.console.fail(parsed.error().message);
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace tunrig
