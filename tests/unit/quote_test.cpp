// How a value is shown between double quotes inside an error message.
#include "quote.h"

#include <gtest/gtest.h>

#include <string>

namespace tunrig {
namespace {

// The value is a std::string, not a char pointer, so that a NUL inside it, as in "a\0b"s, doesn't
// end it early.
struct QuoteCase {
  const char* name;
  std::string value;
  std::string expected;
};

TEST(QuoteValue, EscapesExactlyTheNonPrintableBytes) {
  using namespace std::string_literals;
  const QuoteCase cases[] = {
      {"empty", "", R"("")"},
      {"plain", "maybe", R"("maybe")"},
      {"blank stays", "a b", R"("a b")"},
      {"ascii punctuation and symbols", "~!@#$%^&*()_+`{}|[]:;'<>?,./=-",
       R"("~!@#$%^&*()_+`{}|[]:;'<>?,./=-")"},
      {"double quote", "say \"hi\"", R"("say \"hi\"")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"nul", "a\0b"s, R"("a\x00b")"},
      {"other controls", "\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"DEL", "\x7f", R"("\x7f")"},
      {"C1 control U+0085", "\xc2\x85", R"("\u0085")"},
      {"no-break space U+00A0", "\xc2\xa0", R"("\u00a0")"},
      {"ideographic space U+3000", "\xe3\x80\x80", R"("\u3000")"},
      {"zero width space U+200B", "\xe2\x80\x8b", R"("\u200b")"},
      {"noncharacter U+FFFE", "\xef\xbf\xbe", R"("\ufffe")"},
      {"private use U+E000", "\xee\x80\x80", R"("\ue000")"},
      {"astral tag U+E0001", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"letters stay", "caf\xc3\xa9 \xd0\x96 \xe6\x97\xa5",
       "\"caf\xc3\xa9 \xd0\x96 \xe6\x97\xa5\""},
      {"emoji U+1F600 stays", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"combining mark stays", "e\xcc\x81", "\"e\xcc\x81\""},
      {"U+FFFD itself stays", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"digits of other scripts stay", "\xd9\xa3", "\"\xd9\xa3\""},
      {"lone continuation byte", "\x80", R"("\x80")"},
      {"invalid lead bytes", "\xff\xfe\xc0\xc1\xf5", R"("\xff\xfe\xc0\xc1\xf5")"},
      {"truncated 2-byte at end", "a\xc3", R"("a\xc3")"},
      {"truncated 3-byte then ascii", "\xe2\x82z", R"("\xe2\x82z")"},
      {"truncated 4-byte then emoji", "\xf0\x9f\x98\xf0\x9f\x98\x80",
       "\"\\xf0\\x9f\\x98\xf0\x9f\x98\x80\""},
      {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"overlong 3-byte", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"overlong 4-byte", "\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"mixed", "x=\"1\"\n\xc2\xa0\xff", R"("x=\"1\"\n\u00a0\xff")"},
  };
  for (const QuoteCase& c : cases) {
    // The case's name goes into the failure message, since many of the values can't be told apart
    // when printed.
    EXPECT_EQ(quoteValue(c.value), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tunrig
