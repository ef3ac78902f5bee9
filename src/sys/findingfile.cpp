#include "sys/findingfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace tunrig {

namespace {

// Made at the first append: most audits hold all their findings in memory and never need it,
// and a run from cron should leave no trace on the file system that it did not have to.
class FindingFile final : public FindingStore {
 public:
  explicit FindingFile(std::string directory) : directory_(std::move(directory)) {}
  FindingFile(const FindingFile&) = delete;
  FindingFile& operator=(const FindingFile&) = delete;
  ~FindingFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Each append takes its own stretch of the file first, so that threads writing at once never
  // write over each other.
  std::optional<std::uint64_t> append(std::string_view bytes) override {
    std::call_once(opened_, [this] {
      fd_ = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    });
    if (fd_ < 0) return std::nullopt;
    const std::uint64_t at = end_.fetch_add(bytes.size());
    std::uint64_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<std::uint64_t>(n);
    }
    return at;
  }

  // Only what an append wrote is read, and an append has opened the file by then.
  bool read(std::uint64_t offset, std::span<char> into) const override {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t n =
          ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  std::string directory_;
  std::once_flag opened_;
  int fd_ = -1;
  std::atomic<std::uint64_t> end_{0};
};

}  // namespace

std::string findingFileDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && dir[0] == '/') return dir;
  return "/tmp";
}

std::unique_ptr<FindingStore> openFindingFile() {
  return std::make_unique<FindingFile>(findingFileDirectory());
}

}  // namespace tunrig
