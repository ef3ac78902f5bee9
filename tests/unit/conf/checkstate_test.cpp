// What the rule units share: messages filled in, values as shown, findings in line order.
#include "conf/checkstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_fixture.h"
namespace tunrig {
namespace {

using test::Recorder;

TEST(FillIn, EachSlotTakesTheNextWord) {
  EXPECT_EQ(fillIn("{} {}: port 0", {"Endpoint", "h:0"}), "Endpoint h:0: port 0");
  EXPECT_EQ(fillIn("no slot", {"x"}), "no slot");
  EXPECT_EQ(fillIn("{}{}", {"a", "b"}), "ab");
  // Words past the last slot are left out; a slot past the last word stays as written.
  EXPECT_EQ(fillIn("Address {}: the hub's address", {"10.8.0.1/24", "10.8.0.0/24"}),
            "Address 10.8.0.1/24: the hub's address");
  EXPECT_EQ(fillIn("{} and {}", {"one"}), "one and {}");
  // A word that holds "{}" is not filled in itself.
  EXPECT_EQ(fillIn("{} {}", {"{}", "x"}), "{} x");
}

TEST(Shown, ValuesThatLookLikeKeysShowTheirLengthOnly) {
  EXPECT_EQ(shown("10.8.0.2/24"), "10.8.0.2/24");
  EXPECT_EQ(shown("a\tb\x01"), "\"a\\tb\\x01\"");
  EXPECT_EQ(shown("hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo="), "(44 characters)");
  EXPECT_EQ(shown("1234567890123456789.1234567890123456789"),
            "1234567890123456789.1234567890123456789");
}

TEST(HeldFindings, InLineOrderAndOnOneLineAsFound) {
  HeldFindings list;
  list.error(FindingKind::BadKey, 5, "b");
  list.warning(FindingKind::BadKey, 2, "a");
  list.error(FindingKind::BadKey, 5, "c");
  list.warning(FindingKind::BadKey, 0, "file");
  list.warning(FindingKind::BadKey, 5, "d");
  Recorder r;
  list.sendTo(r);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"0 warning file", "2 warning a", "5 error b",
                                               "5 error c", "5 warning d"}));
}

}  // namespace
}  // namespace tunrig
