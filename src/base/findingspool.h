// Findings held with a bound on the memory they take: a file with a million faults must not
// hold a million findings until the run ends. Past a budget, what is held goes out as a sorted
// run to a FindingStore (a file of the system layer's, given in by the command), and comes back,
// run merged with run, in the order it would have had in memory: by line, and at one line in
// the order it came. Without a store, or once the store fails, everything stays in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"

namespace tunrig {

// Where findings past the budget are written, as bytes appended and read back by offset.
// Appends may come from several threads at once.
class FindingStore {
 public:
  virtual ~FindingStore() = default;
  // Where `bytes` start in the store; nothing when they could not all be written.
  virtual std::optional<std::uint64_t> append(std::string_view bytes) = 0;
  // Fills `into` from `offset`; false when it could not all be read.
  virtual bool read(std::uint64_t offset, std::span<char> into) const = 0;
};

// Enough for the findings of any ordinary network to stay in memory, small beside a file whose
// findings would take hundreds of megabytes.
inline constexpr std::size_t kFindingBudget = std::size_t{4} << 20;

// The text of the finding that stands for those a store could not give back.
inline constexpr std::string_view kLostFindings =
    "findings lost: the temporary file that held them could not be read";

struct FindingSpill {
  FindingStore* store = nullptr;  // none: everything in memory
  std::size_t budget = kFindingBudget;
};

// One file's findings, ordered by line when they are handed on; the path is the receiver's.
class LineOrderedFindings {
 public:
  LineOrderedFindings() = default;
  explicit LineOrderedFindings(FindingSpill spill) : spill_(spill) {}
  LineOrderedFindings(LineOrderedFindings&&) = default;
  LineOrderedFindings& operator=(LineOrderedFindings&&) = default;

  // The finding's path is not kept.
  void add(Finding finding);
  // Those of `later` go after these: at one line, these first.
  void append(LineOrderedFindings later);
  // Writes what is held in memory to the store; what cannot be written stays.
  void spill();

  bool empty() const { return count_ == 0; }
  std::size_t heldBytes() const { return heldBytes_; }
  std::int64_t errors() const { return errors_; }
  std::int64_t warnings() const { return warnings_; }

  // Hands each finding, at `path`, to `to` in line order; none is held after. A run that can no
  // longer be read from the store ends early, and one more finding, kLostFindings at line 0,
  // says so.
  void drain(const std::string& path, const std::function<void(Finding)>& to);

 private:
  // In memory (`held`) or in the store; sorted by line.
  struct Run {
    std::vector<Finding> held;
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    std::size_t count = 0;
  };
  void closeOpen();
  bool write(Run& run);

  FindingSpill spill_;
  std::vector<Run> runs_;      // in the order they came
  std::vector<Finding> open_;  // the last, not yet sorted
  bool failed_ = false;        // a write to the store failed: it is not asked again
  std::size_t heldBytes_ = 0;  // of the findings in memory
  std::size_t count_ = 0;
  std::int64_t errors_ = 0;
  std::int64_t warnings_ = 0;
};

}  // namespace tunrig
