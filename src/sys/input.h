// Answers to prompts: one buffered reader over standard input serves every prompt of a run, so
// answers piped in ahead of time are taken by the later prompts in turn.
#pragma once

#include <string>

namespace tunrig {

class LineReader {
 public:
  virtual ~LineReader() = default;
  // The bytes up to and including the next line feed; at end of input, or after a read error,
  // whatever was read so far (possibly nothing). Errors are never reported.
  virtual std::string readLine() = 0;
};

class FdLineReader final : public LineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}
  std::string readLine() override;

 private:
  bool fill();

  int fd_;
  std::string buffer_;
  size_t pos_ = 0;
  bool done_ = false;
};

// Serves a fixed text, for tests.
class StringLineReader final : public LineReader {
 public:
  explicit StringLineReader(std::string text) : text_(std::move(text)) {}
  std::string readLine() override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace tunrig
