// The state lines of a node file: what reads, what is a fault and where, the times, and the
// rewrite that leaves every other byte as it was.
#include "net/nodestate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/siteroutes.h"

namespace tunrig {
namespace {

// Feeds node file texts to readStateLines and checks the state and the faults it returns, then
// goes the other way with withStateLine and withRoutesLine and compares the whole resulting text.
// Many of the texts are kHead and kBody with state lines between them, which is where the 4s and
// 5s among the expected line numbers come from. lifeAt and lifeText are checked on StateLines
// built by hand, with the current time passed in, not taken from the clock. Reader and writer are
// tied together by reading a written text back.
constexpr UtcSeconds kJan4 = 1799056800;  // 2027-01-04T10:00:00Z
constexpr UtcSeconds kFeb1 = 1801440000;  // 2027-02-01T00:00:00Z

const std::string kHead = "# ====\n# Node: n2\n# ====\n";
const std::string kBody = "\n[Interface]\nAddress = 10.8.0.3/24\n# a comment\n";

// A line can give a value, a fault or neither, so a case states both sides.
struct ReadCase {
  const char* name;
  std::string text;
  std::optional<UtcSeconds> disabled;
  std::optional<UtcSeconds> expires;
  // Counted from 1. Whole vectors are compared, so a fault too many fails like a missing one.
  std::vector<int> faultLines;
};

TEST(StateLines, ReadsTheLinesAndFailsClosedOnEveryOtherForm) {
  const ReadCase cases[] = {
      {"none", kHead + kBody, {}, {}, {}},
      {"both",
       kHead + "# tunrig: disabled 2027-01-04T10:00:00Z\n# tunrig: expires 2027-02-01T00:00:00Z\n" +
           kBody,
       kJan4,
       kFeb1,
       {}},
      {"crlf", "# tunrig: expires 2027-02-01T00:00:00Z\r\n\r\n[Interface]\r\n", {}, kFeb1, {}},
      {"indented", "  # tunrig: disabled 2027-01-04T10:00:00Z\n[Interface]\n", kJan4, {}, {}},
      {"odd spacing", kHead + "# tunrig:  disabled 2027-01-04T10:00:00Z\n" + kBody, {}, {}, {4}},
      {"no blank after #", kHead + "#tunrig: disabled 2027-01-04T10:00:00Z\n" + kBody, {}, {}, {4}},
      {"upper case", kHead + "# TUNRIG : disabled 2027-01-04T10:00:00Z\n" + kBody, {}, {}, {4}},
      {"unknown word", kHead + "# tunrig: paused 2027-01-04T10:00:00Z\n" + kBody, {}, {}, {4}},
      {"no time", kHead + "# tunrig: disabled\n" + kBody, {}, {}, {4}},
      {"offset", kHead + "# tunrig: expires 2027-02-01T00:00:00+01:00\n" + kBody, {}, {}, {4}},
      {"trailing blank",
       kHead + "# tunrig: expires 2027-02-01T00:00:00Z \n" + kBody,
       {},
       kFeb1,
       {}},
      {"two expiry lines",
       kHead + "# tunrig: expires 2027-02-01T00:00:00Z\n# tunrig: expires 2027-03-01T00:00:00Z\n" +
           kBody,
       {},
       kFeb1,
       {5}},
      {"a date that does not exist",
       kHead + "# tunrig: expires 2027-02-29T00:00:00Z\n" + kBody,
       {},
       {},
       {4}},
      {"an hour that does not exist",
       kHead + "# tunrig: expires 2027-02-01T24:00:00Z\n" + kBody,
       {},
       {},
       {4}},
      {"outside the header",
       kHead + kBody + "# tunrig: disabled 2027-01-04T10:00:00Z\n",
       {},
       {},
       {8}},
      {"after a value",
       kHead + "\n[Interface]\nAddress = 10.8.0.3/24 # tunrig: disabled 2027-01-04T10:00:00Z\n",
       {},
       {},
       {6}},
      {"other comments", kHead + "# tunrig is the tool\n# see: tunrig\n" + kBody, {}, {}, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    StateLinesRead read = readStateLines(c.text);
    EXPECT_EQ(read.state.disabledAt, c.disabled);
    EXPECT_EQ(read.state.expiresAt, c.expires);
    std::vector<int> lines;
    // Only the positions are collected, so a change of wording does not break this table.
    for (const StateFault& f : read.faults) lines.push_back(f.line);
    EXPECT_EQ(lines, c.faultLines);
  }
}

TEST(StateLines, FaultTextsNameTheLine) {
  StateLinesRead two = readStateLines(
      "# tunrig: expires 2027-02-01T00:00:00Z\n# tunrig: expires 2027-03-01T00:00:00Z\n");
  // An ASSERT, since faults[0] on an empty vector would be undefined behaviour.
  ASSERT_EQ(two.faults.size(), 1u);
  EXPECT_EQ(two.faults[0].text, "second \"expires\" state line; the first is at line 1");
  StateLinesRead late = readStateLines("[Interface]\n# tunrig: disabled 2027-01-04T10:00:00Z\n");
  ASSERT_EQ(late.faults.size(), 1u);
  EXPECT_EQ(late.faults[0].text,
            "state line after the header, where tunrig does not read it: # tunrig: disabled "
            "2027-01-04T10:00:00Z; it belongs before [Interface]");
}

// The reader takes a routes line only in its written form: networks in address order, each once,
// joined by a comma and one blank. A fault yields no routes at all, not the part that would parse:
// with the blank after the comma missing, both networks are valid and still none is taken. The
// example that closes a fault text is fixed, the same two networks whatever the line held.
TEST(StateLines, TheRoutesLineReadsInTheFormItIsWritten) {
  const struct {
    const char* name;
    std::string line;
    std::string routes;  // as routesText writes them; empty for none
    std::string fault;   // empty for none
  } cases[] = {
      {"one", "# tunrig: routes 192.168.10.0/24", "192.168.10.0/24", ""},
      {"two", "# tunrig: routes 192.168.10.0/24, 192.168.20.0/24",
       "192.168.10.0/24, 192.168.20.0/24", ""},
      {"host bits", "# tunrig: routes 192.168.10.1/24", "",
       "routes line tunrig cannot read: route 192.168.10.1/24: host bits set; the network is "
       "192.168.10.0/24; it writes \"# tunrig: routes 192.168.10.0/24, 192.168.20.0/24\""},
      {"no blank after the comma", "# tunrig: routes 192.168.10.0/24,192.168.20.0/24", "",
       "routes line tunrig cannot read: \", \" between routes; it writes \"# tunrig: routes "
       "192.168.10.0/24, 192.168.20.0/24\""},
      {"out of order", "# tunrig: routes 192.168.20.0/24, 192.168.10.0/24", "",
       "routes line tunrig cannot read: routes in address order, each once; it writes \"# "
       "tunrig: routes 192.168.10.0/24, 192.168.20.0/24\""},
      {"twice", "# tunrig: routes 192.168.10.0/24, 192.168.10.0/24", "",
       "routes line tunrig cannot read: routes in address order, each once; it writes \"# "
       "tunrig: routes 192.168.10.0/24, 192.168.20.0/24\""},
      {"empty", "# tunrig: routes ", "",
       "routes line tunrig cannot read: route \"\": not an IPv4 network (192.168.10.0/24); it "
       "writes \"# tunrig: routes 192.168.10.0/24, 192.168.20.0/24\""},
      {"a prefix below /8", "# tunrig: routes 0.0.0.0/0", "",
       "routes line tunrig cannot read: route 0.0.0.0/0: prefix below /8; it writes \"# tunrig: "
       "routes 192.168.10.0/24, 192.168.20.0/24\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateLinesRead read = readStateLines(kHead + c.line + "\n" + kBody);
    EXPECT_EQ(routesText(read.state.routes), c.routes);
    // 0 means that no routes line was taken, also when a faulty one is there.
    EXPECT_EQ(read.state.routesLine, c.routes.empty() ? 0 : 4);
    ASSERT_EQ(read.faults.size(), c.fault.empty() ? 0u : 1u);
    if (!c.fault.empty()) {
      EXPECT_EQ(read.faults[0].text, c.fault);
    }
  }
  // The second line is a fault even though both are well formed and name different networks.
  StateLinesRead two = readStateLines(kHead + "# tunrig: routes 192.168.10.0/24\n" +
                                      "# tunrig: routes 192.168.20.0/24\n" + kBody);
  ASSERT_EQ(two.faults.size(), 1u);
  EXPECT_EQ(two.faults[0].text, "second \"routes\" state line; the first is at line 4");
}

// withRoutesLine is given the full list that is to stand afterwards, not a change to it. An empty
// list takes the line out, and on a file without the line it changes nothing.
TEST(StateLines, TheRoutesLineIsSetSortedAndTakenOut) {
  const std::string plain = kHead + kBody;
  const std::string off = kHead + "# tunrig: disabled 2027-01-04T10:00:00Z\n" + kBody;
  // In descending order, while the line must come out ascending.
  std::vector<IpNetwork> routes = {*parseNetwork("192.168.20.0/24"),
                                   *parseNetwork("192.168.10.0/24")};
  const std::string both = kHead + "# tunrig: disabled 2027-01-04T10:00:00Z\n" +
                           "# tunrig: routes 192.168.10.0/24, 192.168.20.0/24\n" + kBody;
  EXPECT_EQ(withRoutesLine(off, routes).view(), both);
  routes.pop_back();
  EXPECT_EQ(withRoutesLine(both, routes).view(), kHead +
                                                     "# tunrig: disabled 2027-01-04T10:00:00Z\n" +
                                                     "# tunrig: routes 192.168.20.0/24\n" + kBody);
  EXPECT_EQ(withRoutesLine(both, {}).view(), off);
  EXPECT_EQ(withRoutesLine(plain, {}).view(), plain);
  // The reader refuses routes out of order, so reading back without a fault depends on the sorting
  // done by the writer.
  StateLinesRead back = readStateLines(both);
  EXPECT_TRUE(back.faults.empty());
  EXPECT_EQ(back.state.disabledAt, kJan4);
  EXPECT_EQ(back.state.routesLine, 5);
}

// A set disable time is enough to make a node disabled; it is not compared with the current time.
// An expiry is compared, and its own second already counts as expired.
TEST(StateLines, LifeAndItsWords) {
  const StateLines off{kJan4, kFeb1, 1, 2};
  EXPECT_EQ(lifeAt(off, kJan4 - 1), NodeLife::Disabled);  // disabled wins over expired
  EXPECT_EQ(lifeText(off, kFeb1 + 1), "disabled");
  const StateLines ends{{}, kFeb1, 0, 1};
  EXPECT_EQ(lifeAt(ends, kFeb1 - 1), NodeLife::On);
  // A node that is on has no words, so the text is empty.
  EXPECT_EQ(lifeText(ends, kFeb1 - 1), "");
  EXPECT_EQ(lifeAt(ends, kFeb1), NodeLife::Expired);
  // An expiry at midnight UTC is shown as the date alone.
  EXPECT_EQ(lifeText(ends, kFeb1), "expired 2027-02-01");
  // 12 hours and 61 seconds after midnight is 12:01:01. Off midnight the text carries the full
  // time, as the date alone would name the wrong moment.
  const StateLines noon{{}, kFeb1 + 12 * 3600 + 61, 0, 1};
  EXPECT_EQ(lifeText(noon, kFeb1 + 86400), "expired 2027-02-01T12:01:01Z");
}

// A date alone means midnight UTC. Offsets are converted: 01:00:00+01:00 on 1 February and
// 19:00:00-05:00 on 31 January are both kFeb1. The fraction .75 is cut off, not rounded up. A time
// of day needs its seconds and a zone, so a time without a zone is refused, not guessed at.
TEST(StateLines, GivenTimes) {
  const struct {
    const char* text;
    std::optional<UtcSeconds> at;
  } cases[] = {
      {"2027-02-01", kFeb1},
      {"2027-02-01T00:00:00Z", kFeb1},
      {"2027-02-01t00:00:00z", kFeb1},
      {"2027-02-01 01:00:00+01:00", kFeb1},
      {"2027-01-31T19:00:00.75-05:00", kFeb1},
      {"2028-02-29", 1835395200},
      {"1999-12-31T23:59:59Z", 946684799},
      {"2027-02-29", std::nullopt},
      {"2027-13-01", std::nullopt},
      {"2027-2-01", std::nullopt},
      {"2027-02-01T00:00Z", std::nullopt},
      {"2027-02-01T00:00:00", std::nullopt},
      {"2027-02-01T00:00:60Z", std::nullopt},
      {"2027-02-01T00:00:00.Z", std::nullopt},
      {"2027-02-01T00:00:00+0100", std::nullopt},
      {"never", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseGivenTime(c.text), c.at);
  }
  // The form that state lines carry. It is narrower than what parseGivenTime takes: an offset is
  // fine there and a fault in a state line.
  EXPECT_EQ(formatUtc(kJan4), "2027-01-04T10:00:00Z");
  EXPECT_EQ(parseStateTime("2027-01-04T10:00:00Z"), kJan4);
}

// The new line goes to the end of the leading comments, ahead of the blank line.
TEST(StateLines, WritesTheLineAndLeavesTheRestAsItWas) {
  const std::string plain = kHead + kBody;
  const std::string disabled = kHead + "# tunrig: disabled 2027-01-04T10:00:00Z\n" + kBody;
  EXPECT_EQ(withStateLine(plain, StateWord::Disabled, kJan4).view(), disabled);
  // With nullopt the line goes together with its line end, which gives back the text from before
  // it was added.
  EXPECT_EQ(withStateLine(disabled, StateWord::Disabled, std::nullopt).view(), plain);
  // A second word goes after the first; a new time replaces the line in place.
  const std::string both = kHead + "# tunrig: disabled 2027-01-04T10:00:00Z\n" +
                           "# tunrig: expires 2027-02-01T00:00:00Z\n" + kBody;
  EXPECT_EQ(withStateLine(disabled, StateWord::Expires, kFeb1).view(), both);
  // The disabled line stays first; taking it out and adding it again would put it after the
  // expires line.
  EXPECT_EQ(withStateLine(both, StateWord::Disabled, kFeb1).view(),
            kHead + "# tunrig: disabled 2027-02-01T00:00:00Z\n" +
                "# tunrig: expires 2027-02-01T00:00:00Z\n" + kBody);
  // Taking out a line that is not there changes nothing.
  EXPECT_EQ(withStateLine(plain, StateWord::Expires, std::nullopt).view(), plain);
  // No header: the line comes first. CRLF files get CRLF.
  EXPECT_EQ(withStateLine("[Interface]\n", StateWord::Expires, kFeb1).view(),
            "# tunrig: expires 2027-02-01T00:00:00Z\n[Interface]\n");
  // The added line ends in CRLF like its neighbours, so the file does not end up with mixed line
  // ends.
  EXPECT_EQ(withStateLine("# n\r\n[Interface]\r\n", StateWord::Disabled, kJan4).view(),
            "# n\r\n# tunrig: disabled 2027-01-04T10:00:00Z\r\n[Interface]\r\n");
  // What was written reads back.
  StateLinesRead back = readStateLines(both);
  EXPECT_TRUE(back.faults.empty());
  EXPECT_EQ(back.state.disabledAt, kJan4);
  EXPECT_EQ(back.state.expiresAt, kFeb1);
}

}  // namespace
}  // namespace tunrig
