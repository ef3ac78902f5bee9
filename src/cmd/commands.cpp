/*
 * Links the parser to the commands: reports a parse failure, picks the target tree and turns away
 * targets of the wrong type.
 */
#include "cmd/commands.h"

namespace tunrig {

std::optional<ParsedOptions> parseCommandOptions(const OptionParser& parser, Args args, Io& io) {
  auto parsed = parser.parse(args);
  if (!parsed) {
    io.console.fail(parsed.error().message);
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::string targetOrDefault(const ParsedOptions& parsed) {
  // The same literal as the default of generate's "out" option; change both together.
  if (parsed.remaining().empty()) return "wireguard_configs";
  return std::string(parsed.remaining().front());
}

bool rejectWrongTarget(const struct stat& st, Console& console) {
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
  console.fail("target must be file or directory");
  return true;
}

}  // namespace tunrig
