// Trimming, lower-casing, suffix checks and lexical path cleaning.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tunrig {
namespace {

// One text in and one text out, the shape shared by the trimming, lower-casing and path-cleaning
// tables.
struct TextCase {
  std::string in;
  std::string expected;
};

// Trimming goes by whole code points, from the right as well as from the left. In x e3 80 80 80
// the last byte is a stray one, so nothing is removed although a complete U+3000 stands before it,
// and a lone a0 is not the no-break space c2 a0.
TEST(TrimSpace, RemovesAsciiAndUnicodeSpaceAtBothEnds) {
  const TextCase cases[] = {
      {"", ""},
      {"x", "x"},
      {" \t\n\v\f\r n1 \r\n", "n1"},
      {"a b\tc", "a b\tc"},
      {" \t \n", ""},
      {"\xc2\x85y\xc2\x85", "y"},                                  // U+0085 next line
      {"\xc2\xa0y\xc2\xa0", "y"},                                  // U+00A0 no-break space
      {"\xe3\x80\x80y\xe3\x80\x80", "y"},                          // U+3000 ideographic space
      {"\xe1\x9a\x80\xe2\x80\x80y\xe2\x80\x8a", "y"},              // U+1680, U+2000, U+200A
      {"\xe2\x80\xa8\xe2\x80\xa9y\xe2\x80\xaf\xe2\x81\x9f", "y"},  // U+2028, U+2029, U+202F, U+205F
      {" \xc2\xa0\xe3\x80\x80 ", ""},
      {"a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      // Not white space: zero width space, byte order mark.
      {"\xe2\x80\x8by\xe2\x80\x8b", "\xe2\x80\x8by\xe2\x80\x8b"},
      {"\xef\xbb\xbfy", "\xef\xbb\xbfy"},
      // Bytes outside valid UTF-8 are never trimmed, and trimming stops at them.
      {" \xff y \xfe ", "\xff y \xfe"},
      {" \xa0", "\xa0"},
      {"\xc2 ", "\xc2"},
      {"\x80\xc2\xa0", "\x80"},
      {"x\xe3\x80\x80\x80", "x\xe3\x80\x80\x80"},
      {"\xe3\x80 ", "\xe3\x80"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.expected) << "[" << c.in << "]";
  }
}

// Each code point is mapped alone, without a look at its neighbours, so a sigma at the end of a
// word gets the ordinary small form. The result can be shorter than the input: the Kelvin sign
// takes three bytes and its k only one.
TEST(ToLower, LowersEveryUpperCaseLetter) {
  const TextCase cases[] = {
      {"", ""},
      {"YES", "yes"},
      {"Yes y1-_Z", "yes y1-_z"},
      {"\xc3\x80\xc3\x89\xc3\x8e", "\xc3\xa0\xc3\xa9\xc3\xae"},  // ÀÉÎ
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},  // ΣΑΣ, no final form
      {"\xd0\x96", "\xd0\xb6"},                                  // Ж
      {"\xe2\x84\xaa", "k"},                                     // Kelvin sign
      {"\xc3\x9f\xe6\x97\xa5", "\xc3\x9f\xe6\x97\xa5"},          // ß and 日 have no lower form
      {"A\xffZ\xc3", "a\xffz\xc3"},                              // invalid bytes kept
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(toLower(c.in), c.expected) << "[" << c.in << "]";
  }
}

TEST(EndsWithIgnoreCase, ComparesAsciiLettersWithoutCase) {
  struct Case {
    std::string s;
    std::string suffix;
    bool expected;
  };
  const Case cases[] = {
      {"n1_wg0.conf", ".conf", true}, {"n1.CONF", ".conf", true}, {"x.CoNf", ".conf", true},
      {".conf", ".conf", true},       {"conf", ".conf", false},   {"x.conf.bak", ".conf", false},
      {"x.conf ", ".conf", false},    {"x_conf", ".conf", false}, {"", "", true},
  };
  // A text shorter than the suffix, such as conf against .conf, has to be refused before any bytes
  // are compared from the end. An empty suffix fits everything, the empty text included.
  for (const Case& c : cases) {
    EXPECT_EQ(endsWithIgnoreCase(c.s, c.suffix), c.expected) << c.s << " / " << c.suffix;
  }
}

TEST(DisplayWidth, ColumnsOnATerminal) {
  struct Case {
    std::string s;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},     {"n1", 2},       {"ñ", 1},    {"n\xcc\x83", 1},  // a combining tilde
      {"名前", 4}, {"\xff\xfe", 2}, {"a\tb", 2},
  };
  // Columns, not bytes or code points: a combining mark adds nothing to its letter, each of the
  // two wide characters takes two, and an invalid byte counts as one. The tab adds none, so "a\tb"
  // is 2.
  for (const Case& c : cases) EXPECT_EQ(displayWidth(c.s), c.width) << c.s;
}

TEST(EqualsNoCase, ComparesAsciiLettersWithoutCase) {
  struct Case {
    std::string a;
    std::string b;
    bool expected;
  };
  const Case cases[] = {
      {"Endpoint", "ENDPOINT", true},  {"true", "True", true}, {"", "", true},
      {"abc", "abd", false},           {"abc", "abcd", false}, {"[", "{", false},
      {"\xc3\x80", "\xc3\xa0", false}, {"a1_-", "A1_-", true}, {"@", "`", false},
  };
  // Upper and lower case differ by the bit 0x20, but so do "[" and "{", "@" and "`", and the bytes
  // 80 and a0. Those rows would pass as equal if the bit were ignored without first checking that
  // the byte is an ASCII letter.
  for (const Case& c : cases) EXPECT_EQ(equalsNoCase(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(Digits, AsciiDecimalDigitsOnly) {
  EXPECT_TRUE(allDigits("0"));
  EXPECT_TRUE(allDigits("0123456789"));
  // The empty text is refused too, although it contains nothing that is not a digit.
  for (std::string_view s : {"", "12a", "+1", "-1", " 1", "1 ", "\xd9\xa1", "0x1"}) {
    EXPECT_FALSE(allDigits(s)) << s;
  }
  EXPECT_TRUE(isDigit('0') && isDigit('9'));
  // The slash and the colon are the ASCII neighbours of 0 and 9, so a range that is off by one
  // shows here.
  EXPECT_FALSE(isDigit('/') || isDigit(':') || isDigit('a'));
}

// Narrower than trimSpace: bytes are judged one by one and only the six ASCII blanks go, so the
// no-break space that trimSpace removes stays here.
TEST(TrimBlanks, RemovesTheCLocalesSpaceAtBothEnds) {
  const TextCase cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\tk = v \r", "k = v"},
      {"a b", "a b"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // U+00A0 is not a blank
  };
  for (const TextCase& c : cases) EXPECT_EQ(trimBlanks(c.in), c.expected) << "[" << c.in << "]";
  for (char c : std::string(" \t\n\v\f\r")) EXPECT_TRUE(isBlank(c));
  // The length is given because the first byte is a NUL; without it the view would be empty and
  // the loop would check nothing.
  for (char c : std::string_view("\0\x1c_a\x85\xa0", 6)) EXPECT_FALSE(isBlank(c));
}

TEST(LineRef, NamesTheLine) {
  EXPECT_EQ(lineRef(1), "line 1");
  EXPECT_EQ(lineRef(123456), "line 123456");
}

TEST(CleanPath, ShortestLexicalForm) {
  const TextCase cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"./configs/", "configs"},
      {"./cfg/", "cfg"},
      {"cfg//nodes/", "cfg/nodes"},
      {"//a//b//", "/a/b"},
      {"a/./b/.", "a/b"},
      {"a/..", "."},
      {"a/b/../c", "a/c"},
      {"a/b/c/../../d", "a/d"},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"a/../../b", "../b"},
      {"../../a", "../../a"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/b/../../..", "/"},
      {"..a/b..", "..a/b.."},
      {".../x", ".../x"},
  };
  // A ".." cancels the name before it, stays when a relative path has none left, and vanishes at
  // the root. In a/../../b the first one removes a, the second has nothing to remove and is kept,
  // giving ../b. The rule works on the text alone, so a symbolic link in the path is not followed.
  // No result but the root ends in a slash.
  for (const TextCase& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.expected) << "[" << c.in << "]";
  }
}

TEST(JoinPath, JoinsWithOneSlashAndCleans) {
  struct Case {
    std::string dir;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"wireguard_configs", "n1_wg0.conf", "wireguard_configs/n1_wg0.conf"},
      {"./cfg/", "n1_wg0.conf", "cfg/n1_wg0.conf"},
      {".", "n1_wg0.conf", "n1_wg0.conf"},
      {"cfg//nodes/", "n1_wg0.conf", "cfg/nodes/n1_wg0.conf"},
      {"/", "n1_wg0.conf", "/n1_wg0.conf"},
      {"../out", "n1_private.key", "../out/n1_private.key"},
      {"a/b/..", "n1_public.key", "a/n1_public.key"},
      {"", "n1_wg0.conf", "n1_wg0.conf"},
      {"cfg", "", "cfg"},
  };
  // The joined path is cleaned as a whole, so a/b/.. with a name gives a/name. An empty directory
  // adds no slash, which would turn a relative name into an absolute one.
  for (const Case& c : cases) {
    EXPECT_EQ(joinPath(c.dir, c.name), c.expected) << c.dir << " + " << c.name;
  }
}

TEST(PathParts, NameDirectoryAndSplit) {
  struct Case {
    std::string path;
    std::string name;       // fileNameOf
    std::string directory;  // directoryPart
    std::string parent;     // splitPath's first
  };
  const Case cases[] = {
      {"a/b/c", "c", "a/b/", "a/b"},
      {"c", "c", "", "."},
      {"/c", "c", "/", "/"},
      {"a/", "", "a/", "a"},
      {"/", "", "/", "/"},
      {"", "", "", "."},
      {"cfg/n1_wg0.conf", "n1_wg0.conf", "cfg/", "cfg"},
  };
  // directoryPart keeps its slash, so that directory and name put together give back the path byte
  // for byte. The parent from splitPath is a directory that can be used as it is: the slash is
  // dropped except for the root, and a path without a directory gives "." where directoryPart
  // gives an empty text.
  for (const Case& c : cases) {
    EXPECT_EQ(fileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(directoryPart(c.path), c.directory) << c.path;
    EXPECT_EQ(splitPath(c.path), std::pair(c.parent, c.name)) << c.path;
  }
}

}  // namespace
}  // namespace tunrig
