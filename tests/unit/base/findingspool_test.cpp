// Findings held past a budget in a store: they come back in the order memory would give them,
// and a store that fails keeps them in memory.
#include "base/findingspool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/findings.h"

namespace tunrig {
namespace {

// Bytes in memory; fails every append after the first `writable` ones.
class MemoryStore final : public FindingStore {
 public:
  // The limit counts appends, not bytes; the default is far above what these tests reach.
  explicit MemoryStore(int writable = 1 << 30) : writable_(writable) {}
  // Reads past the first `bytes` fail from here on.
  void cutReadsAt(std::size_t bytes) { readable_ = bytes; }
  // Returns the offset at which the bytes start, which read() takes later: appending 10 bytes and
  // then 5 gives 0 and then 10. A refused append changes neither the bytes nor the count.
  std::optional<std::uint64_t> append(std::string_view bytes) override {
    if (appends_ == writable_) return std::nullopt;
    ++appends_;
    const std::uint64_t at = bytes_.size();
    bytes_.append(bytes);
    return at;
  }
  bool read(std::uint64_t offset, std::span<char> into) const override {
    // A read is whole or fails: one that would cross the end of the bytes, or the cut if that is
    // lower, copies nothing.
    if (offset + into.size() > std::min(bytes_.size(), readable_)) return false;
    std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return true;
  }
  int appends() const { return appends_; }

 private:
  int writable_;
  std::size_t readable_ = std::string::npos;
  // Counts accepted appends only, so it stops at writable_.
  int appends_ = 0;
  std::string bytes_;
};

std::string shown(const Finding& f) {
  return std::string(f.severity == Severity::Error ? "E " : "W ") + f.path + ":" +
         std::to_string(f.line) + " " + f.text;
}

std::string shownWithKind(const Finding& f) {
  return std::string(kindCode(f.kind)) + " " + shown(f);
}

// Every kind in turn, so that a store must give each back.
FindingKind kindFor(int i) {
  // The remainder wraps the index round, so any i from 0 up gives a valid kind.
  return static_cast<FindingKind>(i % static_cast<int>(kFindingKindCount));
}

using Show = std::string (*)(const Finding&);

std::vector<std::string> drained(LineOrderedFindings& findings, const std::string& path,
                                 Show show = shown) {
  std::vector<std::string> out;
  // drain() hands over the findings one at a time and leaves the holder empty, so a second call
  // with the same holder returns an empty list.
  findings.drain(path, [&](Finding f) { out.push_back(show(f)); });
  return out;
}

// As the list would be in memory: sorted by line, stable.
std::vector<std::string> inMemoryOrder(std::vector<Finding> list, const std::string& path,
                                       Show show = shown) {
  // Comparing lines alone in a stable sort keeps findings at one line in the order they were
  // added, which is the order the spilled ones must reproduce.
  std::stable_sort(list.begin(), list.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  std::vector<std::string> out;
  for (Finding& f : list) {
    // The samples carry no path; drain() is given it at the end, so the reference sets it here
    // too.
    f.path = path;
    out.push_back(show(f));
  }
  return out;
}

// Mostly in order, then some found after the file, with many at one line.
std::vector<Finding> sample() {
  std::vector<Finding> list;
  for (int i = 0; i < 60; ++i) {
    list.push_back({i % 3 ? Severity::Error : Severity::Warning, kindFor(i), "", i / 2 + 1,
                    "at " + std::to_string(i / 2 + 1) + " #" + std::to_string(i)});
  }
  // The lines jump about as 0, 7, 14, 21, 28, 4 and so on, so these 20 errors have to be merged
  // back among the earlier lines.
  for (int i = 0; i < 20; ++i)
    list.push_back(
        {Severity::Error, kindFor(60 + i), "", (i * 7) % 31, "late " + std::to_string(i)});
  list.push_back({Severity::Warning, FindingKind::BadKey, "", 0,
                  std::string(200, 'x')});  // longer than a budget
  return list;
}

TEST(LineOrderedFindings, ComeBackInLineOrderWhateverTheBudget) {
  const std::vector<Finding> list = sample();
  for (std::size_t budget : {std::size_t{0}, std::size_t{100}, std::size_t{1000}, kFindingBudget}) {
    MemoryStore store;
    LineOrderedFindings findings(FindingSpill{&store, budget});
    for (const Finding& f : list) findings.add(f);
    EXPECT_EQ(findings.errors(), 60) << budget;
    EXPECT_EQ(findings.warnings(), 21) << budget;
    // Small budgets must spill more than once, so that several runs get merged, while the default
    // budget must never touch the store. For 1000 neither is required.
    if (budget < 1000) {
      EXPECT_GT(store.appends(), 1) << budget;
    } else if (budget == kFindingBudget) {
      EXPECT_EQ(store.appends(), 0);
    }
    // A single finding may be larger than the budget, so the bound is never less than one Finding
    // with the longest text, 200 characters. With a budget of 0 that is the whole allowance.
    EXPECT_LE(findings.heldBytes(), std::max(budget, sizeof(Finding) + 200)) << budget;
    EXPECT_EQ(drained(findings, "n.conf", shownWithKind),
              inMemoryOrder(list, "n.conf", shownWithKind))
        << budget;
    EXPECT_TRUE(findings.empty());
    EXPECT_EQ(drained(findings, "n.conf"), std::vector<std::string>{});
  }
}

TEST(LineOrderedFindings, AppendedOnesGoAfterAtOneLine) {
  const std::vector<Finding> list = sample();
  const std::size_t half = list.size() / 2;
  for (std::size_t budget : {std::size_t{0}, std::size_t{300}, kFindingBudget}) {
    MemoryStore store;
    LineOrderedFindings first(FindingSpill{&store, budget});
    LineOrderedFindings second(FindingSpill{&store, budget});
    for (std::size_t i = 0; i < list.size(); ++i) (i < half ? first : second).add(list[i]);
    first.append(std::move(second));
    first.add({Severity::Error, FindingKind::BadKey, "", 3, "after both"});
    std::vector<Finding> all = list;
    all.push_back({Severity::Error, FindingKind::BadKey, "", 3, "after both"});
    EXPECT_EQ(first.errors(), 61) << budget;
    EXPECT_EQ(drained(first, "n.conf"), inMemoryOrder(all, "n.conf")) << budget;
  }
}

TEST(LineOrderedFindings, StayInMemoryWhenTheStoreFails) {
  const std::vector<Finding> list = sample();
  // With 0 nothing is ever spilled; with 2 the output has to merge two stored runs with what
  // stayed in memory.
  for (int writable : {0, 2}) {
    MemoryStore store(writable);
    LineOrderedFindings findings(FindingSpill{&store, 100});
    for (const Finding& f : list) findings.add(f);
    EXPECT_EQ(store.appends(), writable);
    // Once the store refuses, the budget gives way: holding more than 100 bytes is expected, since
    // the alternative is losing findings.
    EXPECT_GT(findings.heldBytes(), 100u);
    EXPECT_EQ(drained(findings, "n.conf"), inMemoryOrder(list, "n.conf")) << writable;
  }
}

// A store that cannot give a run back ends it early, and says so with a finding of its own.
TEST(LineOrderedFindings, ARunThatCannotBeReadBackIsReportedNotDropped) {
  const std::vector<Finding> list = sample();
  MemoryStore store;
  LineOrderedFindings findings(FindingSpill{&store, 100});
  for (const Finding& f : list) findings.add(f);
  // The cut comes after all the adds, so the runs were stored without trouble and only reading
  // them back fails.
  store.cutReadsAt(0);
  const std::vector<std::string> out = drained(findings, "n.conf");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "E n.conf:0 " + std::string(kLostFindings));
  // The notice is itself one of the entries, so at most 80 of the 81 findings may have come back.
  EXPECT_LT(out.size(), list.size() + 1);
}

TEST(FindingsByFile, FilesInTheirOrderTheFirstPutFirstEachByLine) {
  for (std::size_t budget : {std::size_t{0}, std::size_t{500}, kFindingBudget}) {
    // With 1 the store takes a single append from whichever holder spills first and refuses the
    // rest, so stored and in-memory findings mix. The result must be the same for every pairing.
    for (int writable : {1 << 30, 1}) {
      MemoryStore store(writable);
      // Each file's findings and the collection share this one store, so their runs lie in it side
      // by side.
      const FindingSpill spill{&store, budget};
      FindingsByFile all(spill);
      auto file = [&](std::vector<std::pair<int, std::string>> given) {
        LineOrderedFindings findings(spill);
        for (auto& [line, text] : given)
          findings.add({Severity::Error, FindingKind::BadKey, "", line, text});
        return findings;
      };
      all.add("a.conf", file({{4, "a4"}, {1, "a1"}, {4, "a4'"}}));
      all.add(Finding{Severity::Warning, FindingKind::BadKey, "", 0, "fault"});
      // A file without findings adds nothing to the output or the counts.
      all.add("b.conf", file({}));
      all.add("c.conf", file({{2, "c2"}, {0, "c0"}}));
      // Added last but released first. The errors are 3 from a.conf, 2 from c.conf and 2 from
      // here, 7 in all.
      all.addFirst("hub.conf", file({{9, "h9"}, {3, "h3"}}));
      EXPECT_EQ(all.errors(), 7);
      EXPECT_EQ(all.warnings(), 1);
      std::vector<std::string> out;
      for (const Finding& f : std::move(all).release()) out.push_back(shown(f));
      EXPECT_EQ(out, (std::vector<std::string>{"E hub.conf:3 h3", "E hub.conf:9 h9",
                                               "E a.conf:1 a1", "E a.conf:4 a4", "E a.conf:4 a4'",
                                               "W :0 fault", "E c.conf:0 c0", "E c.conf:2 c2"}))
          << budget << " " << writable;
      EXPECT_EQ(all.errors(), 7);  // the counts stay
    }
  }
}

}  // namespace
}  // namespace tunrig
