/*
 * Builds the text of findings and holds the findings until a sink takes them. Values go through
 * shown, which gives only the length of one holding 20 base64 characters in a row.
 */
#include "conf/checkstate.h"

#include <algorithm>
#include <utility>

#include "base/quote.h"

namespace tunrig {

namespace {

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// True when `s` holds 20 or more base64 characters in a row: too much like part of a key.
bool looksLikeKeyMaterial(std::string_view s) {
  int run = 0;
  for (char c : s) {
    // Any other character restarts the count: two runs of 19 parted by a dot pass.
    run = isBase64Char(c) ? run + 1 : 0;
    if (run >= 20) return true;
  }
  return false;
}

}  // namespace

void HeldFindings::sendTo(LineSink& sink) {
  sink.reportAll(std::exchange(list_, LineOrderedFindings()));
}

std::string fillIn(std::string_view pattern, std::initializer_list<std::string_view> words) {
  std::string out;
  out.reserve(pattern.size() + 32);
  const std::string_view* word = words.begin();
  while (true) {
    // The search goes on behind the filled slot, so a "{}" inside a word stays as it is. Slots
    // without a word stay in the text, and surplus words are dropped.
    const size_t slot = pattern.find("{}");
    if (slot == std::string_view::npos || word == words.end()) break;
    out.append(pattern.substr(0, slot)).append(*word++);
    pattern.remove_prefix(slot + 2);
  }
  out.append(pattern);
  return out;
}

std::string shown(std::string_view value) {
  if (looksLikeKeyMaterial(value)) return "(" + std::to_string(value.size()) + " characters)";
  return showValue(value);
}

std::string nameOf(const ConfEntry& e) {
  return showValue(e.name);
}

bool isShowableName(std::string_view s) {
  // A 32-byte key takes 44 base64 characters, so the limit of 24 keeps a whole one out.
  if (s.empty() || s.size() > 24) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '[' || c == ']' || c == ' ' || c == '\t';
  });
}

}  // namespace tunrig
