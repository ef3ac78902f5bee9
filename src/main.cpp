// Entry point: the start-up of the process, then the command its first word names (the table in
// cmd/), and the end of the process with that command's status.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "cmd/commands.h"

namespace tunrig {
namespace {

// How long a run waits for a directory's lock that another process holds. The tests build the
// program once more with a short wait (tests/CMakeLists.txt), so that they need not wait ten
// seconds for a lock that is never set free; the program itself reads no setting for it.
#ifdef TUNRIG_TEST_LOCK_WAIT_MS
constexpr LockWait kLockWait{.notice = std::chrono::milliseconds(TUNRIG_TEST_LOCK_WAIT_MS / 10),
                             .limit = std::chrono::milliseconds(TUNRIG_TEST_LOCK_WAIT_MS)};
#else
constexpr LockWait kLockWait{};
#endif

// How much of audit's findings is held in memory. The tests build the program once more with a
// budget of a few findings, so that a small tree shows the order of what came back from the
// temporary file.
#ifdef TUNRIG_TEST_FINDING_BUDGET
constexpr std::size_t kFindingBudgetOfRun = TUNRIG_TEST_FINDING_BUDGET;
#else
constexpr std::size_t kFindingBudgetOfRun = kFindingBudget;
#endif

// The process holds private keys: no core file, and no other process of the same user may read
// its memory (ptrace, /proc/PID/mem) while it waits at a prompt.
void keepSecretsOutOfDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// A descriptor 0-2 that the caller left closed would be handed to the next file we open, and
// console lines would land in it. Park each on /dev/null first.
void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY));
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The words after the program name, as views. A command line of up to 16 words is held on the
// stack: most runs then never reach the heap allocator's code, whose pages a short run would
// have to fault in.
class CommandWords {
 public:
  CommandWords(int argc, char** argv) {
    const size_t count = argc > 1 ? static_cast<size_t>(argc - 1) : 0;
    if (count <= few_.size()) {
      std::copy(argv + 1, argv + 1 + count, few_.begin());
      words_ = std::span<const std::string_view>(few_.data(), count);
    } else {
      many_.assign(argv + 1, argv + argc);
      words_ = many_;
    }
  }
  CommandWords(const CommandWords&) = delete;
  CommandWords& operator=(const CommandWords&) = delete;
  std::span<const std::string_view> view() const { return words_; }

 private:
  std::array<std::string_view, 16> few_{};
  std::vector<std::string_view> many_;
  std::span<const std::string_view> words_;
};

}  // namespace
}  // namespace tunrig

int main(int argc, char** argv) {
  using namespace tunrig;
  keepSecretsOutOfDumps();
  ensureStandardDescriptors();
  FdSink out(STDOUT_FILENO);
  Console console(out);
  FdLineReader input(STDIN_FILENO);
  Io io{console, input, systemRandom, kLockWait, kFindingBudgetOfRun};
  CommandWords words(argc, argv);
  int status = dispatch(words.view(), io);
  // Output that did not arrive is not a success; the broken channel is the only one we have,
  // so nothing is said about it.
  if (status == 0 && console.writeFailed()) status = 1;
  return status;
}
