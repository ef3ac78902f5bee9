/*
 * Parses a command's words against its table of option specs. ParsedOptions starts from the
 * defaults, and the parser splits each option word and hands it to take, which overwrites the
 * value at that option's index. The specs, texts and flags share that index, so the three must
 * stay the same length. flagOnLine scans the words without a table.
 */
#include "cmd/options.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/quote.h"

namespace tunrig {

namespace {

// The exact texts a flag accepts; anything else, other mixtures of case included, is rejected.
std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  // Kept apart from false, so that take can refuse the value.
  return std::nullopt;
}

Error fail(std::string_view prefix, std::string_view detail) {
  std::string message;
  message.reserve(prefix.size() + detail.size());
  message.append(prefix).append(detail);
  return Error{std::move(message)};
}

// The word must have at least two characters, as word[1] is read; both callers check this.
// "-out=x" and "--out=x" both give the name "out" with "x" attached, while "---x" and "-=x" are
// refused.
Result<OptionWord> splitOptionWord(std::string_view word) {
  std::string_view rest = word.substr(word[1] == '-' ? 2 : 1);
  if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
    return std::unexpected(fail("bad flag syntax: ", showValue(word)));
  }
  // The first "=" splits, so a value may contain more of them. "--out=" attaches an empty value,
  // which differs from "--out" with none.
  size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return OptionWord{rest, std::nullopt};
  return OptionWord{rest.substr(0, eq), rest.substr(eq + 1)};
}

Error unexpectedWord(std::string_view word) {
  return fail("unexpected word after the target: ", showValue(word));
}

}  // namespace

size_t ParsedOptions::indexOf(std::string_view name) const {
  for (size_t i = 0; i < specs_.size(); ++i) {
    if (specs_[i].name == name) return i;
  }
  // A command asked for an option it never declared: a bug in that command, not a user error.
  std::abort();
}

std::string_view ParsedOptions::text(std::string_view name) const {
  return texts_[indexOf(name)];
}

bool ParsedOptions::flag(std::string_view name) const {
  return flags_[indexOf(name)];
}

ParsedOptions ParsedOptions::withDefaults(std::span<const OptionSpec> specs) {
  ParsedOptions p;
  p.specs_ = specs;
  p.texts_.resize(specs.size());
  p.flags_.resize(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    p.texts_[i] = specs[i].defaultValue;
    // A flag starts on only when its default is exactly "true".
    p.flags_[i] = specs[i].defaultValue == "true";
  }
  return p;
}

// `next` is the index of the word after the option, and it moves only when that word is used up as
// the value. An option given twice keeps the last value.
MaybeError ParsedOptions::take(const OptionWord& word, Args args, size_t& next) {
  size_t index = 0;
  while (index < specs_.size() && specs_[index].name != word.name) ++index;
  if (index == specs_.size()) {
    // Reached only when the table has no such name, so a command may declare its own "h" or
    // "help".
    if (word.name == "h" || word.name == "help") return Error{"flag: help requested"};
    return fail("flag provided but not defined: -", showValue(word.name));
  }
  if (specs_[index].kind == OptionKind::Flag) {
    // A flag never uses the following word: "--force false" turns it on and leaves "false" as a
    // word of its own, so turning it off takes "--force=false".
    std::optional<bool> value = word.attached ? parseBool(*word.attached) : true;
    if (!value) {
      return Error{"invalid boolean value " + quoteValue(*word.attached) + " for -" +
                   showValue(word.name) + ": parse error"};
    }
    flags_[index] = *value;
  } else if (word.attached) {
    texts_[index] = *word.attached;
  } else if (next == args.size()) {
    return fail("flag needs an argument: -", showValue(word.name));
  } else {
    // Taken whatever it looks like: "--out --yes" sets out to "--yes".
    texts_[index] = args[next++];
  }
  return std::nullopt;
}

// With leading options, parsing stops at the first plain word and the rest goes to the remaining
// words. Otherwise options may stand on either side of one plain word: "n2 --at never" sets the
// target to index 0, gives "at" the value "never", and leaves only "n2" remaining.
Result<ParsedOptions> OptionParser::parse(Args args) const {
  ParsedOptions p = ParsedOptions::withDefaults(options);
  std::optional<size_t> target;  // where the one other word stands, for options anywhere
  size_t i = 0;
  while (i < args.size()) {
    std::string_view word = args[i];
    bool ends = word == "--";
    // An empty word and a lone "-" count as plain words.
    if (!ends && (word.size() < 2 || word[0] != '-')) {
      if (place == OptionPlace::Leading) break;
      if (target) return std::unexpected(unexpectedWord(word));
      target = i++;
      continue;
    }
    // Moved on before take is called, so that `i` already points at a possible value.
    ++i;
    if (ends) break;
    auto option = splitOptionWord(word);
    if (!option) return std::unexpected(std::move(option.error()));
    if (auto err = p.take(*option, args, i)) return std::unexpected(std::move(*err));
  }
  if (place == OptionPlace::Leading) {
    p.remaining_ = args.subspan(i);
    return p;
  }
  // After "--" the words are words, and still only one of them is taken.
  if (!target && i < args.size()) target = i++;
  if (i < args.size()) return std::unexpected(unexpectedWord(args[i]));
  if (target) p.remaining_ = args.subspan(*target, 1);
  return p;
}

// One true occurrence is enough, even if a later word sets the flag to false. Malformed words are
// passed over, and so is a value that is no boolean.
bool flagOnLine(Args args, std::string_view name) {
  for (std::string_view word : args) {
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-') continue;
    auto option = splitOptionWord(word);
    if (option && option->name == name &&
        (!option->attached || parseBool(*option->attached) == true)) {
      return true;
    }
  }
  return false;
}

}  // namespace tunrig
