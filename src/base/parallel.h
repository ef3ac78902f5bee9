// Independent pieces of work spread over a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace tunrig {

// Calls work(i) for every i below `count`, each exactly once, on the calling thread and up to
// `helpers` threads started for the occasion (fewer when there is little to share), and returns
// when all are done. The pieces must not depend on one another; their order is not kept.
void runInParallel(size_t count, size_t helpers, const std::function<void(size_t)>& work);

}  // namespace tunrig
