// The output floor of `validate`: reads a file holding what one validate run printed and writes
// it back to standard output one line per write(2), as the console does. The difference between
// a validate run and this program is the checking itself.
//
//   floor_writes CAPTURED_OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool writeAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: floor_writes CAPTURED_OUTPUT\n", stderr);
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> data(new char[size + 1]);
  size_t used = 0;
  while (used < size) {
    ssize_t n = ::read(fd, data.get() + used, size - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);

  const char* p = data.get();
  const char* end = p + used;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl + 1 : end;
    if (!writeAll(p, static_cast<size_t>(stop - p))) return 1;
    p = stop;
  }
  return 0;
}
