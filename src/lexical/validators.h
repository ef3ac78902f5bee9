// Lexical checks of the values a user types or a configuration file holds. Each returns nothing
// on acceptance or one fixed message. Each pattern is compiled once, the first time a validator
// needs it, and only read afterwards; if it cannot be built, the validator returns that error.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/nodenetwork.h"

namespace tunrig {

// One compiled PCRE2 pattern in byte mode: no UTF, "$" only at the very end of the text, no
// multi-line mode. It answers a single question, whether it matches somewhere in a text.
// A default-constructed Pattern matches nothing.
class Pattern {
 public:
  Pattern();
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  static Result<Pattern> compile(std::string_view text);

  // Any failure of the matcher (a match or depth limit reached, ...) counts as no match.
  bool matches(std::string_view s) const;

 private:
  struct Compiled;
  explicit Pattern(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// The values the validators judge, one per validator.
enum class Field { hostname, ipHost, cidr, wgKey };

// Builds now, if not yet built, the patterns behind the validators of `fields`. A command calls it
// before it judges any value, so that a pattern that cannot be built is reported as the failure
// of the run (status 1), never as a rejected value.
MaybeError preparePatterns(std::initializer_list<Field> fields);

MaybeError validateHostname(std::string_view s);
// The node network's octets that its prefix fixes whole, then one to three digits for each
// other: "^10\\.8\\.0\\.[0-9]{1,3}$" for 10.8.0.0/24, "^10\\.66\\.[0-9]{1,3}\\.[0-9]{1,3}$" for
// 10.66.4.0/22. Which of those texts is a host of the network is checkNodeAddress's question.
constexpr ShortText ipHostPattern(const NodeNetwork& network) {
  ShortText text("^");
  for (int i = 0; i < network.fixedOctets(); ++i) {
    text.appendNumber(network.base >> (24 - 8 * i) & 255).append("\\.");
  }
  for (int i = network.fixedOctets(); i < 4; ++i)
    text.append(i < 3 ? "[0-9]{1,3}\\." : "[0-9]{1,3}");
  return text.append("$");
}
// validateIPHost's refusal: "IP must be in 10.8.0.x range", "IP must be in 10.66.4.0/22".
std::string ipRangeMessage(const NodeNetwork& network);
// A text of the node network's form (ipHostPattern of the network built in).
MaybeError validateIPHost(std::string_view s);
MaybeError validateCIDR(std::string_view s);
// The form of a key text alone (44 characters: 43 of the base64 alphabet, then "="), for
// validate's report and orvo-peer's check. It accepts a last character that leaves bits over,
// which WireGuard refuses: whether a text is a key, and which, is decodeKey's (base/keys.h).
MaybeError validateWGKey(std::string_view s);

}  // namespace tunrig
