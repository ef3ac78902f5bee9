// The command-line option parser every command uses. A command declares its options as data and
// gets the values or the one error text to print; the parser itself prints nothing.
//
// Syntax: "-name" or "--name"; a value attached with "=" or, for text options, taken from the
// next word; flags take no next word; "--" or the first word that is not an option ends the
// options; the last occurrence of an option wins.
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
  // The words from the first non-option word on (after "--", if that ended the options).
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

struct OptionParser {
  std::string_view name;  // the command word
  std::span<const OptionSpec> options;

  // The values refer into `args`, which must outlive the result.
  Result<ParsedOptions> parse(Args args) const;
};

}  // namespace tunrig
