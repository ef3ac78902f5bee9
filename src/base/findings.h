// Findings: a fault of a file, at one of its lines, as the checks report it and the commands
// print it. The rule units see only a LineSink and know nothing of paths or of the console; the
// unit that runs them binds the file's path and hands the findings on to a FindingSink, which
// keeps them, prints them or both, and counts them as they pass.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tunrig {

enum class Severity { Error, Warning };

struct Finding {
  Severity severity = Severity::Error;
  std::string path;  // the file as shown; empty for a fault that stands at no file
  int line = 0;      // counts from 1; 0 means the file as a whole
  std::string text;  // one line, never a private key
};

// What the checks of one file report to: the file is the sink's to know.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // `line` counts from 1; 0 means the file as a whole. `text` never holds a private key.
  virtual void report(Severity severity, int line, std::string text) = 0;
  // Many at once, in the order they came; their paths are the sink's to set. A sink that keeps
  // them may take the whole list rather than a copy of each.
  virtual void reportAll(std::vector<Finding> findings);
};

// Where findings go once they are placed at a file. Every sink counts what it is handed, so the
// summary of a run comes from the sink its findings went to.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  void report(Finding finding) {
    ++(finding.severity == Severity::Error ? errors_ : warnings_);
    take(std::move(finding));
  }
  // Many at once, in their order: the same as reporting each.
  void reportAll(std::vector<Finding> findings);
  std::int64_t errors() const { return errors_; }
  std::int64_t warnings() const { return warnings_; }

 protected:
  virtual void take(Finding finding) = 0;
  virtual void takeAll(std::vector<Finding> findings);

 private:
  std::int64_t errors_ = 0;
  std::int64_t warnings_ = 0;
};

// Keeps the findings, in the order they came.
class FindingList final : public FindingSink {
 public:
  const std::vector<Finding>& items() const { return items_; }
  std::vector<Finding> release() && { return std::move(items_); }

 protected:
  void take(Finding finding) override { items_.push_back(std::move(finding)); }
  void takeAll(std::vector<Finding> findings) override;

 private:
  std::vector<Finding> items_;
};

// One file's findings, bound to its path and held until its checks are done: they report check
// by check, a reader wants them line by line.
class FileFindings final : public LineSink {
 public:
  explicit FileFindings(std::string path) : path_(std::move(path)) {}
  void report(Severity severity, int line, std::string text) override;
  void reportAll(std::vector<Finding> findings) override;
  const std::string& path() const { return path_; }
  // Hands every finding held to `sink` ordered by line, those at one line in the order they
  // came; none is held after.
  void sendTo(FindingSink& sink);

 private:
  std::string path_;
  std::vector<Finding> held_;
};

// Orders `findings` by line, those at one line in the order they came. They mostly come in line
// order already, with a few after (the checks made once the file is read): the sorted part is
// left in place and only what follows it needs room of its own, not a buffer for the whole list.
void sortByLine(std::vector<Finding>& findings);

}  // namespace tunrig
