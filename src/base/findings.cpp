#include "base/findings.h"

#include <algorithm>
#include <iterator>

namespace tunrig {

namespace {

bool byLine(const Finding& a, const Finding& b) {
  return a.line < b.line;
}

}  // namespace

void LineSink::reportAll(LineOrderedFindings findings) {
  findings.drain({}, [this](Finding f) { report(f.severity, f.kind, f.line, std::move(f.text)); });
}

void FileFindings::report(Severity severity, FindingKind kind, int line, std::string text) {
  held_.add(Finding{severity, kind, {}, line, std::move(text)});
}

void FileFindings::reportAll(LineOrderedFindings findings) {
  held_.append(std::move(findings));
}

void FileFindings::sendTo(FindingSink& sink) {
  held_.drain(path_, [&sink](Finding f) { sink.report(std::move(f)); });
}

LineOrderedFindings FileFindings::release() {
  LineOrderedFindings out = std::move(held_);
  held_ = LineOrderedFindings(spill_);
  return out;
}

void sortByLine(std::vector<Finding>& findings) {
  const auto unsorted = std::is_sorted_until(findings.begin(), findings.end(), byLine);
  if (unsorted == findings.end()) return;
  // The rest, sorted in a list of its own, then merged in from the back: each place written is
  // one the sorted part has left or one past its end.
  std::vector<Finding> rest(std::make_move_iterator(unsorted),
                            std::make_move_iterator(findings.end()));
  std::stable_sort(rest.begin(), rest.end(), byLine);
  auto sorted = unsorted;  // one past the sorted part's last
  auto out = findings.end();
  auto next = rest.end();
  while (next != rest.begin()) {
    // Of two at one line, the sorted part's came first: the one from `rest` goes after it.
    if (sorted != findings.begin() && byLine(*(next - 1), *(sorted - 1))) {
      *--out = std::move(*--sorted);
    } else {
      *--out = std::move(*--next);
    }
  }
}

void FindingsByFile::add(std::string path, LineOrderedFindings findings) {
  if (findings.empty()) return;
  errors_ += findings.errors();
  warnings_ += findings.warnings();
  const std::size_t held = findings.heldBytes();
  files_.push_back(File{std::move(path), std::move(findings)});
  keepWithinBudget(held);
}

void FindingsByFile::addFirst(std::string path, LineOrderedFindings findings) {
  if (findings.empty()) return;
  errors_ += findings.errors();
  warnings_ += findings.warnings();
  const std::size_t held = findings.heldBytes();
  files_.insert(files_.begin(), File{std::move(path), std::move(findings)});
  spilled_ = held == 0 ? spilled_ + 1 : 0;
  keepWithinBudget(held);
}

void FindingsByFile::add(Finding finding) {
  LineOrderedFindings one(spill_);
  std::string path = finding.path;
  one.add(std::move(finding));
  add(std::move(path), std::move(one));
}

void FindingsByFile::keepWithinBudget(std::size_t added) {
  heldBytes_ += added;
  if (heldBytes_ <= spill_.budget || !spill_.store || failed_) return;
  heldBytes_ = 0;
  for (std::size_t i = spilled_; i < files_.size(); ++i) {
    LineOrderedFindings& findings = files_[i].findings;
    findings.spill();
    heldBytes_ += findings.heldBytes();
  }
  // What could not be written stays in memory; the store is not asked again.
  if (heldBytes_ > 0) {
    failed_ = true;
  } else {
    spilled_ = files_.size();
  }
}

void FindingsByFile::sendTo(FindingSink& to) && {
  for (File& file : files_) {
    file.findings.drain(file.path, [&](Finding f) { to.report(std::move(f)); });
  }
  files_.clear();
  spilled_ = 0;
  heldBytes_ = 0;
}

std::vector<Finding> FindingsByFile::release() && {
  FindingList list;
  std::move(*this).sendTo(list);
  return std::move(list).release();
}

}  // namespace tunrig
