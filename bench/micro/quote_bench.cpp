// quoteValue per byte: plain ASCII, mixed UTF-8, and bytes that all need an escape; and the test
// every shown value goes through, on what values mostly are.
#include <benchmark/benchmark.h>

#include <string>

#include "base/quote.h"

namespace tunrig::bench {
namespace {

std::string repeatTo(std::string_view unit, size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s.append(unit);
  s.resize(size);
  return s;
}

void quote(benchmark::State& state, std::string_view unit) {
  const std::string value = repeatTo(unit, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string q = quoteValue(value);
    benchmark::DoNotOptimize(q);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void quoteAscii(benchmark::State& state) {
  quote(state, "maybe-yes_no 42 ");
}
void quoteUtf8(benchmark::State& state) {
  quote(state, "Zürich-Ωμέγα-東京 ");
}
// Control bytes, invalid UTF-8 and a no-break space: every one is escaped.
void quoteEscapes(benchmark::State& state) {
  quote(state, "\x01\n\"\\\x7f\xff\xc2\xa0");
}

// showValue without a copy, as the checker and the banners call it: a value or path that is
// shown unchanged, of a typical length and a long one.
void showPlain(benchmark::State& state, std::string_view unit) {
  const std::string value = repeatTo(unit, static_cast<size_t>(state.range(0)));
  std::string scratch;
  for (auto _ : state) {
    std::string_view shown = showValue(value, scratch);
    benchmark::DoNotOptimize(shown);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
void showAscii(benchmark::State& state) {
  showPlain(state, "wireguard_configs/n1_wg0.conf/");
}
void showUtf8(benchmark::State& state) {
  showPlain(state, "Zürich-Ωμέγα-東京 ");
}
BENCHMARK(showAscii)->Arg(14)->Arg(40)->Arg(4096);
BENCHMARK(showUtf8)->Arg(40)->Arg(4096);

BENCHMARK(quoteAscii)->Arg(8)->Arg(4096);
BENCHMARK(quoteUtf8)->Arg(8)->Arg(4096);
BENCHMARK(quoteEscapes)->Arg(8)->Arg(4096);

}  // namespace
}  // namespace tunrig::bench
