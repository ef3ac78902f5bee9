// The floors of the network commands: what reading a network's files costs and nothing more,
// in plain system calls on directory descriptors, as the commands walk a tree.
//
//   floor_net read TARGET...       reads every regular file below each TARGET (or TARGET itself)
//   floor_net derive TARGET...     the same, and one X25519 derivation for every "PrivateKey ="
//                                  line read (each node's and the hub's key)
//   floor_net addresses TARGET...  the same reads, and every "Address =" line found
//   floor_net rewrite HUB TARGET...  the reads, then HUB written anew beside itself: a temporary
//                                  file, write, fsync, rename over HUB and fsync of its directory
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum class Mode { Read, Derive, Addresses, Rewrite };

Mode mode = Mode::Read;
unsigned long derived = 0;
unsigned long addresses = 0;
std::string hubText;  // the hub's file as read, for the rewrite

void lookAt(std::string_view text) {
  if (mode != Mode::Derive && mode != Mode::Addresses) return;
  std::string_view want = mode == Mode::Derive ? "PrivateKey = " : "Address = ";
  for (size_t at = text.find(want); at != std::string_view::npos; at = text.find(want, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    if (mode == Mode::Addresses) {
      ++addresses;
      continue;
    }
    unsigned char key[32] = {};
    unsigned char pub[32];
    size_t len = 0;
    std::string_view b64 = text.substr(at + want.size(), 44);
    sodium_base642bin(key, sizeof key, b64.data(), b64.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    crypto_scalarmult_curve25519_base(pub, key);
    derived += pub[0] != 0 || len == 32;
  }
}

bool readAt(int dir, const char* name, std::string* keep) {
  int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string buf(static_cast<size_t>(st.st_size), '\0');
  size_t used = 0;
  while (used < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  buf.resize(used);
  lookAt(buf);
  if (keep != nullptr) *keep = std::move(buf);
  return true;
}

void walk(int dir) {
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type == DT_DIR) {
      int sub = ::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (sub >= 0) walk(sub);
    } else if (e->d_type == DT_REG) {
      readAt(dir, e->d_name, nullptr);
    }
  }
  ::closedir(d);
}

void target(const char* path) {
  int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    walk(dir);
  } else {
    readAt(AT_FDCWD, path, nullptr);
  }
}

bool rewrite(const std::string& hub) {
  std::string tmp = hub + ".floor-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, hubText.data(), hubText.size()) == static_cast<ssize_t>(hubText.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok && ::rename(tmp.c_str(), hub.c_str()) == 0;
  size_t slash = hub.rfind('/');
  std::string dir = slash == std::string::npos ? "." : hub.substr(0, slash + 1);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = dfd >= 0 && ::fsync(dfd) == 0 && ok;
  if (dfd >= 0) ::close(dfd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view what = argc > 1 ? argv[1] : "";
  int first = 2;
  if (what == "read") {
    mode = Mode::Read;
  } else if (what == "derive") {
    mode = Mode::Derive;
  } else if (what == "addresses") {
    mode = Mode::Addresses;
  } else if (what == "rewrite" && argc > 2) {
    mode = Mode::Rewrite;
    first = 3;
  } else {
    std::fputs("usage: floor_net read|derive|addresses TARGET... | rewrite HUB TARGET...\n",
               stderr);
    return 2;
  }
  if (mode == Mode::Rewrite && !readAt(AT_FDCWD, argv[2], &hubText)) {
    std::perror(argv[2]);
    return 1;
  }
  for (int i = first; i < argc; ++i) target(argv[i]);
  if (mode == Mode::Rewrite && !rewrite(argv[2])) {
    std::perror(argv[2]);
    return 1;
  }
  // Printed, so that the work cannot be left out.
  std::printf("%lu %lu\n", derived, addresses);
  return 0;
}
