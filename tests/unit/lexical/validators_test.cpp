// The field validators: tables of accepted and rejected texts with their messages, the Pattern
// wrapper's matching rules, and a differential check of every pattern against a plain
// hand-written reading of its rule.
#include "lexical/validators.h"

#include "node_networks.h"
#include "validator_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tunrig {
namespace {

using namespace std::string_literals;

// No set-up: each validator builds its pattern the first time it is called, and every test runs
// in a process of its own.
using Validators = ::testing::Test;

// "" for acceptance, otherwise the message.
std::string verdict(const MaybeError& err) {
  // An error with an empty message would look like acceptance here, so the tables rely on refusals
  // having a text.
  return err ? err->message : "";
}

// Shows control and non-ASCII bytes, so a failing case can be told apart from its neighbours.
std::string show(std::string_view s) {
  std::string out = "\"";
  // Reading the bytes as unsigned matters: a negative char such as 0xFF would turn into a negative
  // index in the hex lookup below.
  for (unsigned char c : s) {
    // The quote and the backslash are escaped too, so that a real backslash in the text cannot be
    // mistaken for the start of an escape. "n1" with a line break is shown as "n1\x0a" (3 bytes).
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out + "\" (" + std::to_string(s.size()) + " bytes)";
}

struct Case {
  // An owning string, not a char pointer, so that a row such as "n1\0"s keeps its NUL and its full
  // length.
  std::string text;
  std::string message;  // empty: accepted
};

// Compares the exact message as well as the verdict, so a text refused for the wrong reason fails
// too. It uses expectations, so one bad row does not hide the rows after it.
void checkTable(const std::function<MaybeError(std::string_view)>& validator,
                const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(verdict(validator(c.text)), c.message) << show(c.text);
  }
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Used where a count of bytes and a count of letters would give different answers.
const std::string kEAcute = "\xc3\xa9";  // é, two bytes in UTF-8

// --- Host names ---------------------------------------------------------------------------------

TEST_F(Validators, Hostname) {
  const std::string empty = "hostname cannot be empty";
  const std::string tooLong = "hostname too long (max 63 chars)";
  const std::string format = "invalid hostname format";
  // Length is judged before format and counted in bytes. 64 letters and a blank break both rules
  // and must report the length; 32 times é is 64 bytes and too long, while 31 times is 62 bytes
  // and gets as far as the format message. The rows ending in a line break or NUL make sure that
  // the end of the text is really the end.
  checkTable(validateHostname, {
                                   {"", empty},
                                   {"a", ""},
                                   {"7", ""},
                                   {"n1", ""},
                                   {"Node-01", ""},
                                   {"a-b", ""},
                                   {"a--b", ""},
                                   {"ZZ", ""},
                                   {"-a", format},
                                   {"a-", format},
                                   {"-", format},
                                   {"--", format},
                                   {"n_1", format},
                                   {"n1.lan", format},
                                   {"n 1", format},
                                   {"n1\n", format},
                                   {"n1\r", format},
                                   {"n1\t", format},
                                   {"n1 ", format},
                                   {" n1", format},
                                   {"\nn1", format},
                                   {"n\n1", format},
                                   {"n1\0"s, format},
                                   {"n1\xff", format},
                                   {"\xc3", format},         // a lone lead byte
                                   {"n" + kEAcute, format},  // é
                                   {"a\xcc\x88", format},    // a with a combining diaeresis
                                   {repeat("a", 63), ""},
                                   {"a" + repeat("-", 61) + "b", ""},
                                   {repeat("a", 64), tooLong},
                                   {repeat("a", 64) + " ", tooLong},
                                   {repeat(kEAcute, 32), tooLong},        // 32 letters, 64 bytes
                                   {repeat(kEAcute, 31), format},         // 31 letters, 62 bytes
                                   {repeat("a", 61) + kEAcute, format},   // 63 bytes
                                   {repeat("a", 62) + kEAcute, tooLong},  // 64 bytes
                                   {repeat("a", 63) + "\n", tooLong},
                               });
}

TEST_F(Validators, HostnameKeepsCaseAndDoesNotTrim) {
  // The validator only reads its argument; "Node-01" is accepted as typed, its neighbours with
  // white space are not quietly trimmed into acceptance.
  EXPECT_FALSE(validateHostname("Node-01"));
  // The validators return an error or nothing, so EXPECT_TRUE on a result means the text was
  // refused.
  EXPECT_TRUE(validateHostname(" Node-01"));
  EXPECT_TRUE(validateHostname("Node-01 "));
}

// --- Node addresses -----------------------------------------------------------------------------

TEST_F(Validators, IPHost) {
  const std::string range = "IP must be in 10.8.0.x range";
  // The check is on form: the last octet is one to three digits of whatever value, so 999 and 007
  // pass and 1000 fails for its fourth digit. A caller that needs a number from 0 to 255 has to
  // test that separately.
  checkTable(validateIPHost,
             {
                 {"10.8.0.7", ""},       {"10.8.0.0", ""},
                 {"10.8.0.255", ""},     {"10.8.0.999", ""},
                 {"10.8.0.007", ""},     {"10.8.0.1000", range},
                 {"10.8.0.", range},     {"10.8.1.7", range},
                 {"010.8.0.7", range},   {"10.8.0.7/32", range},
                 {"10.8.0.7\n", range},  {"10.8.0.7\r", range},
                 {"10.8.0.7 ", range},   {" 10.8.0.7", range},
                 {"10.8.0.7\0"s, range}, {"", range},
                 {"10x8x0x7", range},  // the dots are literal dots
                 {"10.8.0.a", range},    {"10.8.0.-1", range},
                 {"10.8.0.+1", range},   {"10.8.0.\xd9\xa7", range},  // ARABIC-INDIC DIGIT SEVEN
                 {"10.8.0.7.1", range},
             });
}

// Each network's own form: its fixed octets, then one to three digits for each other octet. For
// the default network the pattern and the message are the ones above.
TEST_F(Validators, IPHostFormOfEachNetwork) {
  // The rows are shared test data; a row carries the network, its expected pattern and message,
  // and sample addresses, so that the text of the pattern and its behaviour are tested together.
  for (const test::NetworkRow& row : test::kNetworkRows) {
    const NodeNetwork network = test::networkOfRow(row);
    EXPECT_EQ(ipHostPattern(network).view(), row.pattern);
    EXPECT_EQ(ipRangeMessage(network), row.outside);
    auto pattern = Pattern::compile(ipHostPattern(network).view());
    ASSERT_TRUE(pattern.has_value()) << row.text;
    // The broadcast address is among the accepted ones because the pattern knows form only; which
    // addresses a node may have is not decided here.
    for (std::string_view text : {row.hub, row.firstNode, row.lastNode, row.broadcast}) {
      EXPECT_TRUE(pattern->matches(text)) << row.text << " " << text;
      // Four more digits give the last octet at least five, so the pattern must be anchored at its
      // end; the blank on the next line does the same for its start.
      EXPECT_FALSE(pattern->matches(std::string(text) + "0000")) << row.text << " " << text;
      EXPECT_FALSE(pattern->matches(" " + std::string(text))) << row.text << " " << text;
    }
    // Guards against a pattern that is too wide: an address of the default network may match in
    // that network's row alone.
    EXPECT_EQ(pattern->matches("10.8.0.5"), row.text == "10.8.0.0/24") << row.text;
    EXPECT_EQ(pattern->matches("10.66.7.5"), row.text == "10.66.4.0/22") << row.text;
  }
  // Ties the built-in network to the first row. If the order of the rows changes, this line and
  // the next one fail.
  EXPECT_EQ(ipHostPattern(kBuiltInNetwork).view(), test::kNetworkRows[0].pattern);
  EXPECT_EQ(verdict(validateIPHost("10.8.1.7")), test::kNetworkRows[0].outside);
}

// --- Addresses with a prefix --------------------------------------------------------------------

const std::string kBadCIDR = "invalid CIDR (x.x.x.x/y)";

TEST_F(Validators, CIDRIPv4) {
  checkTable(validateCIDR, {
                               {"10.8.0.0/24", ""},
                               {"10.8.0.7/32", ""},
                               {"0.0.0.0/0", ""},
                               {"999.999.999.999/99", ""},
                               {"001.02.3.4/05", ""},
                               {"10.8.0.7", kBadCIDR},
                               {"10.8.0.0/100", kBadCIDR},
                               {"10.8.0.0/024", kBadCIDR},
                               {"10.8.0/24", kBadCIDR},
                               {"10.8.0.0.0/24", kBadCIDR},
                               {"1000.8.0.0/24", kBadCIDR},
                               {"10.8.0.0/", kBadCIDR},
                               {"10.8.0.0/24/8", kBadCIDR},
                               {"10x8x0x0/24", kBadCIDR},
                               {"10.8.0.0 /24", kBadCIDR},
                               {" 10.8.0.0/24", kBadCIDR},
                               {"10.8.0.0/24 ", kBadCIDR},
                               {"10.8.0.0/24\n", kBadCIDR},
                               {"10.8.0.0/24\0"s, kBadCIDR},
                               {"10.8.0.0/2\xd9\xa4", kBadCIDR},
                               {"", kBadCIDR},
                           });
}

TEST_F(Validators, CIDRIPv6) {
  // The "::" has to stand for at least one group. Seven written groups plus "::" are therefore the
  // longest such form, and "1:2:3:4:5:6:7::8", with eight, is refused. A dotted tail counts as two
  // groups: five groups, "::" and a tail make seven and pass, six make eight and fail. Without
  // "::" the count must be exactly eight, so six groups and a tail are right.
  checkTable(validateCIDR, {
                               {"::/0", ""},
                               {"fd00::2/64", ""},
                               {"2001:DB8::/32", ""},
                               {"::ffff:10.0.0.1/128", ""},
                               {"1:2:3:4:5:6:7:8/128", ""},
                               {"::1/128", ""},
                               {"fe80::/10", ""},
                               {"::/", kBadCIDR},
                               {":::/0", kBadCIDR},
                               {"fd00::2", kBadCIDR},
                               {"1::2::3/64", kBadCIDR},
                               {"1:2:3:4:5:6:7:8:9/64", kBadCIDR},
                               {"fd00::2/1280", kBadCIDR},
                               {"fe80::1%eth0/64", kBadCIDR},
                               {"12345::/64", kBadCIDR},
                               {"fd00::2/64 ", kBadCIDR},
                               {"fd00::2/64\n", kBadCIDR},
                               // Every placement of "::", and the longest form of each.
                               {"::1:2:3:4:5:6:7/64", ""},
                               {"1::2:3:4:5:6:7/64", ""},
                               {"1:2::3:4:5:6:7/64", ""},
                               {"1:2:3::4:5:6:7/64", ""},
                               {"1:2:3:4::5:6:7/64", ""},
                               {"1:2:3:4:5::6:7/64", ""},
                               {"1:2:3:4:5:6::7/64", ""},
                               {"1:2:3:4:5:6:7::/64", ""},
                               {"1:2:3:4:5:6:7::8/64", kBadCIDR},
                               {"1:2:3:4:5:6:7:8::/64", kBadCIDR},
                               {"::1:2:3:4:5:6:7:8/64", kBadCIDR},
                               {"1:2:3:4:5:6:7/64", kBadCIDR},
                               {"FFFF:abcd:0:00:000:0000:Ab:cD/64", ""},
                               {"fd00:00000::/64", kBadCIDR},
                               {"fd0g::/64", kBadCIDR},
                               // The dotted tail: last, two groups' worth, digits counted only.
                               {"1:2:3:4:5:6:1.2.3.4/96", ""},
                               {"::1.2.3.4/96", ""},
                               {"1:2:3:4:5::1.2.3.4/96", ""},
                               {"::999.999.999.999/96", ""},
                               {"1:2:3:4:5:6::1.2.3.4/96", kBadCIDR},
                               {"1:2:3:4:5:6:7:1.2.3.4/96", kBadCIDR},
                               {"::1.2.3/96", kBadCIDR},
                               {"::1.2.3.4.5/96", kBadCIDR},
                               {"::1.2.3.4:1/96", kBadCIDR},
                               {"1.2.3.4::/96", kBadCIDR},
                               {"::ffff:1.2.3.1234/128", kBadCIDR},
                               // Prefix: one to three digits, nothing else.
                               {"fd00::2/064", ""},
                               {"fd00::2/999", ""},
                               {"fd00::2/0064", kBadCIDR},
                               {"fd00::2/", kBadCIDR},
                               {"fd00::2/6a", kBadCIDR},
                               {"fd00::2/64/64", kBadCIDR},
                               {"[fd00::2]/64", kBadCIDR},
                               {" fd00::2/64", kBadCIDR},
                               {"fd00::2 /64", kBadCIDR},
                               {"fd00::2/64\r", kBadCIDR},
                               {"fd00::2/64\0"s, kBadCIDR},
                               {":1::/64", kBadCIDR},
                               {"1::2:/64", kBadCIDR},
                               {":/0", kBadCIDR},
                               {"/64", kBadCIDR},
                           });
}

// --- Key texts ----------------------------------------------------------------------------------

const std::string kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// One message for the wrong length, a wrong character and wrong padding alike, so the rows below
// cannot tell these cases apart by their text.
const std::string kBadKey = "invalid WireGuard key format";

TEST_F(Validators, WGKey) {
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";  // a real key text
  const std::string body = key.substr(0, 43);
  // The rows that put a foreign byte in the middle keep the length at 44, so that the alphabet and
  // not the length has to refuse them. This is why the two-byte é skips to position 22 and the
  // single bytes to 21. Likewise 42 characters and "==" have the right length but the wrong
  // padding.
  checkTable(validateWGKey, {
                                {key, ""},
                                {repeat("+", 43) + "=", ""},
                                {repeat("/", 43) + "=", ""},
                                {key + "\n", kBadKey},
                                {key + "\r", kBadKey},
                                {key + " ", kBadKey},
                                {" " + key, kBadKey},
                                {body, kBadKey},
                                {body + "A", kBadKey},
                                {key.substr(0, 42) + "==", kBadKey},
                                {body + "==", kBadKey},
                                {"A" + key, kBadKey},
                                {"-" + key.substr(1), kBadKey},
                                {key.substr(0, 20) + "_" + key.substr(21), kBadKey},
                                {key.substr(0, 20) + "\xc3\xa9" + key.substr(22), kBadKey},
                                {key.substr(0, 20) + "\xff" + key.substr(21), kBadKey},
                                {key.substr(0, 20) + "\0"s + key.substr(21), kBadKey},
                                {key.substr(0, 20) + "\n" + key.substr(21), kBadKey},
                                {"=", kBadKey},
                                {"", kBadKey},
                            });
}

TEST_F(Validators, WGKeyAcceptsAnyLast43rdCharacter) {
  // A strict decoder would refuse most of these (the spare bits are not zero); the check is
  // lexical only.
  for (char c : kBase64) {
    // 42 + 1 + 1 = 44 characters, with the varied one directly before the "=".
    std::string text = repeat("A", 42) + c + "=";
    EXPECT_FALSE(validateWGKey(text)) << show(text);
  }
}

// --- Very long values ---------------------------------------------------------------------------

TEST_F(Validators, HundredMegabyteValuesWithoutLineBreakAreRejected) {
  // 104857600 bytes. The one buffer is refilled for the later cases instead of allocating it anew.
  std::string big(100u << 20, 'a');
  EXPECT_EQ(verdict(validateHostname(big)), "hostname too long (max 63 chars)");

  // Overwrites the whole buffer with the filler and then its beginning with the head. The replaced
  // stretch is as long as the head, so the size stays the same.
  auto startWith = [&big](std::string_view head, char fill) {
    std::fill(big.begin(), big.end(), fill);
    big.replace(0, head.size(), head);
  };
  // The text opens with a valid value and goes on with a character that is legal there, which is
  // what a pattern without an end anchor would accept. The cases below follow the same plan; after
  // the key's "=" come more letters of its own alphabet.
  startWith("10.8.0.7", '7');
  EXPECT_EQ(verdict(validateIPHost(big)), "IP must be in 10.8.0.x range");
  startWith("10.8.0.0/24", '4');
  EXPECT_EQ(verdict(validateCIDR(big)), kBadCIDR);
  startWith("fd00::2/64", 'f');
  EXPECT_EQ(verdict(validateCIDR(big)), kBadCIDR);
  startWith(repeat("A", 43) + "=", 'A');
  EXPECT_EQ(verdict(validateWGKey(big)), kBadKey);
}

// Threads that meet the validators cold, all at once: each pattern is built on its first use,
// and later each switches to its JIT copy while the others go on matching. No verdict may change
// on the way.
TEST_F(Validators, ManyThreadsFromTheFirstUseOn) {
  const std::string key = repeat("A", 43) + "=";
  // 44 characters like the good key, but with "-" where the "=" belongs.
  const std::string badKey = repeat("A", 43) + "-";
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;  // well past the matches after which the JIT copy is made
  // Sized before the first thread starts and never resized after that. A thread writes to its own
  // element alone, so no lock is needed.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The counter t is captured by value because the loop goes on changing it; the rest is
    // captured by reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Adds 1 for a wrong verdict: has_value() for texts that must pass, its negation for texts
        // that must be refused. Both verdicts are exercised for each of the four validators, so a
        // pattern seen half-built would show either way.
        wrong[t] += validateHostname("n1").has_value();
        wrong[t] += !validateHostname("n_1").has_value();
        wrong[t] += validateIPHost("10.8.0.7").has_value();
        wrong[t] += !validateIPHost("10.8.1.7").has_value();
        wrong[t] += validateCIDR("10.8.0.0/24").has_value();
        wrong[t] += validateCIDR("fd00::/64").has_value();
        wrong[t] += !validateCIDR("10.8.0.0/100").has_value();
        wrong[t] += validateWGKey(key).has_value();
        wrong[t] += !validateWGKey(badKey).has_value();
      }
    });
  }
  // The counters may be read only after all threads are joined; until then the sums below would
  // race with the writers.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// --- The Pattern wrapper ------------------------------------------------------------------------

Pattern compiled(std::string_view text) {
  auto p = Pattern::compile(text);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  // On failure an empty Pattern is returned, which matches nothing. The test is already marked as
  // failed by then and can run on without touching a missing value.
  return p ? std::move(*p) : Pattern();
}

TEST(PatternTest, DollarMatchesOnlyAtTheVeryEnd) {
  Pattern p = compiled("^ab$");
  EXPECT_TRUE(p.matches("ab"));
  // By default "$" in PCRE2 also matches before a final line break. If that came back, "n1\n"
  // would pass as a host name, so this line guards the field validators as well.
  EXPECT_FALSE(p.matches("ab\n"));
  EXPECT_FALSE(p.matches("ab\ncd"));
  // A line in the middle or at the end of a longer text must not count either: "^" and "$" stand
  // for the text, not for its lines.
  EXPECT_FALSE(p.matches("cd\nab"));
}

TEST(PatternTest, SearchesRatherThanMatchingTheWholeText) {
  // Since a hit anywhere is enough, a pattern that is to judge a whole value has to bring its own
  // "^" and "$".
  Pattern p = compiled("b+");
  EXPECT_TRUE(p.matches("abbc"));
  EXPECT_FALSE(p.matches("ac"));
}

TEST(PatternTest, WorksOnBytesNotCharacters) {
  Pattern p = compiled("^.$");
  EXPECT_TRUE(p.matches("\xff"));
  EXPECT_FALSE(p.matches(kEAcute));  // two bytes
  EXPECT_TRUE(compiled("^..$").matches(kEAcute));
}

TEST(PatternTest, PatternCannotTurnUTFOn) {
  // "(*UTF)" at the start of a pattern would switch PCRE2 from bytes to characters and undo the
  // byte rule of the test above. Compilation has to fail rather than ignore the request.
  auto p = Pattern::compile("(*UTF)^.$");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message, "");
}

TEST(PatternTest, CompileFailureIsAnErrorNamingThePattern) {
  auto p = Pattern::compile("^(ab$");
  // The assertion must come first: error() may be asked for only when there is no value.
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message.find("^(ab$"), std::string::npos) << p.error().message;
}

TEST(PatternTest, MatcherFailureCountsAsNoMatch) {
  // The first alternative backtracks past the match limit before the second, which would match,
  // is tried: the matcher gives up with an error, and that must not read as acceptance. Short
  // texts still match.
  Pattern p = compiled("(*LIMIT_MATCH=1000)^(?:(a+)+c|a*)$");
  EXPECT_TRUE(p.matches("aaa"));
  // Thirty letters can be split into runs in 2^29 ways, and without a "c" the first alternative
  // goes on trying them, far beyond a limit of 1000. "aaa" has four such splits and stays below
  // it.
  EXPECT_FALSE(p.matches(repeat("a", 30)));
  EXPECT_TRUE(p.matches("aaa")) << "still usable after a failed match";
}

TEST(PatternTest, EmptyViewWithoutPointer) {
  // A default string_view has a null data pointer and length 0. It has to be handled as an empty
  // text, which "^$" matches, and not end as a matcher error, which would read as no match.
  EXPECT_TRUE(compiled("^$").matches(std::string_view()));
  EXPECT_FALSE(compiled("^a").matches(std::string_view()));
}

TEST(PreparePatterns, BuildsThePatternsBehindEveryField) {
  // Asks for the fields in advance, so that a pattern that cannot be built shows up as one error
  // here instead of at the first value checked.
  MaybeError err = preparePatterns({Field::hostname, Field::ipHost, Field::cidr, Field::wgKey});
  EXPECT_FALSE(err) << err->message;
  EXPECT_FALSE(preparePatterns({})) << "nothing asked for, nothing to fail";
}

TEST(PatternTest, EmptyPatternObjectMatchesNothing) {
  Pattern p;
  // Even the empty text is refused: a Pattern that was never compiled must not accept anything.
  EXPECT_FALSE(p.matches(""));
  EXPECT_FALSE(p.matches("anything"));
}

// --- Differential check against hand-written readings of the rules ------------------------------

using namespace reference;

// Bytes that sit next to every alphabet: line breaks, blanks, NUL, a non-UTF-8 byte and the
// separators of the address forms.
const std::string kIntruders = "\n \0\xff.:/"s;

// Makes random texts from a fixed seed, so that a failure can be repeated with the same build.
// Each call draws from the same engine, so adding or removing a draw changes all texts that come
// after it.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must not be 0: n - 1 would wrap round to the largest size_t, and pick()
  // would then index far outside its text.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  // For 70 the draws 0 to 69 out of 0 to 99 count as yes, so 0 is never and 100 is always.
  bool chance(size_t percent) { return below(100) < percent; }
  char pick(std::string_view from) { return from[below(from.size())]; }

  std::string run(std::string_view from, size_t min, size_t max) {
    std::string out;
    // Both bounds are included, hence the + 1; run(kDigits, 0, 4) gives from no digit up to four.
    // max must not be smaller than min, as the difference is unsigned.
    size_t n = min + below(max - min + 1);
    for (size_t i = 0; i < n; ++i) out += pick(from);
    return out;
  }

  // A few random edits with bytes from `alphabet` and the intruders.
  std::string mutate(std::string s, std::string_view alphabet) {
    // Zero to three edits. About a quarter of the texts stay as they were built, which keeps a
    // good share of them valid.
    size_t edits = below(4);
    for (size_t i = 0; i < edits; ++i) {
      char c = chance(70) ? pick(alphabet) : pick(kIntruders);
      // The position may be one past the last byte. That is right for an insertion, which then
      // appends, while erasing and overwriting have no byte there and leave the text alone. An
      // empty text can therefore only grow.
      size_t at = s.empty() ? 0 : below(s.size() + 1);
      switch (below(3)) {
        case 0:
          s.insert(at, 1, c);
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        default:
          if (at < s.size()) s[at] = c;
          break;
      }
    }
    return s;
  }

 private:
  std::mt19937 rng_;
};

// Counted by the verdict of the reference, which is the same as the validator's once the two have
// been compared.
struct Tally {
  int accepted = 0;
  int rejected = 0;
};

// Runs `count` generated texts through both the validator and the reference; they must agree on
// every one, and the texts must exercise both verdicts.
void differential(const std::function<std::string(Generator&)>& make,
                  const std::function<MaybeError(std::string_view)>& validator,
                  bool (*reference)(std::string_view), uint32_t seed) {
  // A generator of its own for each run, so the tests do not affect each other's texts.
  Generator g(seed);
  Tally tally;
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    std::string text = make(g);
    bool expected = reference(text);
    // The validator returns an error for a refused text, so the negation means accepted and can be
    // compared with the reference's bool.
    bool got = !validator(text);
    // Stops at the first disagreement. The escaped text, the seed and the case number are enough
    // to add the text to one of the tables above.
    ASSERT_EQ(got, expected) << show(text) << " seed " << seed << " case " << i;
    (expected ? tally.accepted : tally.rejected)++;
  }
  // More than 2000 of the 20000 texts must fall on either side. Without this a generator that
  // produced almost nothing but garbage would agree with the reference and prove little.
  EXPECT_GT(tally.accepted, kCount / 10);
  EXPECT_GT(tally.rejected, kCount / 10);
}

const std::string kHostAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
const std::string kDigits = "0123456789";
const std::string kHexAlphabet = "0123456789abcdefABCDEF";

TEST_F(Validators, HostnameAgreesWithReference) {
  auto make = [](Generator& g) {
    std::string s;
    // One text in five is a loose run of the alphabet, from empty up to 70 characters; such a run
    // may start or end with a hyphen.
    if (g.chance(20)) {
      s = g.run(kHostAlphabet, 0, 70);
    } else {
      // Mostly well-formed, with lengths around the limit as well.
      size_t len = g.chance(30) ? 60 + g.below(6) : 1 + g.below(20);
      // The length is 60 to 65 in three cases out of ten, on both sides of the limit of 63, and
      // otherwise 1 to 20. It is never 0, which front() and back() below depend on.
      s = g.run(kHostAlphabet, len, len);
      // Replaces the two ends with letters or digits, as a hyphen there would make the text
      // invalid. With a single character the second assignment simply overwrites the first.
      s.front() = g.pick("aZ7");
      s.back() = g.pick("b9Q");
    }
    return g.mutate(s, kHostAlphabet);
  };
  differential(make, validateHostname, refHostname, 1);
}

TEST_F(Validators, IPHostAgreesWithReference) {
  auto make = [](Generator& g) {
    // Mostly the right prefix; otherwise up to eight characters drawn from "1", "0", "." and "8",
    // which come close to it without usually being it.
    std::string s = g.chance(80) ? "10.8.0." : g.run("10.8", 0, 8);
    // One to three digits are right; none and four are the near misses on either side.
    s += g.run(kDigits, 0, 4);
    return g.mutate(s, "10.8" + kDigits);
  };
  differential(make, validateIPHost, refIPHost, 2);
}

TEST_F(Validators, CIDRIPv4AgreesWithReference) {
  auto make = [](Generator& g) {
    std::string s;
    // Usually the four groups the form needs, otherwise zero to five, so that too few and too many
    // are both tried.
    size_t groups = g.chance(80) ? 4 : g.below(6);
    for (size_t i = 0; i < groups; ++i) {
      if (i > 0) s += '.';
      // Now and then a group may be empty or have four digits, one step outside the one to three
      // allowed. Too many such groups would leave hardly any valid text, as a single bad one
      // spoils the address.
      s += g.run(kDigits, g.chance(95) ? 1 : 0, g.chance(90) ? 3 : 4);
    }
    s += '/';
    // Zero to three digits, of which one and two are valid, so about half the texts are already
    // refused here.
    s += g.run(kDigits, 0, 3);
    return g.mutate(s, kDigits + "./");
  };
  differential(make, validateCIDR, refCIDR, 3);
}

TEST_F(Validators, CIDRIPv6AgreesWithReference) {
  auto make = [](Generator& g) {
    // Joins n random hex groups with ":". It gives an empty text for 0, which is how "::" comes to
    // stand at the very start or end below.
    auto groups = [&g](size_t n) {
      std::string out;
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ':';
        // Groups of one to four digits are valid; rarely an empty one or a fifth digit slips in.
        // An empty group between two others also forms a "::" that was not asked for.
        out += g.run(kHexAlphabet, g.chance(97) ? 1 : 0, g.chance(95) ? 4 : 5);
      }
      return out;
    };
    std::string s;
    if (g.chance(25)) {
      // Seven, eight or nine groups, of which eight is the right number when no "::" is there.
      s = groups(7 + g.below(3));  // about eight groups, no "::"
    } else {
      // Up to five groups on either side, ten in all, so the sum falls below and above the seven
      // that may accompany a "::". One time in ten a second "::" follows, which the rule forbids.
      s = groups(g.below(6)) + "::" + groups(g.below(6));
      if (g.chance(10)) s += "::" + groups(g.below(3));
    }
    if (g.chance(25)) {
      // Adds the separator unless one is already there. After "1::" a further ":" would give ":::"
      // and spoil a text meant to be valid.
      if (!s.ends_with(':')) s += ':';
      s += g.run(kDigits, 1, 3) + "." + g.run(kDigits, 1, 3) + "." + g.run(kDigits, 1, 3) + "." +
           g.run(kDigits, 1, 3);
    }
    s += '/';
    // One to three digits are valid for IPv6, so the rare zero and four are the near misses.
    s += g.run(kDigits, g.chance(95) ? 1 : 0, g.chance(90) ? 3 : 4);
    return g.mutate(s, kHexAlphabet + ":./");
  };
  differential(make, validateCIDR, refCIDR, 4);
}

TEST_F(Validators, WGKeyAgreesWithReference) {
  auto make = [](Generator& g) {
    // The padding sign and the two characters that the URL-safe base64 alphabet uses in place of
    // "+" and "/", which the rule refuses.
    const std::string alphabet = kBase64 + "=-_";
    std::string s;
    if (g.chance(10)) {
      // 40 to 46 characters, around the right length of 44.
      s = g.run(alphabet, 40, 46);
    } else {
      // A valid form, made nine times out of ten; with no edit in a quarter of those, 22.5% of the
      // texts stay valid. That alone meets the tenth that differential() asks for, and almost any
      // edit to a key makes it invalid.
      s = g.run(kBase64, 43, 43) + "=";
    }
    return g.mutate(s, alphabet);
  };
  differential(make, validateWGKey, refWGKey, 5);
}

}  // namespace
}  // namespace tunrig
