#include "base/parallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tunrig {

namespace {

struct Shared {
  size_t count;
  const std::function<void(size_t)>* work;
  std::atomic<size_t> next{0};

  void drain() {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      (*work)(i);
    }
  }
};

void* helperMain(void* shared) {
  static_cast<Shared*>(shared)->drain();
  return nullptr;
}

}  // namespace

void runInParallel(size_t count, size_t helpers, const std::function<void(size_t)>& work) {
  Shared shared{count, &work};
  // A thread costs tens of microseconds to start: never more of them than pieces to share.
  helpers = std::min(helpers, count / 2);
  std::vector<pthread_t> crew;
  crew.reserve(helpers);
  for (size_t h = 0; h < helpers; ++h) {
    pthread_t thread;
    // A thread the system will not give is work the others do.
    if (::pthread_create(&thread, nullptr, helperMain, &shared) != 0) break;
    crew.push_back(thread);
  }
  shared.drain();
  for (pthread_t thread : crew) ::pthread_join(thread, nullptr);
}

}  // namespace tunrig
