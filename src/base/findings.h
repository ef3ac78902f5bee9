// Findings: a fault of a file, at one of its lines, as the checks report it and the commands
// print it. The rule units see only a LineSink and know nothing of paths or of the console; the
// unit that runs them binds the file's path and hands the findings on to a FindingSink, which
// keeps them, prints them or both, and counts them as they pass.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/findingspool.h"

namespace tunrig {

// What the checks of one file report to: the file is the sink's to know.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // `line` counts from 1; 0 means the file as a whole. `text` never holds a private key.
  virtual void report(Severity severity, FindingKind kind, int line, std::string text) = 0;
  // Many at once, held in line order; the same as reporting each in that order. A sink that
  // keeps them in line order takes them as they are.
  virtual void reportAll(LineOrderedFindings findings);
  // Where findings held for this sink may go past their budget; none by default.
  virtual FindingSpill spill() const { return {}; }
};

// Where findings go once they are placed at a file. Every sink counts what it is handed, so the
// summary of a run comes from the sink its findings went to.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  void report(Finding finding) {
    if (finding.severity != Severity::Info)
      ++(finding.severity == Severity::Error ? errors_ : warnings_);
    take(std::move(finding));
  }
  std::int64_t errors() const { return errors_; }
  std::int64_t warnings() const { return warnings_; }

 protected:
  virtual void take(Finding finding) = 0;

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

 private:
  std::vector<Finding> items_;
};

// One file's findings, bound to its path and held until its checks are done: they report check
// by check, a reader wants them line by line.
// Past the budget of `spill`, they go to its store.
class FileFindings final : public LineSink {
 public:
  explicit FileFindings(std::string path, FindingSpill spill = {})
      : path_(std::move(path)), held_(spill), spill_(spill) {}
  void report(Severity severity, FindingKind kind, int line, std::string text) override;
  void reportAll(LineOrderedFindings findings) override;
  FindingSpill spill() const override { return spill_; }
  const std::string& path() const { return path_; }
  // Hands every finding held to `sink` ordered by line, those at one line in the order they
  // came; none is held after.
  void sendTo(FindingSink& sink);
  // The same, to be handed on later.
  LineOrderedFindings release();

 private:
  std::string path_;
  LineOrderedFindings held_;
  FindingSpill spill_;
};

// The findings of many files, each file's in line order, the files in the order they came (or
// one put first). Counts them as they come.
class FindingsByFile {
 public:
  FindingsByFile() = default;
  explicit FindingsByFile(FindingSpill spill) : spill_(spill) {}

  void add(std::string path, LineOrderedFindings findings);
  void addFirst(std::string path, LineOrderedFindings findings);
  // One on its own, at its own path.
  void add(Finding finding);

  std::int64_t errors() const { return errors_; }
  std::int64_t warnings() const { return warnings_; }

  // Every finding, in order, to `to`; none is held after, though the counts stay.
  void sendTo(FindingSink& to) &&;
  // Every finding, in order, in memory.
  std::vector<Finding> release() &&;

 private:
  struct File {
    std::string path;
    LineOrderedFindings findings;
  };
  void keepWithinBudget(std::size_t added);

  FindingSpill spill_;
  std::vector<File> files_;
  bool failed_ = false;
  std::size_t spilled_ = 0;  // files_ before it hold nothing in memory
  std::size_t heldBytes_ = 0;
  std::int64_t errors_ = 0;
  std::int64_t warnings_ = 0;
};

}  // namespace tunrig
