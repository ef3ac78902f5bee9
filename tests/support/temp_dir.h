// A fresh directory for a test's fixture files, removed with its contents when the object goes
// away: the one way unit and cli tests get a scratch directory.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tunrig::test {

class TempDir {
 public:
  // Under the system's temporary directory.
  TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}
  // Under `parent`, or under the system's temporary directory where none can be made there (a
  // test that prefers memory asks for /dev/shm, which not every system has).
  explicit TempDir(const std::string& parent) {
    if (!make(parent) && !make(std::filesystem::temp_directory_path().string())) {
      throw std::runtime_error("mkdtemp failed");
    }
    // The binary, run as another user, must be able to reach into it.
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    struct stat own {};
    ::lstat(path_.c_str(), &own);
    // Restore access to anything a test locked, and take away what it mounted (in its own
    // mount namespace), so that all of it can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (st.st_dev != own.st_dev) {
        ::umount2(it->path().c_str(), MNT_DETACH);
        it.disable_recursion_pending();
      } else {
        ::chmod(it->path().c_str(), 0755);
      }
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to `name` in the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = *this / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
  }

 private:
  bool make(const std::string& parent) {
    std::string pattern = parent + "/tunrig-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }

  std::string path_;
};

}  // namespace tunrig::test
