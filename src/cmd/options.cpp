#include "cmd/options.h"

#include <cstdlib>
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
  return std::nullopt;
}

Error fail(std::string_view prefix, std::string_view detail) {
  std::string message;
  message.reserve(prefix.size() + detail.size());
  message.append(prefix).append(detail);
  return Error{std::move(message)};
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

Result<ParsedOptions> OptionParser::parse(Args args) const {
  ParsedOptions p;
  p.specs_ = options;
  p.texts_.resize(options.size());
  p.flags_.resize(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    p.texts_[i] = options[i].defaultValue;
    p.flags_[i] = options[i].defaultValue == "true";
  }

  size_t i = 0;
  while (i < args.size()) {
    std::string_view word = args[i];
    if (word.size() < 2 || word[0] != '-') break;
    if (word == "--") {
      ++i;
      break;
    }
    ++i;

    std::string_view rest = word.substr(word[1] == '-' ? 2 : 1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return std::unexpected(fail("bad flag syntax: ", showValue(word)));
    }
    std::string_view name = rest;
    std::optional<std::string_view> attached;
    if (size_t eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      attached = rest.substr(eq + 1);
    }

    size_t index = 0;
    while (index < options.size() && options[index].name != name) ++index;
    if (index == options.size()) {
      if (name == "h" || name == "help") return std::unexpected(Error{"flag: help requested"});
      return std::unexpected(fail("flag provided but not defined: -", showValue(name)));
    }

    if (options[index].kind == OptionKind::Flag) {
      if (!attached) {
        p.flags_[index] = true;
        continue;
      }
      std::optional<bool> value = parseBool(*attached);
      if (!value) {
        return std::unexpected(Error{"invalid boolean value " + quoteValue(*attached) + " for -" +
                                     showValue(name) + ": parse error"});
      }
      p.flags_[index] = *value;
      continue;
    }

    if (attached) {
      p.texts_[index] = *attached;
      continue;
    }
    if (i == args.size()) {
      return std::unexpected(fail("flag needs an argument: -", showValue(name)));
    }
    p.texts_[index] = args[i++];
  }
  p.remaining_ = args.subspan(i);
  return p;
}

}  // namespace tunrig
