// Placeholder.
#include "quote.h"
namespace tunrig {
std::string quoteValue(std::string_view s) { return "\"" + std::string(s) + "\""; }
}  // namespace tunrig
