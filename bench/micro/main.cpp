// The micro-benchmarks run with the compiled patterns in place, as the program does.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "lexical/validators.h"

int main(int argc, char** argv) {
  using tunrig::Field;
  // Built before any case, so that no first iteration pays for it.
  if (auto err =
          tunrig::preparePatterns({Field::hostname, Field::ipHost, Field::cidr, Field::wgKey})) {
    std::fprintf(stderr, "preparePatterns: %s\n", err->message.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
