// Times a few short commands interleaved: each round runs every command once, in an order that
// turns by one each round, so that a change in the machine's load falls on all of them alike.
// Prints one line per command: the median of its wall times in seconds, and the median over the
// rounds of its time divided by the first command's time in the same round (1 for the first).
//
//   interleave ROUNDS WARMUP COMMAND... [-- COMMAND...]...
//
// Each command is started directly (no shell; a bare name is looked up on PATH), with its input
// and output on /dev/null; one that fails stops the run with status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using Argv = std::vector<char*>;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall time of one run, or a negative number when it could not start or did not succeed.
double timeOne(const Argv& argv, const posix_spawn_file_actions_t& quiet) {
  double start = now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  double took = now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<Argv> commandsOf(int argc, char** argv) {
  std::vector<Argv> commands(1);
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  for (Argv& c : commands) c.push_back(nullptr);
  return commands;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: interleave ROUNDS WARMUP COMMAND... [-- COMMAND...]...\n", stderr);
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  int warmup = std::atoi(argv[2]);
  std::vector<Argv> commands = commandsOf(argc, argv);
  size_t k = commands.size();
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::vector<double>> times(k);
  std::vector<std::vector<double>> ratios(k);
  std::vector<double> round(k);
  for (int r = 0; r < warmup + rounds; ++r) {
    for (size_t j = 0; j < k; ++j) {
      size_t c = (static_cast<size_t>(r) + j) % k;
      round[c] = timeOne(commands[c], quiet);
      if (round[c] < 0) {
        std::fprintf(stderr, "interleave: %s did not run or failed\n", commands[c][0]);
        return 1;
      }
    }
    if (r < warmup) continue;
    for (size_t c = 0; c < k; ++c) {
      times[c].push_back(round[c]);
      ratios[c].push_back(round[c] / round[0]);
    }
  }
  for (size_t c = 0; c < k; ++c) std::printf("%.9f %.6f\n", median(times[c]), median(ratios[c]));
  return 0;
}
