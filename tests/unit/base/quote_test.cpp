// How a value is shown between double quotes inside an error message.
#include "base/quote.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <random>
#include <string>

namespace tunrig {
namespace {

// A text and what it must become, shared by the quoteValue and escapeJsonControls tables. The
// value is a std::string and not a C string because some rows hold a NUL, which would otherwise
// end them early.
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
      {"bidirectional controls", "\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       R"("\u202a\u202e\u2066\u2069")"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
  };
  // Invalid bytes are escaped one at a time, and reading resumes at the next byte, so a broken
  // sequence cannot swallow what follows. In the row f0 9f 98 f0 9f 98 80 the first three bytes
  // become three escapes and the last four are still shown as the emoji.
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quoteValue(c.value), c.expected) << c.name;
  }
}

// When showable is true the value must come back untouched; when it is false the whole value must
// come back in quoteValue's form.
struct ShowCase {
  const char* name;
  std::string value;
  bool showable;
};

// A looser rule than quoteValue's: quotes, backslashes, tabs and the no-break space do not cause
// quoting by themselves. Once something else does, they are escaped along with the rest, since the
// whole value then goes through quoteValue.
TEST(ShowValue, QuotesOnlyControlsAndInvalidUtf8) {
  using namespace std::string_literals;
  const ShowCase cases[] = {
      {"empty", "", true},
      {"plain path", "wireguard_configs/n1_wg0.conf", true},
      {"blank, quotes and backslash stay", "a \"b\" \\c", true},
      {"tab stays", "a\tb", true},
      {"letters, emoji and marks", "caf\xc3\xa9 \xf0\x9f\x98\x80 e\xcc\x81", true},
      {"no-break space is not a control", "10.8.0.3/24\xc2\xa0", true},
      {"last before the C1 block", "\x7e", true},
      {"first after the C1 block U+00A0", "\xc2\xa0", true},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"escape", "x\x1b[2J", false},
      {"OSC title", "\x1b]0;owned\x07", false},
      {"carriage return", "a\rb", false},
      {"line feed", "a\nb", false},
      {"nul", "a\0b"s, false},
      {"DEL", "\x7f", false},
      {"C1 control U+0080", "\xc2\x80", false},
      {"C1 CSI U+009B", "\xc2\x9b", false},
      {"C1 control U+009F", "\xc2\x9f", false},
      {"stray continuation", "\x80", false},
      {"invalid lead", "\xff", false},
      {"truncated at the end", "abc\xe2\x82", false},
      {"overlong", "\xc0\xaf", false},
      {"overlong 3-byte", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
      // Long enough for the 16-byte steps, the bad byte in each position of a block.
      {"escape after 16 plain bytes", std::string(16, 'a') + "\x1b", false},
      {"escape at the end of a block", std::string(15, 'a') + "\x1b" + std::string(16, 'b'), false},
      {"plain over several blocks", std::string(100, 'x'), true},
      {"tab inside a long value", std::string(20, 'x') + "\t" + std::string(20, 'y'), true},
      {"high byte inside a block", std::string(5, 'x') + "\xff" + std::string(20, 'y'), false},
      // What reorders or breaks a line on a terminal without being a control character.
      {"line separator U+2028",
       "a\xe2\x80\xa8"
       "b",
       false},
      {"paragraph separator U+2029",
       "a\xe2\x80\xa9"
       "b",
       false},
      {"left-to-right embedding U+202A",
       "\xe2\x80\xaa"
       "b",
       false},
      {"right-to-left override U+202E",
       "n1\xe2\x80\xae"
       "fnoc.conf",
       false},
      {"left-to-right isolate U+2066", "\xe2\x81\xa6", false},
      {"pop directional isolate U+2069", "a\xe2\x81\xa9", false},
      {"inside a long value", std::string(20, 'x') + "\xe2\x80\xad" + std::string(20, 'y'), false},
      // Their neighbours stay as they are.
      {"narrow no-break space U+202F",
       "a\xe2\x80\xaf"
       "b",
       true},
      {"horizontal ellipsis U+2026", "a\xe2\x80\xa6", true},
      {"invisible plus U+2064", "\xe2\x81\xa4", true},
      {"U+206A", "\xe2\x81\xaa", true},
      {"zero width space U+200B", "\xe2\x80\x8b", true},
  };
  for (const ShowCase& c : cases) {
    EXPECT_EQ(isShowable(c.value), c.showable) << c.name;
    // The quoted form is taken from quoteValue, whose exact output the test above pins, so this
    // table only has to say which values get it.
    const std::string expected = c.showable ? c.value : quoteValue(c.value);
    EXPECT_EQ(showValue(c.value), expected) << c.name;
    // The overload with a scratch string returns a view. The string is declared first so that it
    // outlives the view and any quoted text kept in it.
    std::string scratch;
    std::string_view shown = showValue(c.value, scratch);
    EXPECT_EQ(shown, expected) << c.name;
    // Nothing copied when nothing changes.
    if (c.showable) {
      // Compares addresses, since equal contents would not reveal a copy.
      EXPECT_EQ(shown.data(), c.value.data()) << c.name;
    }
  }
}

// The same verdict as decoding with utf8proc and looking at every code point.
bool showableByDecoding(std::string_view s) {
  // Slow and plain on purpose of comparison: one code point at a time and no blocks, so it shares
  // no shortcuts with the function it is held against. An empty text never enters the loop and
  // counts as showable.
  while (!s.empty()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &cp);
    // utf8proc answers invalid input with a negative code, which covers stray, overlong, surrogate
    // and cut sequences in one test.
    if (n <= 0) return false;
    // DEL at 0x7F sits directly before the C1 block, so a single range takes both.
    if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F)) return false;
    // The first range holds the two separators and the embeddings and overrides, the second the
    // isolates. Their neighbours U+202F and U+2064 fall outside and pass.
    if ((cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
    // The count is at least 1 here, so the text shrinks on each turn and the loop ends.
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Each length the block checks treat differently, with one byte of each kind in every place.
TEST(ShowValue, EveryPlaceOfEveryLengthIsLookedAt) {
  // Up to 40 the lengths cover texts shorter than one 16-byte step, exactly one or two steps, and
  // two steps with a tail of up to eight bytes.
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (char odd : {'\x1b', '\x7f', '\x80', '\xff', '\t', '\0'}) {
        std::string s(length, 'a');
        s[at] = odd;
        // Among plain letters only the tab is harmless; 0x80 and 0xFF are invalid standing alone.
        // The byte is printed as a number so that a failure does not send a raw control character
        // to the terminal.
        ASSERT_EQ(isShowable(s), odd == '\t') << length << " " << at << " " << int{odd};
      }
    }
  }
}

TEST(ShowValue, AgreesWithDecodingOnRandomText) {
  // A fixed seed, and the remainder operator in place of a library distribution, whose results may
  // differ between implementations: a failing round can be repeated.
  std::mt19937 random(7);
  // Mostly plain text with now and then a byte from the edges that matter.
  const std::string rare =
      "\t\x1b\x7f\x80\x81\x9f\xa0\xa6\xa8\xae\xaf\xbf\xc0\xc1\xc2\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5"
      "\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string s(random() % 40, 'a');
    for (char& c : s) {
      unsigned roll = random() % 16;
      // One byte in sixteen on average comes from the rare list; the others run from 0x20 to 0x7E,
      // all printable ASCII. Valid sequences of several bytes arise only when fitting rare bytes
      // fall side by side.
      c = roll == 0 ? rare[random() % rare.size()] : static_cast<char>(0x20 + random() % 0x5F);
    }
    ASSERT_EQ(isShowable(s), showableByDecoding(s)) << quoteValue(s);
  }
}

TEST(EscapeJsonControls, EveryControlAsAUnicodeEscapeAndNothingElseChanged) {
  const QuoteCase cases[] = {
      {"plain document", R"({"a": "b c", "n": 1})", R"({"a": "b c", "n": 1})"},
      {"short escapes", R"("\b\t\n\f\r")", R"("\u0008\u0009\u000a\u000c\u000d")"},
      {"escapes that are no controls stay", R"("\"\\\/\u001b")", R"("\"\\\/\u001b")"},
      {"an escaped backslash before n", R"("\\n")", R"("\\n")"},
      {"DEL", "\"a\x7f\"", R"("a\u007f")"},
      {"C1 controls", "\"\xc2\x80\xc2\x9b\xc2\x9f\"", R"("\u0080\u009b\u009f")"},
      {"separators", "\"\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u2028\u2029")"},
      {"bidirectional controls", "\"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9\"",
       R"("\u202a\u202e\u2066\u2069")"},
      {"letters and their neighbours stay",
       "\"caf\xc3\xa9 \xc2\xa0\xe2\x80\xaf\xe2\x81\xaa\xe5\x90\x8d\"",
       "\"caf\xc3\xa9 \xc2\xa0\xe2\x80\xaf\xe2\x81\xaa\xe5\x90\x8d\""},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(escapeJsonControls(c.value), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tunrig
