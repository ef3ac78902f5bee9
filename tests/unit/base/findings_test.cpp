// The sinks of findings: what they keep, in what order, and what they count.
#include "base/findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunrig {
namespace {

std::string shown(const Finding& f) {
  return std::string(f.severity == Severity::Error ? "E " : "W ") + f.path + ":" +
         std::to_string(f.line) + " " + f.text;
}

std::vector<std::string> shown(const FindingList& list) {
  std::vector<std::string> out;
  for (const Finding& f : list.items()) out.push_back(shown(f));
  return out;
}

TEST(FindingList, KeepsTheOrderItWasHandedAndCountsEachSeverity) {
  FindingList list;
  list.report(Finding{Severity::Warning, FindingKind::BadKey, "b.conf", 3, "late"});
  list.report(Finding{Severity::Error, FindingKind::BadKey, "a.conf", 1, "early"});
  list.report(Finding{Severity::Error, FindingKind::BadKey, "", 0, "no file"});
  EXPECT_EQ(shown(list),
            (std::vector<std::string>{"W b.conf:3 late", "E a.conf:1 early", "E :0 no file"}));
  EXPECT_EQ(list.errors(), 2);
  EXPECT_EQ(list.warnings(), 1);
  EXPECT_EQ(std::move(list).release().size(), 3u);
}

TEST(FileFindings, HandsOnAtItsPathByLineKeepingTheOrderAtALine) {
  FileFindings file("cfg/n1_wg0.conf");
  LineSink& sink = file;
  sink.report(Severity::Error, FindingKind::BadKey, 7, "first at 7");
  sink.report(Severity::Warning, FindingKind::BadKey, 0, "the file");
  sink.report(Severity::Error, FindingKind::BadKey, 2, "at 2");
  sink.report(Severity::Warning, FindingKind::BadKey, 7, "second at 7");
  FindingList list;
  file.sendTo(list);
  EXPECT_EQ(shown(list), (std::vector<std::string>{
                             "W cfg/n1_wg0.conf:0 the file", "E cfg/n1_wg0.conf:2 at 2",
                             "E cfg/n1_wg0.conf:7 first at 7", "W cfg/n1_wg0.conf:7 second at 7"}));
  EXPECT_EQ(list.errors(), 2);
  EXPECT_EQ(list.warnings(), 2);
  // Nothing is held after: a second hand-on adds only what came since.
  sink.report(Severity::Error, FindingKind::BadKey, 1, "later");
  file.sendTo(list);
  EXPECT_EQ(list.items().size(), 5u);
  EXPECT_EQ(shown(list.items().back()), "E cfg/n1_wg0.conf:1 later");
}

// The lines and texts after sortByLine, for a list given as line/text pairs.
std::vector<std::string> sortedOf(const std::vector<std::pair<int, std::string>>& given) {
  std::vector<Finding> list;
  for (const auto& [line, text] : given)
    list.push_back({Severity::Error, FindingKind::BadKey, "", line, text});
  sortByLine(list);
  std::vector<std::string> out;
  for (const Finding& f : list) out.push_back(std::to_string(f.line) + " " + f.text);
  return out;
}

TEST(SortByLine, OrdersByLineAndKeepsTheOrderAtALine) {
  struct Case {
    std::vector<std::pair<int, std::string>> given;
    std::vector<std::string> sorted;
  };
  const Case cases[] = {
      {{}, {}},
      {{{3, "a"}}, {"3 a"}},
      // In order already, ties included: left as it is.
      {{{0, "a"}, {2, "b"}, {2, "c"}, {5, "d"}}, {"0 a", "2 b", "2 c", "5 d"}},
      // A sorted run, then what the checks after the file add: ties go after the run's.
      {{{1, "a"}, {4, "b"}, {4, "c"}, {9, "d"}, {0, "e"}, {4, "f"}, {0, "g"}},
       {"0 e", "0 g", "1 a", "4 b", "4 c", "4 f", "9 d"}},
      // Only the first in order.
      {{{9, "a"}, {3, "b"}, {7, "c"}, {3, "d"}}, {"3 b", "3 d", "7 c", "9 a"}},
      // All after the run, none before it.
      {{{1, "a"}, {2, "b"}, {1, "c"}, {2, "d"}}, {"1 a", "1 c", "2 b", "2 d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sortedOf(c.given), c.sorted);
}

// The findings of a file's checks, held in line order as they came.
LineOrderedFindings held(const std::vector<Finding>& list) {
  LineOrderedFindings out;
  for (const Finding& f : list) out.add(f);
  return out;
}

// A list handed on whole counts as each would, goes after what was held, and takes the path.
TEST(FileFindings, TakesAWholeListAtItsPath) {
  FileFindings file("n.conf");
  LineSink& sink = file;
  sink.report(Severity::Warning, FindingKind::BadKey, 5, "one");
  sink.reportAll(held({{Severity::Error, FindingKind::BadKey, "", 2, "two"},
                       {Severity::Warning, FindingKind::BadKey, "", 5, "three"}}));
  FindingList list;
  list.report(Finding{Severity::Error, FindingKind::BadKey, "", 0, "before"});
  file.sendTo(list);
  EXPECT_EQ(shown(list), (std::vector<std::string>{"E :0 before", "E n.conf:2 two",
                                                   "W n.conf:5 one", "W n.conf:5 three"}));
  EXPECT_EQ(list.errors(), 2);
  EXPECT_EQ(list.warnings(), 2);
}

// A sink that keeps nothing is told each of a whole list, in line order.
TEST(LineSink, AWholeListIsToldOneByOne) {
  struct Told final : LineSink {
    std::vector<std::string> lines;
    void report(Severity severity, FindingKind kind, int line, std::string text) override {
      lines.push_back(shown(Finding{severity, kind, "", line, std::move(text)}));
    }
  } told;
  told.reportAll(held({{Severity::Error, FindingKind::BadKey, "x", 4, "a"},
                       {Severity::Warning, FindingKind::BadKey, "", 1, "b"}}));
  EXPECT_EQ(told.lines, (std::vector<std::string>{"W :1 b", "E :4 a"}));
}

}  // namespace
}  // namespace tunrig
