// A word quoted for the operator's shell: the exact form, and bash reading it back as the same
// bytes, as one word, in the C locale and in a UTF-8 one.
#include "base/shellword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_output.h"

namespace tunrig {
namespace {

struct Case {
  std::string word;
  std::string quoted;
};

const std::vector<Case> kCases = {
    {"wg0", "wg0"},
    {"/etc/wireguard/wg0.conf", "/etc/wireguard/wg0.conf"},
    {"_-+=.,/:@%", "_-+=.,/:@%"},
    {"", "$''"},
    {"two words", "$'two words'"},
    {"it's", "$'it\\'s'"},
    {"a\\b", "$'a\\\\b'"},
    {"'\\'", "$'\\'\\\\\\''"},
    {"line\nfeed", "$'line\\x0afeed'"},
    {"\t\r\x1b[31m", "$'\\x09\\x0d\\x1b[31m'"},
    // Two hex digits always, so a digit after the byte is not read into it.
    {std::string("\x01") + "ab", "$'\\x01ab'"},
    {"\x7f", "$'\\x7f'"},
    {"$HOME `id` $(id) ${x}", "$'$HOME `id` $(id) ${x}'"},
    {"~*?[a]!#&;|<>(){}\"", "$'~*?[a]!#&;|<>(){}\"'"},
    // UTF-8 stands as it is: letters, the no-break space just past the C1 controls, a character
    // of four bytes.
    {"\xc3\xa9t\xc3\xa9", "$'\xc3\xa9t\xc3\xa9'"},
    {"\xc2\xa0\xf0\x9f\x94\x91", "$'\xc2\xa0\xf0\x9f\x94\x91'"},
    // The C1 controls NEL and CSI, which a terminal that reads UTF-8 obeys, as bytes.
    {"\xc2\x85\xc2\x9b", "$'\\xc2\\x85\\xc2\\x9b'"},
    {"wg\xc2\x9b"
     "2J.conf",
     "$'wg\\xc2\\x9b2J.conf'"},
    {"\xc2\x80\xc2\x9f", "$'\\xc2\\x80\\xc2\\x9f'"},
    // A bidirectional control or a line separator, which would show the line in another order.
    {"n1\xe2\x80\xae"
     "fnoc.conf",
     "$'n1\\xe2\\x80\\xaefnoc.conf'"},
    {"\xe2\x80\xa8\xe2\x81\xa6", "$'\\xe2\\x80\\xa8\\xe2\\x81\\xa6'"},
    // Bytes that are not UTF-8 (stray, overlong, a surrogate, past U+10FFFF), a cut sequence
    // last of all just before the closing quote; a letter after a stray byte stands.
    {"\x85\x9b", "$'\\x85\\x9b'"},
    {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", "$'\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80'"},
    {"\xff\xc3\xa9", "$'\\xff\xc3\xa9'"},
    {"\xff\xfe\xe2\x82", "$'\\xff\\xfe\\xe2\\x82'"},
};

TEST(ShellWord, QuotesOnlyWhatTheShellWouldRead) {
  for (const Case& c : kCases) EXPECT_EQ(shellWord(c.word), c.quoted) << c.quoted;
}

TEST(ShellWord, BashReadsTheWordBackByteForByte) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const Case& c : kCases) {
      // Each word between two others: a quote left open or a word split in two would show.
      std::string script = "printf '[%s]' x " + shellWord(c.word) + " y";
      EXPECT_EQ(test::shellOutput("/bin/bash", script, locale), "[x][" + c.word + "][y]")
          << c.quoted << " in " << locale;
    }
  }
}

// The words left bare need no bash: any POSIX shell reads them as they are.
TEST(ShellWord, BareWordsNeedNoBash) {
  for (const Case& c : kCases) {
    if (c.quoted != c.word) continue;
    EXPECT_EQ(test::shellOutput("/bin/sh", "printf '[%s]' " + shellWord(c.word), "C"),
              "[" + c.word + "]")
        << c.word;
  }
}

}  // namespace
}  // namespace tunrig
