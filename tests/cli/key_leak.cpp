/*
 * Learned keys sit in one process-wide table, under a mutex, as overlapping pieces of 8
 * characters. A run's directory and arguments lead to files, the files to lines, and the lines to
 * 44-character key texts, which learnSecretKey cuts up and stores. leakedKey then looks up each
 * 8-character stretch of an output in that table and gives back the whole key it came from.
 * keysOfTest has to run before a test's keys are learned, since a change of name empties the
 * table.
 */
#include "key_leak.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace tunrig::test {

namespace {

constexpr size_t kKeyLength = 44;
// Must stay the size of std::uint64_t: windowAt copies this many bytes into one, so a window is
// its own map key.
constexpr size_t kWindow = 8;
constexpr off_t kLargestScanned = 64 * 1024;
constexpr size_t kEntriesScanned = 4096;

bool isBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::uint64_t windowAt(const char* at) {
  std::uint64_t w = 0;
  std::memcpy(&w, at, kWindow);
  return w;
}

// Every 8 characters of every key learned, to the key.
struct Learned {
  std::mutex lock;
  std::string test;
  std::unordered_map<std::uint64_t, std::string> windows;
};

Learned& learned() {
  // Never deleted, so the table can still be used while other static objects are being destroyed
  // at exit.
  static Learned* keys = new Learned;
  return *keys;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The 44-character key texts (43 base64 characters and "=") of a line.
void learnKeysOfLine(std::string_view line) {
  for (size_t i = 0; i + kKeyLength <= line.size(); ++i) {
    // A start inside a base64 run is skipped, so the last 43 characters of a longer run are not
    // taken for a key.
    if (i > 0 && isBase64(line[i - 1])) continue;
    size_t n = 0;
    while (n < kKeyLength - 1 && isBase64(line[i + n])) ++n;
    if (n == kKeyLength - 1 && line[i + n] == '=') learnSecretKey(line.substr(i, kKeyLength));
  }
}

void learnKeysOfFile(const std::string& path, std::string_view name) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestScanned)
    return;
  std::string lname = lower(name);
  bool secretFile = lname.find("private") != std::string::npos ||
                    lname.find("preshared") != std::string::npos ||
                    lname.find("psk") != std::string::npos;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string l = lower(line);
    if (secretFile || l.find("privatekey") != std::string::npos ||
        l.find("presharedkey") != std::string::npos) {
      learnKeysOfLine(line);
    }
  }
}

// Depth 2 reads `dir` and the directories directly in it; depth 1 reads `dir` alone.
void learnKeysBelow(const std::string& dir, int depth) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  size_t seen = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Leaves the loop, not the function, so that closedir still runs.
    if (++seen > kEntriesScanned) break;
    std::string path = dir + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a link to a directory cannot lead the walk out of the tree
    // or round in a circle.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 1) learnKeysBelow(path, depth - 1);
    } else if (S_ISREG(st.st_mode)) {
      learnKeysOfFile(path, name);
    }
  }
  ::closedir(d);
}

}  // namespace

void keysOfTest(std::string_view name) {
  Learned& keys = learned();
  std::lock_guard<std::mutex> hold(keys.lock);
  // Several runs of one test add to the same keys.
  if (keys.test == name) return;
  keys.test = std::string(name);
  keys.windows.clear();
}

void learnSecretKey(std::string_view key) {
  if (key.size() != kKeyLength) return;
  Learned& keys = learned();
  std::lock_guard<std::mutex> hold(keys.lock);
  // A key gives 37 windows, at 0 to 36; the last one ends in "=". A window two keys share stays
  // with the first.
  for (size_t i = 0; i + kWindow <= key.size(); ++i) {
    keys.windows.emplace(windowAt(key.data() + i), std::string(key));
  }
}

void learnKeysAround(const std::string& workDir, const std::vector<std::string>& args) {
  if (!workDir.empty()) learnKeysBelow(workDir, 2);
  for (const std::string& arg : args) {
    std::string_view value = arg;
    // For "--hub=hub/wg0.conf" the path tried is "hub/wg0.conf"; words that name no file fail the
    // stat below.
    if (size_t eq = value.find('='); value.starts_with("--") && eq != std::string_view::npos)
      value.remove_prefix(eq + 1);
    if (value.empty() || value.size() > 4096) continue;
    std::string path(value);
    if (path[0] != '/' && !workDir.empty()) path = workDir + "/" + path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      learnKeysBelow(path, 1);
    } else {
      learnKeysOfFile(path, path.substr(path.rfind('/') + 1));
    }
  }
}

std::string leakedKey(std::string_view output) {
  Learned& keys = learned();
  std::lock_guard<std::mutex> hold(keys.lock);
  if (keys.windows.empty() || output.size() < kWindow) return "";
  for (size_t i = 0; i + kWindow <= output.size(); ++i) {
    if (!isBase64(output[i])) continue;
    auto it = keys.windows.find(windowAt(output.data() + i));
    if (it != keys.windows.end()) return it->second;
  }
  return "";
}

}  // namespace tunrig::test
