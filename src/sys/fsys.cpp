#include "sys/fsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/text.h"

namespace tunrig {

Error sysError(std::string_view op, std::string_view path, int err) {
  std::string scratch;
  std::string_view shown = showValue(path, scratch);
  std::string text;
  text.reserve(op.size() + shown.size() + 40);
  text.append(op).append(" ").append(shown).append(": ").append(std::strerror(err));
  return Error{std::move(text), err};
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
    if (!content->starts_with('/')) content->insert(0, directoryPart(end.path));
    end.path = std::move(*content);
  }
  return std::nullopt;
}

}  // namespace tunrig
