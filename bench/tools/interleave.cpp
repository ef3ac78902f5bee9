// Times a few short commands interleaved: each round runs every command once, in an order that
// turns by one each round, so that a change in the machine's load falls on all of them alike.
// Prints one line per command: the median of its wall times in seconds, the median over the
// rounds of its wall time divided by the first command's in the same round (1 for the first), and
// the same median of the processor time (user and system) that the kernel counted for it: on a
// busy machine the wall time also holds the waits for a processor, the processor time does not.
//
//   interleave ROUNDS WARMUP COMMAND... [-- COMMAND...]...
//
// Each command is started directly (no shell; a bare name is looked up on PATH), with its input
// and output on /dev/null; one that fails stops the run with status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

double seconds(timeval t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

struct Times {
  double wall = -1;  // negative when the command could not start or did not succeed
  double cpu = 0;
};

// Standard input and output on /dev/null, for every run.
struct Quiet {
  posix_spawn_file_actions_t actions{};
  Quiet() {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  ~Quiet() { posix_spawn_file_actions_destroy(&actions); }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

Times timeOne(const Argv& argv, const Quiet& quiet) {
  double start = now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &quiet.actions, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  double wall = now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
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
  Quiet quiet;
  std::vector<std::vector<double>> walls(k);
  std::vector<std::vector<double>> ratios(k);
  std::vector<std::vector<double>> cpuRatios(k);
  std::vector<Times> round(k);
  for (int r = 0; r < warmup + rounds; ++r) {
    for (size_t j = 0; j < k; ++j) {
      size_t c = (static_cast<size_t>(r) + j) % k;
      round[c] = timeOne(commands[c], quiet);
      if (round[c].wall < 0) {
        std::fprintf(stderr, "interleave: %s did not run or failed\n", commands[c][0]);
        return 1;
      }
    }
    if (r < warmup) continue;
    for (size_t c = 0; c < k; ++c) {
      walls[c].push_back(round[c].wall);
      ratios[c].push_back(round[c].wall / round[0].wall);
      // The kernel counts processor time in microseconds at least; a zero would divide by zero.
      cpuRatios[c].push_back(round[c].cpu / std::max(round[0].cpu, 1e-6));
    }
  }
  for (size_t c = 0; c < k; ++c) {
    std::printf("%.9f %.6f %.6f\n", median(walls[c]), median(ratios[c]), median(cpuRatios[c]));
  }
  return 0;
}
