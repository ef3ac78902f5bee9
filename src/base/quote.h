// A value shown inside a message. quoteValue puts it between double quotes with every byte that
// is not a printable character escaped, so a message is always one line of valid UTF-8.
// showValue applies that quoting only where the value could otherwise drive a terminal or
// reorder a line on it (a control character, a bidirectional control, a line or paragraph
// separator, bytes that are not UTF-8) and leaves every other value exactly as it is.
#pragma once

#include <string>
#include <string_view>

namespace tunrig {

// `"` and `\` get a backslash; \a \b \f \n \r \t \v; \xNN for other bytes below 0x20, for 0x7F
// and for bytes outside valid UTF-8; \uNNNN or \UNNNNNNNN for other non-printable characters.
// Printable: letters, marks, numbers, punctuation, symbols and the plain blank.
std::string quoteValue(std::string_view s);

// True when `s` is valid UTF-8 and holds no control character but the tab: none of U+0000 to
// U+001F, U+007F or U+0080 to U+009F, nor a bidirectional control (U+202A to U+202E, U+2066 to
// U+2069) or the line and paragraph separators U+2028 and U+2029.
bool isShowable(std::string_view s);

// The length of the well-formed UTF-8 sequence of two to four bytes at the front of `s`, or 0
// when there is none (a stray or truncated byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t multiByteLength(std::string_view s);

// The UTF-8 sequence at the front of `s`, multiByteLength long, is a C1 control (U+0080 to
// U+009F, the bytes 0xC2 0x80 to 0xC2 0x9F).
bool isC1Control(std::string_view s);

// The UTF-8 sequence at the front of `s`, multiByteLength long, is a bidirectional control
// (U+202A to U+202E, U+2066 to U+2069) or a line or paragraph separator (U+2028, U+2029): each
// makes a terminal show the text around it elsewhere than it stands.
bool isLayoutControl(std::string_view s);

// A JSON text as a JSON writer made it (valid UTF-8, every control below U+0020 escaped), with
// each control character, DEL, C1 control, bidirectional control and line or paragraph
// separator written as a \uNNNN escape instead of raw or in a short form such as \n: the text
// means the same and shows nothing on a terminal but what it says. Nothing else changes.
std::string escapeJsonControls(std::string_view json);

// `s` unchanged when it is showable, otherwise quoteValue(s).
std::string showValue(std::string_view s);

// The same without a copy where none is needed: `s` itself when it is showable, otherwise its
// quoted form, kept in `scratch`. The result lives as long as both.
std::string_view showValue(std::string_view s, std::string& scratch);

}  // namespace tunrig
