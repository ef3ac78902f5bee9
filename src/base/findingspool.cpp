#include "base/findingspool.h"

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
    f.severity = static_cast<Severity>(head[4]);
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

// One run's findings in their order, one at a time: from memory, or read back from the store.
class RunCursor {
 public:
  explicit RunCursor(std::vector<Finding>& held) : held_(&held) {}
  RunCursor(const FindingStore& store, std::uint64_t offset, std::uint64_t bytes, std::size_t count)
      : reader_(std::in_place, store, offset, bytes), left_(count) {}

  // The next finding into current(); false at the end, or where the store could not give it
  // back (then lost()).
  bool advance() {
    if (held_ != nullptr) {
      if (next_ == held_->size()) return false;
      current_ = std::move((*held_)[next_++]);
      return true;
    }
    if (left_ == 0) return false;
    std::optional<Finding> f = reader_->next();
    if (!f) {
      lost_ = true;
      return false;
    }
    --left_;
    current_ = std::move(*f);
    return true;
  }
  Finding& current() { return current_; }
  int line() const { return current_.line; }
  bool lost() const { return lost_; }

 private:
  std::vector<Finding>* held_ = nullptr;
  std::size_t next_ = 0;  // in held_
  std::optional<RunReader> reader_;
  std::size_t left_ = 0;  // in the store
  bool lost_ = false;
  Finding current_;
};

// Hands the findings of all `runs` to `to`, merged by line; of two at one line, the one of the
// earlier run first, as a stable sort of the runs one after another would have them. True when
// a run could not be read back to its end.
template <typename To>
bool mergeByLine(std::vector<RunCursor>& runs, To& to) {
  auto later = [&](std::size_t a, std::size_t b) {
    const int la = runs[a].line(), lb = runs[b].line();
    return la != lb ? la > lb : a > b;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> queue(later);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].advance()) queue.push(i);
  }
  while (!queue.empty()) {
    const std::size_t i = queue.top();
    queue.pop();
    to(std::move(runs[i].current()));
    if (runs[i].advance()) queue.push(i);
  }
  return std::any_of(runs.begin(), runs.end(), [](const RunCursor& run) { return run.lost(); });
}

}  // namespace

void LineOrderedFindings::add(Finding finding) {
  if (finding.severity != Severity::Info)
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
    bytes.push_back(static_cast<char>(f.severity));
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
  auto send = [&](Finding f) {
    f.path = path;
    to(std::move(f));
  };
  if (runs.size() == 1 && !runs.front().held.empty()) {
    for (Finding& f : runs.front().held) send(std::move(f));
    return;
  }
  std::vector<RunCursor> cursors;
  cursors.reserve(runs.size());
  for (Run& run : runs) {
    if (run.held.empty()) {
      cursors.emplace_back(*spill_.store, run.offset, run.bytes, run.count);
    } else {
      cursors.emplace_back(run.held);
    }
  }
  // Never fewer findings in silence: the run's summary counted them all.
  if (mergeByLine(cursors, send)) {
    send(Finding{Severity::Error, FindingKind::FindingsLost, path, 0, std::string(kLostFindings)});
  }
}

}  // namespace tunrig
