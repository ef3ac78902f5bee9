// The checker on content already in memory, its output counted and dropped: per line of a hub
// file's peer sections, per node file, and on a 100 MiB line.
#include <benchmark/benchmark.h>

#include <string>

#include "lexical/check.h"
#include "inputs.h"

namespace tunrig::bench {
namespace {

constexpr int kLinesPerPeer = 5;

// A hub file: the interface, then `peers` sections as an operator writes them.
std::string hubFile(int peers) {
  std::string s = "[Interface]\nPrivateKey = " + std::string(kKeyText) +
                  "\nAddress = 10.8.0.1/24\nListenPort = 51820\n\n";
  for (int i = 0; i < peers; ++i) {
    s += "[Peer]\n# n" + std::to_string(i) + "\nPublicKey = " + std::string(kKeyText) +
         "\nAllowedIPs = 10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
         "/32\n\n";
  }
  return s;
}

void runChecker(benchmark::State& state, const std::string& content, int64_t lines) {
  DiscardSink sink;
  Console console(sink);
  for (auto _ : state) {
    CheckCounts counts = checkConfigText(content, "bench.conf", console);
    benchmark::DoNotOptimize(counts);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(content.size()));
  state.SetLabel(std::to_string(sink.writes / state.iterations()) + " writes");
}

// items_per_second is lines per second.
void checkerPeerSections(benchmark::State& state) {
  const int peers = static_cast<int>(state.range(0));
  runChecker(state, hubFile(peers), int64_t{peers} * kLinesPerPeer + 5);
}
BENCHMARK(checkerPeerSections)->Arg(1000);

// A node file as generate writes it, full tunnel: the per-file share of a tree walk.
void checkerNodeFile(benchmark::State& state) {
  const std::string content = "[Interface]\nPrivateKey = " + std::string(kKeyText) +
                              "\nAddress = 10.8.0.7/24\nDNS = 1.1.1.1, 8.8.8.8\n\n[Peer]\n"
                              "PublicKey = " +
                              std::string(kKeyText) +
                              "\nEndpoint = orvo.example.net:51820\n"
                              "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n";
  runChecker(state, content, 10);
}
BENCHMARK(checkerNodeFile);

// An address line of 100 MiB with no line break: one copy without blanks, one rejected value.
void checkerHugeLine(benchmark::State& state) {
  static const std::string content = "[Interface]\nAddress = " + std::string(hugeDigits());
  runChecker(state, content, 2);
}
BENCHMARK(checkerHugeLine)->Unit(benchmark::kMillisecond);

// Many allowed networks on one line: one message per item.
void checkerManyItems(benchmark::State& state) {
  std::string content = "[Peer]\nAllowedIPs = ";
  for (int i = 0; i < state.range(0); ++i) content += "10.8." + std::to_string(i % 256) + ".0/24, ";
  content += "10.9.0.0/16\n";
  runChecker(state, content, 2);
}
BENCHMARK(checkerManyItems)->Arg(1000);

}  // namespace
}  // namespace tunrig::bench
