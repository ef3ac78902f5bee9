// Path cleaning as the directory walk uses it, white-space trimming as the checker uses it per
// line, and the ".conf" name test per entry.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"

namespace tunrig::bench {
namespace {

void joinEntry(benchmark::State& state) {
  for (auto _ : state) {
    std::string p = joinPath("configs/site-0042", "node-0004217_wg0.conf");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(joinEntry);

void cleanTypical(benchmark::State& state) {
  for (auto _ : state) {
    std::string p = cleanPath("./configs//site-0042/../site-0043/node_wg0.conf");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(cleanTypical);

// A long path made of every kind of element that cleaning removes.
void cleanLong(benchmark::State& state) {
  std::string path;
  while (path.size() < static_cast<size_t>(state.range(0))) path.append("a/./b//../c/");
  for (auto _ : state) {
    std::string p = cleanPath(path);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(path.size()));
}
BENCHMARK(cleanLong)->Arg(4096);

void trimLine(benchmark::State& state) {
  const std::string line = "  PublicKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\r";
  for (auto _ : state) {
    std::string_view t = trimSpace(line);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(trimLine);

void confNameTest(benchmark::State& state) {
  const std::string name = "node-0004217_WG0.Conf";
  for (auto _ : state) {
    bool match = toLower(name).ends_with(".conf");
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(confNameTest);

}  // namespace
}  // namespace tunrig::bench
