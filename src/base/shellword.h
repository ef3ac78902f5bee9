// A word for a command line that the operator copies into a shell: bash reads it back as the
// very bytes it was made from, as one word, and the line stays one line.
#pragma once

#include <string>
#include <string_view>

namespace tunrig {

// `word` as it is when it is not empty and every byte is one a shell takes literally (letters,
// digits and "_-+=.,/:@%"); otherwise in bash's $'...' quoting, with "\" and "'" escaped by a
// backslash and the bytes below 0x20 and 0x7F as \xNN. Other bytes stand as they are.
std::string shellWord(std::string_view word);

}  // namespace tunrig
