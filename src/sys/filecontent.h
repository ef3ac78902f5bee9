// A file's whole content read: a buffer of its own, or for a large file a mapping, guarded
// against the file being cut shorter while it is read.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tunrig {

// The whole content of a file. A large file is a read-only mapping of it, which holds no copy
// of its own; anything else is a buffer of its own, wiped when it goes away, since a
// configuration file may hold a private key.
class FileContent {
 public:
  FileContent() = default;
  explicit FileContent(std::string buffer) : buffer_(std::move(buffer)) {}
  FileContent(FileContent&& other) noexcept;
  FileContent& operator=(FileContent&& other) noexcept;
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;
  ~FileContent();

  // Valid for as long as this object lives.
  std::string_view text() const {
    return map_ != nullptr ? std::string_view(map_, mapSize_) : std::string_view(buffer_);
  }
  bool isMapped() const { return map_ != nullptr; }
  // Gives the whole pages of the mapping within [from, to) back to the system: the text stays as
  // it is, and a page read again comes back from the file. Nothing for a buffer of its own.
  // Returns the end of what was given back: `from` when that was nothing.
  size_t giveBack(size_t from, size_t to) const;

  // Takes over a mapping of `size` bytes made with mmap(2).
  static FileContent adoptMapping(const char* map, size_t size);

 private:
  void release();

  const char* map_ = nullptr;
  size_t mapSize_ = 0;
  std::string buffer_;
};

// While it lives, a page of a mapped `content` that its file no longer backs (someone cut the
// file shorter while it was being read) reads as zeros instead of ending the process with
// SIGBUS, and lost() then says so, so the reader can report the file instead of crashing.
// Does nothing for content that is not mapped. One guard at a time.
class MappingGuard {
 public:
  explicit MappingGuard(const FileContent& content);
  ~MappingGuard();
  MappingGuard(const MappingGuard&) = delete;
  MappingGuard& operator=(const MappingGuard&) = delete;
  bool lost() const;

 private:
  bool active_ = false;
  struct sigaction previous_ {};
};

// The largest file readRegularFile reads. No WireGuard configuration or key file comes near it,
// while a sparse file of any apparent size costs nothing to make and would cost its size to read.
inline constexpr off_t kMaxReadSize = off_t{256} << 20;

// Reads the whole of `name` relative to `dir` (AT_FDCWD for a plain path), following links,
// but only if it is a regular file, so a pipe or device cannot block or flood the reader, and
// only up to kMaxReadSize: a larger file, or one that grows past it while it is read, is not read.
// A regular file of 64 KiB or more is mapped rather than copied, unless it cannot be mapped or
// its size changed meanwhile; then, like any other, it is read.
// Errors: "open <path>: <reason>", "read <path>: Is a directory",
// "read <path>: not a regular file", "read <path>: larger than 256 MiB", "read <path>: <reason>".
// `status`, when given, receives the status of the file that was read. `listedRegular` says that
// a directory listing just gave `name` as a regular file (no link): the status before opening it,
// which keeps a device from being opened at all, is then saved; the one after still decides.
Result<FileContent> readRegularFile(int dir, const std::string& name, std::string_view displayPath,
                                    struct stat* status = nullptr, bool listedRegular = false);

// As readRegularFile, but a file it would map is closed again unread, and the result is empty
// (`status` is still filled in): for readers on several threads at once, which hold small files
// only and leave a large one to be read on its own.
Result<std::optional<FileContent>> readSmallRegularFile(int dir, const std::string& name,
                                                        std::string_view displayPath,
                                                        struct stat* status = nullptr,
                                                        bool listedRegular = false);

// The error of a reader whose MappingGuard saw the file cut shorter: "read <path>: file shrank
// while it was read", the path as showValue shows it. Where the path stands already (a finding
// at the file), kFileShrank alone.
inline constexpr std::string_view kFileShrank = "file shrank while it was read";
Error fileShrank(std::string_view path);

}  // namespace tunrig
