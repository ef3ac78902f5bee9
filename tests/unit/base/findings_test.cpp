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
  list.report(Finding{Severity::Warning, "b.conf", 3, "late"});
  list.report(Finding{Severity::Error, "a.conf", 1, "early"});
  list.report(Finding{Severity::Error, "", 0, "no file"});
  EXPECT_EQ(shown(list),
            (std::vector<std::string>{"W b.conf:3 late", "E a.conf:1 early", "E :0 no file"}));
  EXPECT_EQ(list.errors(), 2);
  EXPECT_EQ(list.warnings(), 1);
  EXPECT_EQ(std::move(list).release().size(), 3u);
}

TEST(FileFindings, HandsOnAtItsPathByLineKeepingTheOrderAtALine) {
  FileFindings file("cfg/n1_wg0.conf");
  LineSink& sink = file;
  sink.report(Severity::Error, 7, "first at 7");
  sink.report(Severity::Warning, 0, "the file");
  sink.report(Severity::Error, 2, "at 2");
  sink.report(Severity::Warning, 7, "second at 7");
  FindingList list;
  file.sendTo(list);
  EXPECT_EQ(shown(list), (std::vector<std::string>{
                             "W cfg/n1_wg0.conf:0 the file", "E cfg/n1_wg0.conf:2 at 2",
                             "E cfg/n1_wg0.conf:7 first at 7", "W cfg/n1_wg0.conf:7 second at 7"}));
  EXPECT_EQ(list.errors(), 2);
  EXPECT_EQ(list.warnings(), 2);
  // Nothing is held after: a second hand-on adds only what came since.
  sink.report(Severity::Error, 1, "later");
  file.sendTo(list);
  EXPECT_EQ(list.items().size(), 5u);
  EXPECT_EQ(shown(list.items().back()), "E cfg/n1_wg0.conf:1 later");
}

}  // namespace
}  // namespace tunrig
