// Standard descriptors handed to us may be non-blocking; a read or write that would block then
// waits for the descriptor instead of losing output or taking an empty answer.
#pragma once

#include <poll.h>

#include <cerrno>

namespace tunrig {

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT); false when it never will be.
inline bool waitUntilReady(int fd, short events) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = ::poll(&p, 1, -1);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// After a read or write on `fd` failed with errno: true when it should simply be tried again
// (interrupted, or it would have blocked and `fd` is ready for `events` now).
inline bool retryAfterError(int fd, short events) {
  if (errno == EINTR) return true;
  return (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilReady(fd, events);
}

}  // namespace tunrig
