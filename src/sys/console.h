// Everything the program prints goes through a Console onto one Sink: standard output in the
// program, a string in tests. Each line is handed to the sink whole, as a few pieces that the
// sink writes with one system call, so a long value is never copied to be printed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/findings.h"

namespace tunrig {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all pieces, in order, as one unit; false when that failed.
  virtual bool write(std::initializer_list<std::string_view> pieces) = 0;
};

// Writes to a file descriptor with one writev(2) per unit, retrying short writes and EINTR until
// everything is out or a real error occurs.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(std::initializer_list<std::string_view> pieces) override;

 private:
  int fd_;
};

// Collects the output; `writes` counts the calls so tests can check the one-write-per-line rule.
class StringSink final : public Sink {
 public:
  bool write(std::initializer_list<std::string_view> pieces) override;
  std::string text;
  int writes = 0;
};

namespace colour {
inline constexpr std::string_view kGreen = "\033[0;32m";
inline constexpr std::string_view kBoldYellow = "\033[1;33m";
inline constexpr std::string_view kRed = "\033[0;31m";
inline constexpr std::string_view kBlue = "\033[0;34m";
inline constexpr std::string_view kReset = "\033[0m";
}  // namespace colour

class Console {
 public:
  explicit Console(Sink& sink) : sink_(sink) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void info(std::string_view msg);
  void warn(std::string_view msg);
  void fail(std::string_view msg);
  // The same line with the message in two pieces, `msg` then `value`, written as one unit, so
  // that a caller never joins them into a buffer of its own first.
  void info(std::string_view msg, std::string_view value);
  void fail(std::string_view msg, std::string_view value);
  void head(std::string_view title);
  // A finding, tagged by its severity: "<path>:<line>: <text>", "<path>: <text>" for the file
  // as a whole, the text alone for a fault at no file.
  void finding(const Finding& finding);
  // An untagged, uncoloured line; the line feed is added.
  void line(std::string_view text);
  // A question: written as it stands, with no line feed.
  void prompt(std::string_view text);

  // True once any write has failed; the run then cannot count as a success.
  bool writeFailed() const { return writeFailed_; }

 private:
  void emit(std::initializer_list<std::string_view> pieces);

  Sink& sink_;
  bool writeFailed_ = false;
};

// Prints each finding it is handed, as it comes, and counts them.
class FindingPrinter final : public FindingSink {
 public:
  explicit FindingPrinter(Console& console) : console_(console) {}

 protected:
  void take(Finding finding) override { console_.finding(finding); }

 private:
  Console& console_;
};

}  // namespace tunrig
