#include "base/findings.h"

#include <algorithm>

namespace tunrig {

void FileFindings::report(Severity severity, int line, std::string text) {
  held_.push_back(Finding{severity, path_, line, std::move(text)});
}

void FileFindings::sendTo(FindingSink& sink) {
  std::stable_sort(held_.begin(), held_.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  for (Finding& f : held_) sink.report(std::move(f));
  held_.clear();
}

}  // namespace tunrig
