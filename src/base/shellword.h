// A word for a command line that the operator copies into a shell: bash reads it back as the
// very bytes it was made from, as one word, and the line stays one line.
#pragma once

#include <string>
#include <string_view>

namespace tunrig {

// `word` as it is when it is not empty and every byte is one a shell takes literally (letters,
// digits and "_-+=.,/:@%"); otherwise in bash's $'...' quoting, with "\" and "'" escaped by a
// backslash, and as \xNN the bytes below 0x20 and 0x7F, the two bytes of a C1 control
// (U+0080 to U+009F) and every byte that is not part of valid UTF-8, as showValue would quote
// them. Other bytes stand as they are.
std::string shellWord(std::string_view word);

}  // namespace tunrig
