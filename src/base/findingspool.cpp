#include "base/findingspool.h"

#include "base/findings.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <utility>

namespace tunrig {

namespace {

// What a finding costs while it is held: its record and its text's characters.
std::size_t costOf(const Finding& f) {
  return sizeof(Finding) + f.text.size();
}

// A record in the store: the line (4 bytes), the severity (1), the kind (1), the text's length
// (4), the text. The path is the file's, known to whoever holds the run.
constexpr std::size_t kRecordHead = 10;
static_assert(sizeof(FindingKind) == 1);

void putU32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

std::uint32_t getU32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A run read back from the store a buffer at a time: a merge of many runs holds one buffer of
// each, not the runs.
class RunReader {
 public:
  RunReader(const FindingStore& store, std::uint64_t offset, std::uint64_t bytes)
      : store_(&store), next_(offset), left_(bytes) {}

  std::optional<Finding> next() {
    char head[kRecordHead];
    if (!take(head, kRecordHead)) return std::nullopt;
    Finding f;
    f.line = static_cast<int>(getU32(head));
    f.severity = head[4] == 0 ? Severity::Error : Severity::Warning;
    f.kind = static_cast<FindingKind>(static_cast<unsigned char>(head[5]));
    f.text.resize(getU32(head + 6));
    if (!take(f.text.data(), f.text.size())) return std::nullopt;
    return f;
  }

 private:
  static constexpr std::size_t kBuffer = 64 << 10;

  bool take(char* out, std::size_t n) {
    while (n > 0) {
      if (at_ == buffer_.size() && !refill()) return false;
      const std::size_t part = std::min(n, buffer_.size() - at_);
      std::memcpy(out, buffer_.data() + at_, part);
      at_ += part;
      out += part;
      n -= part;
    }
    return true;
  }

  bool refill() {
    if (left_ == 0) return false;
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kBuffer));
    buffer_.resize(size);
    at_ = 0;
    if (!store_->read(next_, std::span<char>(buffer_.data(), size))) {
      buffer_.clear();
      left_ = 0;
      return false;
    }
    next_ += size;
    left_ -= size;
    return true;
  }

  const FindingStore* store_;
  std::uint64_t next_;
  std::uint64_t left_;
  std::string buffer_;
  std::size_t at_ = 0;
};

}  // namespace

void LineOrderedFindings::add(Finding finding) {
  ++(finding.severity == Severity::Error ? errors_ : warnings_);
  ++count_;
  finding.path = {};
  heldBytes_ += costOf(finding);
  open_.push_back(std::move(finding));
  if (heldBytes_ > spill_.budget) spill();
}

void LineOrderedFindings::closeOpen() {
  if (open_.empty()) return;
  sortByLine(open_);
  runs_.push_back(Run{std::move(open_), 0, 0, 0});
  std::vector<Finding>().swap(open_);
}

void LineOrderedFindings::append(LineOrderedFindings later) {
  if (later.empty()) return;
  // Its runs in the store are read back through its store.
  if (!spill_.store) spill_ = later.spill_;
  failed_ = failed_ || later.failed_;
  closeOpen();
  for (Run& run : later.runs_) runs_.push_back(std::move(run));
  open_ = std::move(later.open_);
  heldBytes_ += later.heldBytes_;
  count_ += later.count_;
  errors_ += later.errors_;
  warnings_ += later.warnings_;
  if (heldBytes_ > spill_.budget) spill();
}

bool LineOrderedFindings::write(Run& run) {
  std::string bytes;
  std::size_t size = 0;
  for (const Finding& f : run.held) size += kRecordHead + f.text.size();
  bytes.reserve(size);
  for (const Finding& f : run.held) {
    putU32(bytes, static_cast<std::uint32_t>(f.line));
    bytes.push_back(f.severity == Severity::Error ? 0 : 1);
    bytes.push_back(static_cast<char>(f.kind));
    putU32(bytes, static_cast<std::uint32_t>(f.text.size()));
    bytes.append(f.text);
  }
  std::optional<std::uint64_t> at = spill_.store->append(bytes);
  if (!at) return false;
  run.offset = *at;
  run.bytes = bytes.size();
  run.count = run.held.size();
  // Not `= {}`, which keeps the array: its memory is what writing the run was for.
  std::vector<Finding>().swap(run.held);
  return true;
}

void LineOrderedFindings::spill() {
  if (!spill_.store || failed_) return;
  closeOpen();
  for (Run& run : runs_) {
    if (run.held.empty()) continue;
    std::size_t cost = 0;
    for (const Finding& f : run.held) cost += costOf(f);
    if (!write(run)) {
      failed_ = true;  // held in memory from here on, as if there were no store
      return;
    }
    heldBytes_ -= cost;
  }
}

void LineOrderedFindings::drain(const std::string& path, const std::function<void(Finding)>& to) {
  closeOpen();
  std::vector<Run> runs = std::move(runs_);
  *this = LineOrderedFindings(spill_);
  if (runs.size() == 1 && !runs.front().held.empty()) {
    for (Finding& f : runs.front().held) {
      f.path = path;
      to(std::move(f));
    }
    return;
  }
  // Merged by line; of two at one line, the one of the earlier run first, as a stable sort of
  // the runs one after another would have them.
  struct Cursor {
    std::size_t next = 0;  // in held
    std::optional<RunReader> reader;
    std::size_t left = 0;  // in the store
    Finding current;
  };
  std::vector<Cursor> cursors(runs.size());
  bool lost = false;  // a run could not be read back to its end
  auto advance = [&](std::size_t i) {
    Cursor& c = cursors[i];
    Run& run = runs[i];
    if (!run.held.empty()) {
      if (c.next == run.held.size()) return false;
      c.current = std::move(run.held[c.next++]);
      return true;
    }
    if (c.left == 0) return false;
    std::optional<Finding> f = c.reader->next();
    if (!f) {
      lost = true;
      return false;
    }
    --c.left;
    c.current = std::move(*f);
    return true;
  };
  auto later = [&](std::size_t a, std::size_t b) {
    const int la = cursors[a].current.line, lb = cursors[b].current.line;
    return la != lb ? la > lb : a > b;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> queue(later);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].held.empty()) {
      cursors[i].reader.emplace(*spill_.store, runs[i].offset, runs[i].bytes);
      cursors[i].left = runs[i].count;
    }
    if (advance(i)) queue.push(i);
  }
  while (!queue.empty()) {
    const std::size_t i = queue.top();
    queue.pop();
    Finding f = std::move(cursors[i].current);
    f.path = path;
    to(std::move(f));
    if (advance(i)) queue.push(i);
  }
  // Never fewer findings in silence: the run's summary counted them all.
  if (lost)
    to(Finding{Severity::Error, FindingKind::FindingsLost, path, 0, std::string(kLostFindings)});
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
