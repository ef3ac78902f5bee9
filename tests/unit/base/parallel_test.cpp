// runInParallel: every piece runs exactly once, on the helpers the process keeps, round after
// round, and the call returns only when all are done.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tunrig {
namespace {

TEST(RunInParallel, EveryPieceOnceBeforeItReturnsRoundAfterRound) {
  struct Case {
    size_t helpers;
    size_t pieces;
  };
  const Case cases[] = {{0, 0}, {0, 5}, {3, 0}, {3, 1}, {3, 300}, {7, 1000}, {7, 2}};
  startHelpers(3);
  for (int round = 0; round < 20; ++round) {
    for (const Case& c : cases) {
      std::vector<std::atomic<int>> runs(c.pieces);
      runInParallel(c.pieces, c.helpers, [&runs](size_t i) { ++runs[i]; });
      for (size_t i = 0; i < c.pieces; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << "helpers " << c.helpers << " piece " << i;
      }
    }
  }
}

// The pieces are shared: with slow pieces, more than one thread takes some, and the threads are
// the same from round to round (told apart by the system's thread ids, which are not reused as
// soon as a thread ends, as a library's may be). The first call sets the crew's size, and ctest
// runs each test in a process of its own.
TEST(RunInParallel, HelpersShareTheWorkAndStayForTheNextRound) {
  startHelpers(3);
  std::mutex mutex;
  std::vector<std::set<pid_t>> seen(3);
  for (auto& threads : seen) {
    runInParallel(64, 3, [&](size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(mutex);
      threads.insert(::gettid());
    });
  }
  EXPECT_GT(seen[0].size(), 1u);
  std::set<pid_t> all;
  for (const auto& threads : seen) all.insert(threads.begin(), threads.end());
  EXPECT_LE(all.size(), 4u);  // the caller and three helpers, never new ones
}

}  // namespace
}  // namespace tunrig

namespace tunrig {
namespace {

// The work beside runs once, on another thread, while the caller goes on (the caller waits for
// it to begin without its own wait() having been called), and wait() returns once it is done.
TEST(WorkBeside, RunsOnceOnAnotherThreadWhileTheCallerGoesOn) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> runs{0};
    std::atomic<bool> begun{false};
    std::atomic<bool> mayEnd{false};
    pid_t caller = ::gettid(), worker = 0;
    WorkBeside beside([&] {
      worker = ::gettid();
      begun = true;
      while (!mayEnd) std::this_thread::yield();
      ++runs;
    });
    while (!begun) std::this_thread::yield();
    EXPECT_EQ(runs.load(), 0);
    mayEnd = true;
    beside.wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(worker, caller);
    beside.wait();  // once done, done
    EXPECT_EQ(runs.load(), 1);
  }
}

}  // namespace
}  // namespace tunrig
