/*
 * Cuts a byte stream or a fixed text into lines; for a descriptor, readLine searches the buffer
 * and calls fill for more until a line feed turns up or input ends.
 */
#include "sys/input.h"

#include <unistd.h>
#include <cerrno>

#include "sys/fd_wait.h"

namespace tunrig {

namespace {

constexpr size_t kChunk = 4096;

}  // namespace

bool FdLineReader::fill() {
  if (done_) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  ssize_t n;
  for (;;) {
    n = ::read(fd_, buffer_.data() + old, kChunk);
    if (n >= 0) break;
    // Standard input may have been left non-blocking: wait for the answer to arrive.
    if (retryAfterError(fd_, POLLIN)) continue;
    break;
  }
  buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  // End of input and a read error are both final: later calls return false without reading.
  if (n <= 0) done_ = true;
  return n > 0;
}

std::string FdLineReader::readLine() {
  size_t searchFrom = pos_;
  for (;;) {
    size_t nl = buffer_.find('\n', searchFrom);
    if (nl != std::string::npos) {
      std::string answer = buffer_.substr(pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      return answer;
    }
    // Kept relative to pos_, since fill moves the unread bytes to the front: with pos_ 6 and size
    // 10, the search resumes at 4.
    size_t scanned = buffer_.size() - pos_;
    if (!fill()) break;
    searchFrom = pos_ + scanned;
  }
  // A blank line comes back as its line feed, so an empty string means input is over.
  std::string answer = buffer_.substr(pos_);
  pos_ = buffer_.size();
  return answer;
}

std::string StringLineReader::readLine() {
  size_t nl = text_.find('\n', pos_);
  size_t end = nl == std::string::npos ? text_.size() : nl + 1;
  std::string answer = text_.substr(pos_, end - pos_);
  pos_ = end;
  return answer;
}

}  // namespace tunrig
