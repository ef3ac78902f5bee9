#include "sys/fsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/quote.h"

namespace tunrig {

Error sysError(std::string_view op, std::string_view path, int err) {
  std::string scratch;
  std::string_view shown = showValue(path, scratch);
  std::string text;
  text.reserve(op.size() + shown.size() + 40);
  text.append(op).append(" ").append(shown).append(": ").append(std::strerror(err));
  return Error{std::move(text), err};
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

Result<struct stat> statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(sysError("stat", path, errno));
  return st;
}

MaybeError makeDirs(const std::string& path, mode_t mode) {
  // Each directory's parent is the path up to the separator before its last element. Going
  // back from `path`, collect the lengths of the prefixes that are missing, up to one that
  // exists or has no parent; then make them forward. A loop rather than recursion, since a path
  // may hold tens of thousands of elements; the prefixes are cut off in one buffer in place.
  std::string buf = path;
  auto at = [&buf](size_t length) {
    buf[length] = '\0';
    return buf.c_str();
  };
  auto restore = [&buf, &path](size_t length) {
    if (length < path.size()) buf[length] = path[length];
  };
  std::vector<size_t> missing;
  struct stat st;
  for (size_t length = path.size();;) {
    bool found = ::stat(at(length), &st) == 0;
    restore(length);
    if (found) {
      if (S_ISDIR(st.st_mode)) break;
      return sysError("mkdir", std::string_view(path).substr(0, length), ENOTDIR);
    }
    missing.push_back(length);
    size_t end = length;
    while (end > 0 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    if (start <= 1) break;
    length = start - 1;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(at(*it), mode) != 0) {
      int err = errno;
      // Someone else may have made it meanwhile; a directory is all that is asked for.
      bool made = ::lstat(buf.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      restore(*it);
      if (made) continue;
      return sysError("mkdir", std::string_view(path).substr(0, *it), err);
    }
    restore(*it);
  }
  return std::nullopt;
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DirHandle> openDirectory(int parent, const std::string& name, std::string_view displayPath,
                                bool followLink) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  int fd = ::openat(parent, name.c_str(), flags);
  if (fd < 0) return std::unexpected(sysError("open", displayPath, errno));
  return DirHandle(fd);
}

Result<std::vector<DirEntry>> listDirectory(const DirHandle& dir, std::string_view displayPath) {
  // fdopendir takes over the descriptor it is given, so list through a duplicate.
  int fd = ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(sysError("open", displayPath, errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sysError("open", displayPath, err));
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(DirEntry{std::string(name), e->d_type});
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(sysError("readdirent", displayPath, err));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

const DirEntry* findEntry(const std::vector<DirEntry>& listing, std::string_view name) {
  auto it = std::lower_bound(listing.begin(), listing.end(), name,
                             [](const DirEntry& e, std::string_view n) { return e.name < n; });
  return it != listing.end() && it->name == name ? &*it : nullptr;
}

Result<struct stat> lstatAt(const DirHandle& dir, const std::string& name,
                            std::string_view displayPath) {
  struct stat st;
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(sysError("lstat", displayPath, errno));
  }
  return st;
}

namespace {

// The kernel's own limit on links followed in a row.
constexpr int kMaxLinkHops = 40;

std::optional<std::string> readLinkAt(int dir, const std::string& name) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlinkat(dir, name.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::optional<LinkChainEnd> linkChainEnd(int dir, const std::string& name) {
  LinkChainEnd end{.path = name};
  for (; end.hops <= kMaxLinkHops; ++end.hops) {
    struct stat st;
    if (::fstatat(dir, end.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::nullopt;
      return end;
    }
    if (!S_ISLNK(st.st_mode)) {
      end.exists = true;
      return end;
    }
    auto content = readLinkAt(dir, end.path);
    if (!content) return std::nullopt;
    // A relative target is relative to the directory that holds the link.
    if (!content->starts_with('/')) {
      size_t slash = end.path.rfind('/');
      content->insert(0,
                      slash == std::string::npos ? std::string() : end.path.substr(0, slash + 1));
    }
    end.path = std::move(*content);
  }
  return std::nullopt;
}

FileContent::FileContent(FileContent&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      mapSize_(std::exchange(other.mapSize_, 0)),
      buffer_(std::move(other.buffer_)) {
  other.buffer_.clear();
}

FileContent& FileContent::operator=(FileContent&& other) noexcept {
  if (this != &other) {
    release();
    map_ = std::exchange(other.map_, nullptr);
    mapSize_ = std::exchange(other.mapSize_, 0);
    buffer_ = std::move(other.buffer_);
    other.buffer_.clear();
  }
  return *this;
}

FileContent::~FileContent() {
  release();
}

FileContent FileContent::adoptMapping(const char* map, size_t size) {
  FileContent content;
  content.map_ = map;
  content.mapSize_ = size;
  return content;
}

size_t FileContent::giveBack(size_t from, size_t to) const {
  if (map_ == nullptr) return from;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t begin = (from + page - 1) / page * page;
  const size_t end = std::min(to, mapSize_) / page * page;
  if (end <= begin) return from;
  // Advice: where the system does not take it, the pages only stay.
  ::madvise(const_cast<char*>(map_) + begin, end - begin, MADV_DONTNEED);
  return end;
}

void FileContent::release() {
  if (map_ != nullptr) {
    ::munmap(const_cast<char*>(map_), mapSize_);
    map_ = nullptr;
    mapSize_ = 0;
  }
  sodium_memzero(buffer_.data(), buffer_.size());
  buffer_.clear();
}

namespace {

// Below this size the mapping's own system calls and page faults cost more than a copy.
constexpr off_t kMapAtLeast = 64 * 1024;

// A read-only mapping of all of the open file `fd` whose status is `st`, or nothing when it is
// small or cannot be mapped, or when its size changed after the status was taken (the mapping
// could then reach past its end). A file cut shorter by someone else while it is mapped faults
// (SIGBUS) where a read would have come up short; MappingGuard turns that into a reported error.
// The copy the mapping saves costs about a tenth of a validation of a large file.
std::optional<FileContent> mapWholeFile(int fd, const struct stat& st) {
  if (st.st_size < kMapAtLeast) return std::nullopt;
  auto size = static_cast<size_t>(st.st_size);
  // Populated at once: one pass over the page tables instead of a fault every few pages.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return std::nullopt;
  struct stat now;
  if (::fstat(fd, &now) != 0 || now.st_size != st.st_size) {
    ::munmap(map, size);
    return std::nullopt;
  }
  return FileContent::adoptMapping(static_cast<const char*>(map), size);
}

// The mapping a MappingGuard watches; read by the signal handler.
std::atomic<const char*> guardedBegin{nullptr};
std::atomic<size_t> guardedSize{0};
size_t guardedPageSize = 4096;
volatile std::sig_atomic_t guardedLost = 0;

// A bus error inside the guarded mapping: put a page of zeros where the file's page was and let
// the read go on. Anything else: fault again without the handler, and die of it as usual.
void onBusError(int, siginfo_t* info, void*) {
  const char* begin = guardedBegin.load(std::memory_order_relaxed);
  const auto* addr = static_cast<const char*>(info->si_addr);
  if (begin != nullptr && addr >= begin &&
      addr < begin + guardedSize.load(std::memory_order_relaxed)) {
    auto page = reinterpret_cast<std::uintptr_t>(addr) & ~(guardedPageSize - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), guardedPageSize, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      guardedLost = 1;
      return;
    }
  }
  ::signal(SIGBUS, SIG_DFL);
}

Error notRegular(std::string_view path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return sysError("read", path, EISDIR);
  return Error{"read " + showValue(path) + ": not a regular file"};
}

Error tooLarge(std::string_view path) {
  return Error{"read " + showValue(path) + ": larger than 256 MiB"};
}

}  // namespace

MappingGuard::MappingGuard(const FileContent& content) {
  if (!content.isMapped()) return;
  guardedPageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  guardedLost = 0;
  guardedSize.store(content.text().size(), std::memory_order_relaxed);
  guardedBegin.store(content.text().data(), std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  active_ = ::sigaction(SIGBUS, &action, &previous_) == 0;
}

MappingGuard::~MappingGuard() {
  if (!active_) return;
  ::sigaction(SIGBUS, &previous_, nullptr);
  guardedBegin.store(nullptr, std::memory_order_relaxed);
}

bool MappingGuard::lost() const {
  return active_ && guardedLost != 0;
}

namespace {

enum class LargeFile { Map, Leave };

Result<std::optional<FileContent>> readRegular(int dir, const std::string& name,
                                               std::string_view displayPath, struct stat* status,
                                               bool listedRegular, LargeFile large) {
  struct stat st;
  if (!listedRegular) {
    if (::fstatat(dir, name.c_str(), &st, 0) != 0) {
      return std::unexpected(sysError("open", displayPath, errno));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(displayPath, st));
  }
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(sysError("open", displayPath, errno));
  // It may have been swapped for something else since the status was taken.
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(sysError("read", displayPath, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(notRegular(displayPath, st));
  }
  if (st.st_size > kMaxReadSize) {
    ::close(fd);
    return std::unexpected(tooLarge(displayPath));
  }
  if (status != nullptr) *status = st;
  if (large == LargeFile::Leave && st.st_size >= kMapAtLeast) {
    ::close(fd);
    return std::nullopt;
  }
  if (auto mapped = mapWholeFile(fd, st)) {
    ::close(fd);
    return mapped;
  }
  // One byte more than the size, so that the end is seen without growing the buffer.
  std::string content;
  content.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      // The file grew while being read. What was read may hold private keys: wipe the old
      // buffer rather than leave a copy behind.
      if (used > static_cast<size_t>(kMaxReadSize)) {
        ::close(fd);
        sodium_memzero(content.data(), used);
        return std::unexpected(tooLarge(displayPath));
      }
      std::string grown;
      grown.resize(std::min(content.size() * 2 + 4096, static_cast<size_t>(kMaxReadSize) + 1));
      std::memcpy(grown.data(), content.data(), used);
      sodium_memzero(content.data(), content.size());
      content.swap(grown);
    }
    ssize_t n = ::read(fd, content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      sodium_memzero(content.data(), used);
      return std::unexpected(sysError("read", displayPath, err));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // All the file had when its status was taken, and the buffer not filled: it did not grow,
    // so the read that would only say so is saved (a tree of small files makes many).
    if (used == static_cast<size_t>(st.st_size) && used < content.size()) break;
  }
  ::close(fd);
  content.resize(used);
  return FileContent(std::move(content));
}

}  // namespace

Result<FileContent> readRegularFile(int dir, const std::string& name, std::string_view displayPath,
                                    struct stat* status, bool listedRegular) {
  auto read = readRegular(dir, name, displayPath, status, listedRegular, LargeFile::Map);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(**read);
}

Result<std::optional<FileContent>> readSmallRegularFile(int dir, const std::string& name,
                                                        std::string_view displayPath,
                                                        struct stat* status, bool listedRegular) {
  return readRegular(dir, name, displayPath, status, listedRegular, LargeFile::Leave);
}

}  // namespace tunrig
