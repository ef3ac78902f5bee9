// Writes the configuration files the benchmarks read, fast and always the same for the same
// arguments.
//
//   genconf file PATH PEERS        one hub file: an interface section, then PEERS peer sections
//                                  of about 105 bytes each (1,000,000 peers: about 100 MiB)
//   genconf tree DIR FILES PERDIR  FILES node files of about 265 bytes, PERDIR to a directory
//                                  (DIR/site-0000/node-0000000_wg0.conf ...), and one notes.txt
//                                  per directory that validate must pass over
//   genconf deep DIR LEVELS FILE   LEVELS directories, each inside the one before, under DIR,
//                                  and a copy of FILE at the bottom (deeper than a path may be
//                                  long, so made one level at a time)
//
// Every value is well formed, so validate reports only accepted entries and exits with 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A 44-character key text: 43 characters of the alphabet and "=".
void appendKey(std::string& out, std::uint64_t& state) {
  std::uint64_t bits = 0;
  int left = 0;
  for (int i = 0; i < 43; ++i) {
    if (left < 6) {
      bits = splitmix(state);
      left = 64;
    }
    out.push_back(kAlphabet[bits & 63]);
    bits >>= 6;
    left -= 6;
  }
  out.push_back('=');
}

void appendUint(std::string& out, std::uint64_t v, int width = 0) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

void appendAddress(std::string& out, std::uint64_t i) {
  out.append("10.");
  appendUint(out, (i >> 16) & 255);
  out.push_back('.');
  appendUint(out, (i >> 8) & 255);
  out.push_back('.');
  appendUint(out, i & 255);
}

void die(const std::string& what) {
  std::fprintf(stderr, "genconf: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

class Writer {
 public:
  explicit Writer(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) die("open " + path);
    buf_.reserve(kChunk + 4096);
  }
  ~Writer() {
    flush();
    if (::close(fd_) != 0) die("close " + path_);
  }
  std::string& buf() { return buf_; }
  void maybeFlush() {
    if (buf_.size() >= kChunk) flush();
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  void flush() {
    const char* p = buf_.data();
    size_t n = buf_.size();
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        die("write " + path_);
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    buf_.clear();
  }
  std::string path_;
  int fd_;
  std::string buf_;
};

void appendInterface(std::string& out, std::uint64_t& state, std::uint64_t index, bool node) {
  out.append("[Interface]\nPrivateKey = ");
  appendKey(out, state);
  out.append("\nAddress = ");
  if (node) {
    out.append("10.8.0.");
    appendUint(out, index % 250 + 2);
    out.append("/24\n");
    out.append("DNS = 1.1.1.1, 8.8.8.8\n");
  } else {
    out.append("10.8.0.1/24\nListenPort = 51820\n");
  }
  out.push_back('\n');
}

int writeFile(const std::string& path, std::uint64_t peers) {
  std::uint64_t state = 1;
  Writer w(path);
  appendInterface(w.buf(), state, 0, false);
  for (std::uint64_t i = 0; i < peers; ++i) {
    std::string& out = w.buf();
    out.append("[Peer]\n# n");
    appendUint(out, i, 7);
    out.append("\nPublicKey = ");
    appendKey(out, state);
    out.append("\nAllowedIPs = ");
    appendAddress(out, i);
    out.append("/32\n\n");
    w.maybeFlush();
  }
  return 0;
}

void makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + path);
}

int writeTree(const std::string& dir, std::uint64_t files, std::uint64_t perDir) {
  if (perDir == 0) perDir = 1;
  std::uint64_t state = 2;
  makeDir(dir);
  std::string sub;
  for (std::uint64_t i = 0; i < files; ++i) {
    if (i % perDir == 0) {
      std::string name = "site-";
      appendUint(name, i / perDir, 4);
      sub = dir + "/" + name;
      makeDir(sub);
      Writer notes(sub + "/notes.txt");
      notes.buf().append("Nodes of this site. Not a configuration file.\n");
    }
    std::string name = "node-";
    appendUint(name, i, 7);
    Writer w(sub + "/" + name + "_wg0.conf");
    std::string& out = w.buf();
    appendInterface(out, state, i, true);
    out.append("[Peer]\nPublicKey = ");
    appendKey(out, state);
    out.append(
        "\nEndpoint = orvo.example.net:51820\nAllowedIPs = 10.8.0.0/24\n"
        "PersistentKeepalive = 25\n");
  }
  return 0;
}

std::string readAll(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open " + path);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  if (n < 0) die("read " + path);
  ::close(fd);
  return text;
}

int writeDeep(const std::string& dir, std::uint64_t levels, const std::string& file) {
  std::string content = readAll(file);
  makeDir(dir);
  if (::chdir(dir.c_str()) != 0) die("chdir " + dir);
  for (std::uint64_t i = 0; i < levels; ++i) {
    makeDir("d");
    if (::chdir("d") != 0) die("chdir d");
  }
  Writer w("n1_wg0.conf");
  w.buf().append(content);
  return 0;
}

std::uint64_t number(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') {
    std::fprintf(stderr, "genconf: not a number: %s\n", text);
    std::exit(2);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "file") == 0) return writeFile(argv[2], number(argv[3]));
  if (argc == 5 && std::strcmp(argv[1], "tree") == 0) {
    return writeTree(argv[2], number(argv[3]), number(argv[4]));
  }
  if (argc == 5 && std::strcmp(argv[1], "deep") == 0) {
    return writeDeep(argv[2], number(argv[3]), argv[4]);
  }
  std::fputs(
      "usage: genconf file PATH PEERS\n"
      "       genconf tree DIR FILES PERDIR\n"
      "       genconf deep DIR LEVELS FILE\n",
      stderr);
  return 2;
}
