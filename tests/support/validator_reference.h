// Hand-written readings of the validators' rules, with no pattern matcher: the unit tests and
// the validators fuzz target check the real validators against them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tunrig::reference {

// Plain range comparisons, so the locale plays no part and a negative char is simply refused.
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isAlnum(char c) {
  return isDigit(c) || isLetter(c);
}
inline bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Both bounds are inclusive. `member` is a plain function pointer, so a lambda passed here must
// capture nothing.
inline bool isRun(std::string_view s, size_t min, size_t max, bool (*member)(char)) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (!member(c)) return false;
  }
  return true;
}

// Empty parts are kept: "1..2" at '.' gives "1", "", "2", and an empty text gives one empty part.
// The parts are views into `s` and must not outlive its characters.
inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

inline bool refHostname(std::string_view s) {
  // Must come first: front() and back() need a non-empty view.
  if (s.empty() || s.size() > 63) return false;
  if (!isAlnum(s.front()) || !isAlnum(s.back())) return false;
  for (char c : s) {
    if (!isAlnum(c) && c != '-') return false;
  }
  return true;
}

inline bool refIPHost(std::string_view s) {
  return s.starts_with("10.8.0.") && isRun(s.substr(7), 1, 3, isDigit);
}

inline bool refDottedQuad(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.size() != 4) return false;
  for (std::string_view p : parts) {
    if (!isRun(p, 1, 3, isDigit)) return false;
  }
  return true;
}

// Counts the 16-bit groups of a colon-separated run; a dotted quad may stand last, worth two.
// -1 when a part is neither.
inline int groupUnits(std::string_view s, bool quadAllowedLast) {
  // An empty side of "::" is worth no groups; split would hand back one empty part and the result
  // would be -1.
  if (s.empty()) return 0;
  auto parts = split(s, ':');
  int units = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (isRun(parts[i], 1, 4, isHex)) {
      units += 1;
    } else if (quadAllowedLast && i + 1 == parts.size() && refDottedQuad(parts[i])) {
      units += 2;
    } else {
      return -1;
    }
  }
  return units;
}

inline bool refIPv6(std::string_view s) {
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) return groupUnits(s, true) == 8;
  std::string_view before = s.substr(0, gap);
  std::string_view after = s.substr(gap + 2);
  if (after.find("::") != std::string_view::npos) return false;
  int b = groupUnits(before, false);
  int a = groupUnits(after, true);
  // "::" stands for at least one group.
  return b >= 0 && a >= 0 && a + b <= 7;
}

// The cut is at the first slash; a second one lands in the prefix, where isRun refuses it.
inline bool refCIDR(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view addr = s.substr(0, slash);
  std::string_view prefix = s.substr(slash + 1);
  return (refDottedQuad(addr) && isRun(prefix, 1, 2, isDigit)) ||
         (refIPv6(addr) && isRun(prefix, 1, 3, isDigit));
}

// 43 characters of the base64 alphabet, then one '=', which is refused anywhere earlier.
inline bool refWGKey(std::string_view s) {
  return s.size() == 44 && s.back() == '=' &&
         isRun(s.substr(0, 43), 43, 43, [](char c) { return isAlnum(c) || c == '+' || c == '/'; });
}

}  // namespace tunrig::reference
