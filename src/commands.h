// The commands, each run with the words after its command word. Every command returns its exit
// status: 0 success, 1 the work failed, 2 the command line or a value was rejected.
#pragma once

#include "console.h"
#include "input.h"
#include "keys.h"
#include "options.h"

namespace tunrig {

// What a command may use of the outside world; tests hand in their own.
struct Io {
  Console& console;
  LineReader& input;
  RandomFill random;
};

int runGenerate(Args args, Io& io);
int runValidate(Args args, Io& io);
int runOrvoPeer(Args args, Io& io);
int runKeys(Args args, Io& io);

}  // namespace tunrig
