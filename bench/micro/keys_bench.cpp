// Key pair generation: random bytes, clamping, X25519 with the base point and two encodings.
#include <benchmark/benchmark.h>

#include "base/keys.h"

namespace tunrig::bench {
namespace {

void generateKeyPair(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = generateKeys();
    benchmark::DoNotOptimize(pair);
  }
}
BENCHMARK(generateKeyPair);

void publicKeyOnly(benchmark::State& state) {
  (void)generateKeys();  // the first call pays for the page faults of the tables
  KeyBytes priv{};
  priv[0] = 0x40;
  priv[31] = 0x40;
  for (auto _ : state) {
    KeyBytes pub = derivePublicKey(priv);
    benchmark::DoNotOptimize(pub);
  }
}
BENCHMARK(publicKeyOnly);

void randomBytesOnly(benchmark::State& state) {
  KeyBytes bytes{};
  for (auto _ : state) {
    auto err = systemRandom(bytes);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(randomBytesOnly);

}  // namespace
}  // namespace tunrig::bench
