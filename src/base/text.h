// Text and path helpers: pure functions over byte strings that may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace tunrig {

// Permission bits as four octal digits: "0640".
std::string octalMode(unsigned mode);

// Removes leading and trailing Unicode white space (blank, \t \n \v \f \r, U+0085, U+00A0 and
// the other space separators). Bytes that are not valid UTF-8 are never white space.
std::string_view trimSpace(std::string_view s);

// Maps every upper-case letter to its lower-case form; other characters and invalid bytes stay.
std::string toLower(std::string_view s);

// The columns `s` takes on a terminal: each character's width (two for a wide one, none for a
// combining mark); a byte that is not valid UTF-8 counts as one.
size_t displayWidth(std::string_view s);

// True when `s` ends with `suffix`, ASCII letters compared without regard to case.
bool endsWithIgnoreCase(std::string_view s, std::string_view suffix);

// The shortest equivalent path by lexical rules alone: repeated "/" become one, "." elements
// go, an element followed by ".." goes with it, ".." stays at the start of a relative path and
// is dropped right after the root; no "/" is left at the end unless the path is "/". The empty
// path becomes ".".
std::string cleanPath(std::string_view path);

// `dir` and `name` joined with "/" and cleaned. An empty `dir` yields the cleaned `name`.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace tunrig
