#include "sys/console.h"

#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <array>
#include <charconv>
#include <vector>

#include "sys/fd_wait.h"

namespace tunrig {

namespace {

// A short unit is copied into one buffer and written with write(2): the copy costs less than
// the kernel's walk over an iovec list, and a validate run writes millions of such lines.
constexpr size_t kCopyLimit = 1024;

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (retryAfterError(fd, POLLOUT)) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool FdSink::write(std::initializer_list<std::string_view> pieces) {
  size_t total = 0;
  for (std::string_view p : pieces) total += p.size();
  if (total <= kCopyLimit) {
    char buffer[kCopyLimit];
    size_t used = 0;
    for (std::string_view p : pieces) {
      if (p.empty()) continue;  // an empty view may carry no pointer
      std::memcpy(buffer + used, p.data(), p.size());
      used += p.size();
    }
    return writeAll(fd_, buffer, used);
  }
  // A longer value is written from where it is, never copied. Console lines have at most seven
  // pieces; a longer unit from another caller gets a heap list rather than running past the
  // fixed one.
  std::array<iovec, 8> fixed{};
  std::vector<iovec> grown;
  iovec* iov = fixed.data();
  if (pieces.size() > fixed.size()) {
    grown.resize(pieces.size());
    iov = grown.data();
  }
  size_t count = 0;
  for (std::string_view p : pieces) {
    if (p.empty()) continue;
    iov[count++] = iovec{const_cast<char*>(p.data()), p.size()};
  }
  iovec* next = iov;
  while (count > 0) {
    ssize_t n = ::writev(fd_, next, static_cast<int>(count));
    if (n < 0) {
      // Whoever started us may have left standard output non-blocking: wait until it takes more.
      if (retryAfterError(fd_, POLLOUT)) continue;
      return false;
    }
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

bool StringSink::write(std::initializer_list<std::string_view> pieces) {
  for (std::string_view p : pieces) text.append(p);
  ++writes;
  return true;
}

namespace {
constexpr std::string_view kRule = "================================";

// Colour, tag, reset and the blank before the message, as one piece: fewer pieces to gather for
// every line.
constexpr std::string_view kInfoLead = "\033[0;32m[INFO]\033[0m ";
constexpr std::string_view kWarnLead = "\033[1;33m[WARN]\033[0m ";
constexpr std::string_view kFailLead = "\033[0;31m[ERROR]\033[0m ";
}  // namespace

void Console::info(std::string_view msg) {
  emit({kInfoLead, msg, "\n"});
}
void Console::warn(std::string_view msg) {
  emit({kWarnLead, msg, "\n"});
}
void Console::fail(std::string_view msg) {
  emit({kFailLead, msg, "\n"});
}
void Console::info(std::string_view msg, std::string_view value) {
  emit({kInfoLead, msg, value, "\n"});
}
void Console::fail(std::string_view msg, std::string_view value) {
  emit({kFailLead, msg, value, "\n"});
}

void Console::head(std::string_view title) {
  emit({colour::kBlue, kRule, colour::kReset, "\n"});
  emit({colour::kBlue, title, colour::kReset, "\n"});
  emit({colour::kBlue, kRule, colour::kReset, "\n"});
}

void Console::finding(const Finding& finding) {
  std::string_view lead = finding.severity == Severity::Error     ? kFailLead
                          : finding.severity == Severity::Warning ? kWarnLead
                                                                  : kInfoLead;
  if (finding.path.empty()) {
    emit({lead, finding.text, "\n"});
  } else if (finding.line <= 0) {
    emit({lead, finding.path, ": ", finding.text, "\n"});
  } else {
    char number[16];
    char* end = std::to_chars(number, number + sizeof number, finding.line).ptr;
    emit({lead, finding.path, ":", std::string_view(number, end), ": ", finding.text, "\n"});
  }
}

void Console::line(std::string_view text) {
  emit({text, "\n"});
}

void Console::prompt(std::string_view text) {
  emit({text});
}

void Console::emit(std::initializer_list<std::string_view> pieces) {
  if (!sink_.write(pieces)) writeFailed_ = true;
}

}  // namespace tunrig
