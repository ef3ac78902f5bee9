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

}  // namespace tunrig
