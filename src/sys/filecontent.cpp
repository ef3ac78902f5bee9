#include "sys/filecontent.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "sys/fsys.h"

namespace tunrig {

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

// `name` relative to `dir` opened for reading, when it is a regular file of at most
// kMaxReadSize; `st` receives its status, taken of the descriptor.
Result<int> openRegular(int dir, const std::string& name, std::string_view displayPath,
                        bool listedRegular, struct stat& st) {
  if (!listedRegular) {
    if (::fstatat(dir, name.c_str(), &st, 0) != 0) {
      return std::unexpected(sysError("open", displayPath, errno));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(notRegular(displayPath, st));
  }
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(sysError("open", displayPath, errno));
  // It may have been swapped for something else since the status was taken.
  std::optional<Error> refused;
  if (::fstat(fd, &st) != 0) {
    refused = sysError("read", displayPath, errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = notRegular(displayPath, st);
  } else if (st.st_size > kMaxReadSize) {
    refused = tooLarge(displayPath);
  }
  if (!refused) return fd;
  ::close(fd);
  return std::unexpected(std::move(*refused));
}

// `content`, which the file has filled, twice as large (at most one byte past kMaxReadSize);
// the old buffer, which may hold private keys, is wiped rather than left behind.
void growWiped(std::string& content) {
  std::string grown;
  grown.resize(std::min(content.size() * 2 + 4096, static_cast<size_t>(kMaxReadSize) + 1));
  std::memcpy(grown.data(), content.data(), content.size());
  sodium_memzero(content.data(), content.size());
  content.swap(grown);
}

// All of the open regular file `fd`, whose status is `st`, into a buffer of its own; the
// descriptor stays open.
Result<FileContent> readAll(int fd, const struct stat& st, std::string_view displayPath) {
  // One byte more than the size, so that the end is seen without growing the buffer.
  std::string content;
  content.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      // The file grew while being read.
      if (used > static_cast<size_t>(kMaxReadSize)) {
        sodium_memzero(content.data(), used);
        return std::unexpected(tooLarge(displayPath));
      }
      growWiped(content);
    }
    ssize_t n = ::read(fd, content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      sodium_memzero(content.data(), used);
      return std::unexpected(sysError("read", displayPath, err));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // All the file had when its status was taken, and the buffer not filled: it did not grow,
    // so the read that would only say so is saved (a tree of small files makes many).
    if (used == static_cast<size_t>(st.st_size) && used < content.size()) break;
  }
  content.resize(used);
  return FileContent(std::move(content));
}

Result<std::optional<FileContent>> readRegular(int dir, const std::string& name,
                                               std::string_view displayPath, struct stat* status,
                                               bool listedRegular, LargeFile large) {
  struct stat st;
  Result<int> fd = openRegular(dir, name, displayPath, listedRegular, st);
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (status != nullptr) *status = st;
  std::optional<FileContent> content;
  if (large == LargeFile::Leave && st.st_size >= kMapAtLeast) {
    content = std::nullopt;
  } else if (auto mapped = mapWholeFile(*fd, st)) {
    content = std::move(mapped);
  } else {
    Result<FileContent> read = readAll(*fd, st, displayPath);
    if (!read) {
      ::close(*fd);
      return std::unexpected(std::move(read.error()));
    }
    content = std::move(*read);
  }
  ::close(*fd);
  return content;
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

Error fileShrank(std::string_view path) {
  std::string scratch;
  std::string text = "read ";
  text.append(showValue(path, scratch)).append(": ").append(kFileShrank);
  return Error{std::move(text)};
}

}  // namespace tunrig
