// The four validators on typical values, on the longest values they still have to look at, and
// on a 100 MiB value with no line break.
#include <benchmark/benchmark.h>

#include <string>

#include "inputs.h"
#include "lexical/validators.h"

namespace tunrig::bench {
namespace {

using Validator = MaybeError (*)(std::string_view);

// The validator is called through a pointer and its result handed to DoNotOptimize, which keeps
// the compiler from dropping the call. `value` is only a view, so its owner must outlive the loop.
void runValidator(benchmark::State& state, Validator validate, std::string_view value) {
  for (auto _ : state) {
    auto result = validate(value);
    benchmark::DoNotOptimize(result);
  }
}

// The lambda keeps its own copy of the string because the case runs later, from main, when
// temporaries such as `std::string(63, 'a')` are long gone.
void registerCase(const char* name, Validator validate, std::string value) {
  benchmark::RegisterBenchmark(
      name, [validate, value](benchmark::State& state) { runValidator(state, validate, value); });
}

// Takes the function, not its view, so the 100 MiB string is built when a case first runs and not
// during static initialisation. `value()` is evaluated before the timed loop starts.
void registerHuge(const char* name, Validator validate, std::string_view (*value)()) {
  benchmark::RegisterBenchmark(
      name, [validate, value](benchmark::State& state) { runValidator(state, validate, value()); });
}

// Registered from a static initialiser so the cases read as a table.
const bool kRegistered = [] {
  registerCase("validateHostname/typical", validateHostname, "node-01");
  registerCase("validateHostname/63 letters", validateHostname, std::string(63, 'a'));
  // 63 characters again, differing from the case above only in the last one.
  registerCase("validateHostname/62 letters and a hyphen", validateHostname,
               std::string(62, 'a') + "-");
  registerCase("validateHostname/64 letters", validateHostname, std::string(64, 'a'));
  registerHuge("validateHostname/100MiB", validateHostname, hugeDigits);

  registerCase("validateIPHost/typical", validateIPHost, "10.8.0.7");
  registerCase("validateIPHost/four digits", validateIPHost, "10.8.0.1000");
  registerCase("validateIPHost/other network", validateIPHost, "192.168.1.7");
  registerHuge("validateIPHost/100MiB", validateIPHost, hugeValue);

  registerCase("validateCIDR/typical", validateCIDR, "10.8.0.0/24");
  // 15 characters of dotted digits and 3 of prefix make 18, though 999 is no real octet.
  registerCase("validateCIDR/longest", validateCIDR, "999.999.999.999/99");
  registerCase("validateCIDR/IPv6 default route", validateCIDR, "::/0");
  registerCase("validateCIDR/IPv6 typical", validateCIDR, "fd00:8::7/128");
  registerCase("validateCIDR/IPv6 eight groups", validateCIDR,
               "fd00:0008:0000:0000:0000:ffff:0a08:0007/128");
  registerCase("validateCIDR/IPv6 IPv4 tail", validateCIDR, "::ffff:10.8.0.7/128");
  // Nine groups: every alternative of the IPv6 pattern is tried and fails late.
  registerCase("validateCIDR/IPv6 nine groups", validateCIDR, "1:2:3:4:5:6:7:8:9/64");
  registerCase("validateCIDR/three-digit prefix", validateCIDR, "10.8.0.0/100");
  registerHuge("validateCIDR/100MiB", validateCIDR, hugeValue);

  registerCase("validateWGKey/typical", validateWGKey, std::string(kKeyText));
  // Still 44 characters, with only the closing "=" replaced.
  registerCase("validateWGKey/43 characters and a bang", validateWGKey,
               std::string(kKeyText.substr(0, 43)) + "!");
  registerCase("validateWGKey/with line feed", validateWGKey, std::string(kKeyText) + "\n");
  // Digits are Base64 characters; the dots in `hugeValue` are not, and the first would come at the
  // third character.
  registerHuge("validateWGKey/100MiB", validateWGKey, hugeDigits);
  return true;
}();

}  // namespace
}  // namespace tunrig::bench
