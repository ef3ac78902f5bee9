// A value shown inside an error message: between double quotes, with every byte that is not a
// printable character escaped, so a message is always one line of valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tunrig {

// `"` and `\` get a backslash; \a \b \f \n \r \t \v; \xNN for other bytes below 0x20, for 0x7F
// and for bytes outside valid UTF-8; \uNNNN or \UNNNNNNNN for other non-printable characters.
// Printable: letters, marks, numbers, punctuation, symbols and the plain blank.
std::string quoteValue(std::string_view s);

}  // namespace tunrig
