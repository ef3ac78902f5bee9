// Text and path helpers: pure functions over byte strings that may hold any bytes.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

// True when the two are equal with ASCII letters compared without regard to case (what
// strcasecmp does in the C locale).
bool equalsNoCase(std::string_view a, std::string_view b);

// An ASCII upper-case letter in lower case; any other byte as it is.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An ASCII decimal digit.
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// True when `s` is not empty and holds ASCII decimal digits only.
bool allDigits(std::string_view s);

// What the C locale's isspace calls space: blank, \t \n \v \f \r.
inline bool isBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// `s` without the isBlank characters at both ends.
std::string_view trimBlanks(std::string_view s);

// "line 12": a line of the file a message is about.
std::string lineRef(int line);

// The shortest equivalent path by lexical rules alone: repeated "/" become one, "." elements
// go, an element followed by ".." goes with it, ".." stays at the start of a relative path and
// is dropped right after the root; no "/" is left at the end unless the path is "/". The empty
// path becomes ".".
std::string cleanPath(std::string_view path);

// `dir` and `name` joined with "/" and cleaned. An empty `dir` yields the cleaned `name`.
std::string joinPath(std::string_view dir, std::string_view name);

// The name of a file in its directory: `path` after its last "/".
std::string_view fileNameOf(std::string_view path);

// The part of `path` up to and including its last "/"; empty when it has none.
std::string_view directoryPart(std::string_view path);

// "a/b/c" as "a/b" and "c"; "c" as "." and "c"; "/c" as "/" and "c".
std::pair<std::string, std::string> splitPath(std::string_view path);

}  // namespace tunrig
