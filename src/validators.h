// Lexical checks of the values a user types or a configuration file holds. Each returns nothing
// on acceptance or one fixed message. The patterns are compiled once, by compilePatterns() at
// start-up, and only read afterwards.
#pragma once

#include <string_view>

#include "error.h"

namespace tunrig {

MaybeError compilePatterns();

MaybeError validateHostname(std::string_view s);
MaybeError validateIPHost(std::string_view s);
MaybeError validateCIDR(std::string_view s);
MaybeError validateWGKey(std::string_view s);

}  // namespace tunrig
