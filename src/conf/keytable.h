// Every key wg or wg-quick knows, and how a line of it is read: in which section, what a second
// line of it means, whether an empty value is refused, and which function reads the value. The
// opening that every key shares (the repeat, the empty value, what a refusal marks) is here once.
#pragma once

#include <cstdint>

#include "conf/checkstate.h"

namespace tunrig {

enum class KeyScope : std::uint8_t {
  Interface,  // wg's, in [Interface]
  Peer,       // wg's, in [Peer]
  WgQuick,    // taken out of [Interface] by wg-quick
};

enum class Repeat : std::uint8_t {
  Warned,  // wg keeps one value: a second line is a warning (wg takes the later one)
  Silent,  // each line adds to a list, or wg-quick takes the last one without a word
};

// What a line of a wg-quick key without "=" is: wg-quick reads the key's name as its value.
enum class Bare : std::uint8_t { Ignored, Warning, Error };

// Reads a value (not empty where the key refuses an empty one); false when any of it was
// refused, and said so.
using ValueReader = bool (*)(CheckState&, const ConfEntry&);
// What every line of a key does before its value is read, even when it is refused.
using LineStart = void (*)(CheckState&, const ConfEntry&);

struct KeyRule {
  ConfKey key;
  KeyScope scope;
  Repeat repeat;
  bool emptyRefused;  // wg refuses a line without a value
  Bare bare;
  bool secret;       // a refused value may be a key broken over two lines
  LineStart start;   // nullptr: nothing
  ValueReader read;  // nullptr: the value is not judged
};

// The rule of every key but ConfKey::Unknown.
const KeyRule& keyRule(ConfKey key);

// Reads one line of `rule.key`, already found in a section it belongs to.
void readKeyLine(CheckState& state, const KeyRule& rule, const ConfEntry& e);

}  // namespace tunrig
