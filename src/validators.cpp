// Placeholder until the compiled patterns land.
#include "validators.h"

namespace tunrig {
// An empty MaybeError means success, so this call reports no failure, while each validator below
// returns its error whatever text it gets.
MaybeError compilePatterns() { return std::nullopt; }
MaybeError validateHostname(std::string_view) { return Error{"not built yet"}; }
MaybeError validateIPHost(std::string_view) { return Error{"not built yet"}; }
MaybeError validateCIDR(std::string_view) { return Error{"not built yet"}; }
MaybeError validateWGKey(std::string_view) { return Error{"not built yet"}; }
}  // namespace tunrig
