// The command-line option parser every command uses. A command declares its options as data and
// gets the values or the one error text to print; the parser itself prints nothing.
//
// Syntax: "-name" or "--name"; a value attached with "=" or, for text options, taken from the
// next word; flags take no next word; the last occurrence of an option wins. "--" ends the
// options; so does the first word that is not an option, unless the parser reads its options
// wherever they stand around one such word (the target), as git and ip do.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tunrig {

// The words of the command line after the command word.
using Args = std::span<const std::string_view>;

enum class OptionKind { Text, Flag };

struct OptionSpec {
  std::string_view name;
  OptionKind kind;
  std::string_view defaultValue;  // for a flag: "false" or "true"
  std::string_view help;          // kept as a setting; never shown
};

// One word that starts an option: its name and, after "=", its attached value.
struct OptionWord {
  std::string_view name;
  std::optional<std::string_view> attached;
};

class ParsedOptions {
 public:
  // The value of a text option / a flag declared by the command. Naming an undeclared option is
  // a programming error and aborts the program.
  std::string_view text(std::string_view name) const;
  bool flag(std::string_view name) const;
  // The words from the first non-option word on (after "--", if that ended the options); for a
  // parser of options anywhere, the one word besides them, if any.
  Args remaining() const { return remaining_; }

 private:
  friend struct OptionParser;
  static ParsedOptions withDefaults(std::span<const OptionSpec> specs);
  // Sets the option `word` names; a text option without an attached value takes args[next].
  MaybeError take(const OptionWord& word, Args args, size_t& next);
  size_t indexOf(std::string_view name) const;

  std::span<const OptionSpec> specs_;
  std::vector<std::string_view> texts_;
  std::vector<bool> flags_;
  Args remaining_;
};

// Where a command's options may stand.
enum class OptionPlace {
  Leading,   // before its other words: the first word that is not an option ends them
  Anywhere,  // before or after its one other word; a second is refused
};

struct OptionParser {
  std::string_view name;  // the command word
  std::span<const OptionSpec> options;
  OptionPlace place = OptionPlace::Leading;

  // The values refer into `args`, which must outlive the result.
  Result<ParsedOptions> parse(Args args) const;
};

// The flag `name` stands on the command line before "--", alone or with a value that reads as
// true, whatever else the line holds: for a command line that is refused before it is parsed.
bool flagOnLine(Args args, std::string_view name);

}  // namespace tunrig
