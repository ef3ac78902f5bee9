#include "base/parallel.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace tunrig {

namespace {

// The helpers the calling thread starts itself; the first of them starts the others.
constexpr size_t kStartedByCaller = 3;

// One call's pieces, on the caller's stack: helpers join it until the caller has taken the last
// piece, and it lives until every helper that joined has left it.
struct Job {
  size_t count;
  const std::function<void(size_t)>* work;
  std::atomic<size_t> next{0};
  size_t joined = 0;  // helpers inside drain(); guarded by the crew's lock

  void drain() {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      (*work)(i);
    }
  }
};

// The helper threads, started at the first call that wants them and kept to the end of the
// process: a command that shares work in many rounds (a directory at a time) starts them once,
// and no thread ends while it runs. A thread's end gives its stack back, and on a machine of many
// processors that costs every processor the process ran on an interrupt.
class Crew {
 public:
  static Crew& of(size_t helpers) {
    static Crew* crew = new Crew(helpers);  // never destroyed: its threads wait to the end
    return *crew;
  }

  void run(size_t count, const std::function<void(size_t)>& work) {
    Job job{count, &work};
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      ++round_;
    }
    wake_.notify_all();
    job.drain();
    std::unique_lock lock(mutex_);
    job_ = nullptr;  // no helper joins it from now on
    left_.wait(lock, [&] { return job.joined == 0; });
  }

 private:
  explicit Crew(size_t helpers) {
    // A new thread may first run a millisecond after it is made, and one that makes the next
    // passes that wait on: the caller makes a few itself, and the first of them the rest, so
    // that the caller pays for a few starts only and all run soon.
    const size_t direct = std::min(helpers, kStartedByCaller);
    startedByFirst_ = helpers - direct;
    for (size_t h = 0; h < direct; ++h) {
      if (!start(h == 0 ? firstHelperMain : helperMain)) break;
    }
  }

  // A thread that takes no signal: those go to the thread that handles them. False when the
  // system will not give one: the work is then the others', or the caller's.
  bool start(void* (*main)(void*)) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = ::pthread_create(&thread, &attr, main, this) == 0;
    ::pthread_attr_destroy(&attr);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
  }

  static void* firstHelperMain(void* self) {
    auto& crew = *static_cast<Crew*>(self);
    for (size_t h = 0; h < crew.startedByFirst_; ++h) {
      if (!crew.start(helperMain)) break;
    }
    crew.serve();
    return nullptr;
  }

  static void* helperMain(void* self) {
    static_cast<Crew*>(self)->serve();
    return nullptr;
  }

  // Joins each round's job while it is open; a round missed while busy or waking is missed.
  void serve() {
    std::unique_lock lock(mutex_);
    uint64_t seen = 0;
    for (;;) {
      wake_.wait(lock, [&] { return round_ != seen; });
      seen = round_;
      Job* job = job_;
      if (job == nullptr) continue;
      ++job->joined;
      lock.unlock();
      job->drain();
      lock.lock();
      if (--job->joined == 0) left_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // for the helpers: a new round
  std::condition_variable left_;  // for the caller: a helper left the job
  Job* job_ = nullptr;
  uint64_t round_ = 0;
  size_t startedByFirst_ = 0;  // set before the first helper starts, and never again
};

}  // namespace

void runInParallel(size_t count, size_t helpers, const std::function<void(size_t)>& work) {
  // Threads only pay for themselves when there are pieces to share.
  if (helpers == 0 || count < 2) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  Crew::of(helpers).run(count, work);
}

void startHelpers(size_t helpers) {
  if (helpers > 0) Crew::of(helpers);
}

WorkBeside::WorkBeside(std::function<void()> work) : work_(std::move(work)) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  started_ = ::pthread_create(&thread_, nullptr, main, this) == 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void* WorkBeside::main(void* self) {
  static_cast<WorkBeside*>(self)->work_();
  return nullptr;
}

void WorkBeside::wait() {
  if (done_) return;
  done_ = true;
  if (started_) {
    ::pthread_join(thread_, nullptr);
  } else {
    work_();
  }
}

}  // namespace tunrig
