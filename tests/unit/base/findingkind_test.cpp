// The kinds of findings: stable word-codes, each documented in the man page's list.
#include "base/findingkind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tunrig {
namespace {

TEST(FindingKind, CodesAreDistinctWordsInTheOrderOfTheKinds) {
  std::set<std::string_view> seen;
  // Casting the index works only while the enumerators run from 0 to kFindingKindCount - 1 without
  // gaps.
  for (std::size_t i = 0; i < kFindingKindCount; ++i) {
    const std::string_view code = kindCode(static_cast<FindingKind>(i));
    EXPECT_EQ(code, kFindingKindCodes[i]);
    EXPECT_TRUE(seen.insert(code).second) << code << " twice";
    // The emptiness check has to come first, because front() and back() are undefined on an empty
    // view.
    const bool word =
        !code.empty() && code.front() != '-' && code.back() != '-' &&
        code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
    EXPECT_TRUE(word) << "not a word-code: \"" << code << "\"";
  }
  // The loop only compares kindCode with its own table, so a code renamed in the table would still
  // pass there. These literals pin two of them.
  EXPECT_EQ(kindCode(FindingKind::AddressUsed), "address-used");
  EXPECT_EQ(kindCode(FindingKind::PeerNotInFile), "peer-not-in-file");
}

// The rows of the man page's table of kinds: "code@T{", its meaning, "T}", each code written
// with "\-" for "-".
std::vector<std::string> manPageKinds() {
  // A page that cannot be opened fails the test but doesn't stop it: getline then fails at once
  // and the list comes back empty.
  std::ifstream page(TUNRIG_MAN_PAGE);
  EXPECT_TRUE(page) << "cannot read " << TUNRIG_MAN_PAGE;
  std::vector<std::string> kinds;
  std::string line;
  bool inTable = false;
  while (std::getline(page, line)) {
    if (line == "kind@what it means") {
      inTable = true;
    } else if (inTable && line == ".TE") {
      break;
    } else if (inTable && line.ends_with("@T{")) {
      std::string code = line.substr(0, line.size() - 3);
      // Each pass erases just the backslash and leaves the hyphen, so "address\-used@T{" ends as
      // "address-used".
      for (std::size_t at; (at = code.find("\\-")) != std::string::npos;) code.erase(at, 1);
      kinds.push_back(code);
      std::string meaning;
      // This reads the row's next line, so a "T}" found here means that the meaning was left out.
      EXPECT_TRUE(std::getline(page, meaning) && !meaning.empty() && meaning != "T}")
          << code << " has no meaning in the man page";
    }
  }
  return kinds;
}

TEST(FindingKind, TheManPageListsEveryKindAndNoOther) {
  // Comparing whole vectors also makes the table's order and any repeated row count.
  const std::vector<std::string> known(std::begin(kFindingKindCodes), std::end(kFindingKindCodes));
  EXPECT_EQ(manPageKinds(), known);
}

}  // namespace
}  // namespace tunrig
