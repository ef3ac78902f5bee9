// Independent pieces of work spread over a few threads.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace tunrig {

// Calls work(i) for every i below `count`, each exactly once, on the calling thread and the
// helper threads the process keeps for it (`helpers` of them, started at the first call that
// shares anything and kept to the end), and returns when all are done. The pieces must not
// depend on one another; their order is not kept. The helpers take no signals.
void runInParallel(size_t count, size_t helpers, const std::function<void(size_t)>& work);

// Starts the helper threads now, for a caller that knows ahead of its first runInParallel that
// it will share work: a new thread may take a millisecond to first run, and this way it runs
// while the caller does what comes before.
void startHelpers(size_t helpers);

// One piece of work beside the caller's own, such as waiting for another program while the
// caller reads files: begun at once on a thread of its own, which takes no signals, and waited
// for by wait() (or the end of the object). Where the system gives no thread, wait() does the
// work on the calling thread. What the work touches is the caller's to leave alone until then.
class WorkBeside {
 public:
  explicit WorkBeside(std::function<void()> work);
  ~WorkBeside() { wait(); }
  WorkBeside(const WorkBeside&) = delete;
  WorkBeside& operator=(const WorkBeside&) = delete;
  // Returns once the work is done.
  void wait();

 private:
  static void* main(void* self);

  std::function<void()> work_;
  pthread_t thread_{};
  bool started_ = false;
  bool done_ = false;
};

}  // namespace tunrig
