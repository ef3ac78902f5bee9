// Independent pieces of work spread over a few threads.
#pragma once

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

}  // namespace tunrig
