// The option syntax shared by every command, and each of its error texts.
#include "cmd/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunrig {
namespace {

// The two flags start from opposite values, so the rows below can show a change in each direction:
// "--force" turns force from false to true, and "--color=0" turns color from true to false. Flag
// defaults are written as text, like the values on a command line.
constexpr OptionSpec kOptions[] = {
    {"ip", OptionKind::Text, "", "node address"},
    {"out", OptionKind::Text, "wireguard_configs", "output directory"},
    {"force", OptionKind::Flag, "false", "overwrite"},
    {"color", OptionKind::Flag, "true", "a flag that starts true"},
};
// No OptionPlace is given here, and with that the first word that is not an option ends the
// options: "target", "--force" leaves both words over and force stays false.
constexpr OptionParser kParser{"generate", kOptions};

// The initial values repeat the defaults in kOptions, so a row names only what its words change
// and the row {} expects the plain defaults. A default changed in one place has to be changed in
// the other.
struct Outcome {
  // The rows use designated initialisers, which C++ accepts only in declaration order, so moving a
  // member here breaks rows such as {.ip = "x", .force = true, .remaining = {"net"}}.
  std::string ip = "";
  std::string out = "wireguard_configs";
  bool force = false;
  bool color = true;
  std::vector<std::string> remaining = {};
};

struct ParseCase {
  std::vector<std::string_view> args;
  Outcome expected;
};

// Brackets around each word make empty words and blanks visible in a failure: {"--ip", ""} prints
// as [--ip][] and {"--ip= x "} as [--ip= x ].
std::string show(const std::vector<std::string_view>& args) {
  std::string s;
  for (std::string_view a : args) s.append("[").append(a).append("]");
  return s;
}

// Each row is checked against all four options and the words left over, so it also proves that
// options it does not set kept their defaults. In {"--ip", "x", "y", "--out", "z"}, ip takes "x",
// "y" ends the options, and out therefore stays "wireguard_configs" with "--out" and "z" among the
// remaining words.
TEST(OptionParser, AcceptedCommandLines) {
  const ParseCase cases[] = {
      {{}, {}},
      {{"-ip", "10.8.0.7"}, {.ip = "10.8.0.7"}},
      {{"--ip", "10.8.0.7"}, {.ip = "10.8.0.7"}},
      {{"--ip=10.8.0.7"}, {.ip = "10.8.0.7"}},
      {{"-ip=10.8.0.7"}, {.ip = "10.8.0.7"}},
      {{"--ip="}, {.ip = ""}},
      {{"--ip", ""}, {.ip = ""}},
      {{"--ip=a=b=c"}, {.ip = "a=b=c"}},
      {{"--ip= x "}, {.ip = " x "}},
      // A text option takes the next word whatever it looks like.
      {{"--ip", "--force"}, {.ip = "--force"}},
      {{"--ip", "--"}, {.ip = "--"}},
      {{"--ip", "-"}, {.ip = "-"}},
      {{"--ip", "-h"}, {.ip = "-h"}},
      // A bare flag is true and never takes the next word.
      {{"--force"}, {.force = true}},
      {{"-force", "false"}, {.force = true, .remaining = {"false"}}},
      {{"--color=false"}, {.color = false}},
      {{"--force=1"}, {.force = true}},
      {{"--force=t"}, {.force = true}},
      {{"--force=T"}, {.force = true}},
      {{"--force=TRUE"}, {.force = true}},
      {{"--force=true"}, {.force = true}},
      {{"--force=True"}, {.force = true}},
      {{"--color=0"}, {.color = false}},
      {{"--color=f"}, {.color = false}},
      {{"--color=F"}, {.color = false}},
      {{"--color=FALSE"}, {.color = false}},
      {{"--color=false"}, {.color = false}},
      {{"--color=False"}, {.color = false}},
      // The last occurrence wins.
      {{"--ip", "a", "-ip=b"}, {.ip = "b"}},
      {{"--force", "--force=false"}, {.force = false}},
      {{"--force=false", "--force"}, {.force = true}},
      // What ends the options.
      {{"target"}, {.remaining = {"target"}}},
      {{"target", "--force"}, {.remaining = {"target", "--force"}}},
      {{"-"}, {.remaining = {"-"}}},
      {{"-", "--force"}, {.remaining = {"-", "--force"}}},
      {{""}, {.remaining = {""}}},
      {{"--force", "", "--ip=x"}, {.force = true, .remaining = {"", "--ip=x"}}},
      {{"--"}, {}},
      {{"--", "--force", "-h", "---x"}, {.remaining = {"--force", "-h", "---x"}}},
      {{"--force", "--", "--"}, {.force = true, .remaining = {"--"}}},
      {{"--ip", "x", "y", "--out", "z"}, {.ip = "x", .remaining = {"y", "--out", "z"}}},
  };
  for (const ParseCase& c : cases) {
    auto parsed = kParser.parse(c.args);
    // This has to be an ASSERT because the checks below read through the result, which holds no
    // value after a failed parse. The message reads error(), which is fine since gtest evaluates
    // it only on failure.
    ASSERT_TRUE(parsed.has_value()) << show(c.args) << ": " << parsed.error().message;
    EXPECT_EQ(parsed->text("ip"), c.expected.ip) << show(c.args);
    EXPECT_EQ(parsed->text("out"), c.expected.out) << show(c.args);
    EXPECT_EQ(parsed->flag("force"), c.expected.force) << show(c.args);
    EXPECT_EQ(parsed->flag("color"), c.expected.color) << show(c.args);
    std::vector<std::string> remaining(parsed->remaining().begin(), parsed->remaining().end());
    EXPECT_EQ(remaining, c.expected.remaining) << show(c.args);
  }
}

TEST(OptionParser, RemainingWordsAreTheCallersWords) {
  // The words sit in a named vector because the test compares addresses within it after the parse.
  std::vector<std::string_view> args = {"--force", "a", "b"};
  auto parsed = kParser.parse(args);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->remaining().size(), 2u);
  // Pointers are compared, not text: the remaining words must be the tail of the caller's own
  // array, here starting one past "--force". The array must therefore outlive the use of
  // remaining().
  EXPECT_EQ(parsed->remaining().data(), args.data() + 1);
}

// The error is compared as a whole, so a change of wording, quoting or escaping fails a row.
// Option names are expected with one dash however they were typed: "--bogus=1" is reported as
// -bogus.
struct RejectCase {
  std::vector<std::string_view> args;
  std::string error;
};

// The rows also fix the order of the checks. Syntax comes before lookup, so "---x" is bad syntax
// and not an unknown name, and an empty name as in "--=x" is bad syntax too. The name ends at the
// first "=", so "--x==1" looks up x. Names and boolean words are case-sensitive: "--HELP" is
// merely undefined, and "tRUE" is refused although "TRUE" and "True" are taken.
TEST(OptionParser, RejectedCommandLines) {
  const RejectCase cases[] = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"----"}, "bad flag syntax: ----"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"--="}, "bad flag syntax: --="},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--IP", "a"}, "flag provided but not defined: -IP"},
      {{"--Force"}, "flag provided but not defined: -Force"},
      {{"--x==1"}, "flag provided but not defined: -x"},
      {{"-h"}, "flag: help requested"},
      {{"--h"}, "flag: help requested"},
      {{"-help"}, "flag: help requested"},
      {{"--help"}, "flag: help requested"},
      {{"-h=x"}, "flag: help requested"},
      {{"--help="}, "flag: help requested"},
      {{"--HELP"}, "flag provided but not defined: -HELP"},
      {{"--ip"}, "flag needs an argument: -ip"},
      {{"--force", "-out"}, "flag needs an argument: -out"},
      {{"--force=maybe"}, R"(invalid boolean value "maybe" for -force: parse error)"},
      {{"--force="}, R"(invalid boolean value "" for -force: parse error)"},
      {{"--force=yes"}, R"(invalid boolean value "yes" for -force: parse error)"},
      {{"--force=tRUE"}, R"(invalid boolean value "tRUE" for -force: parse error)"},
      {{"--force= true"}, R"(invalid boolean value " true" for -force: parse error)"},
      {{"--force=2"}, R"(invalid boolean value "2" for -force: parse error)"},
      {{"-color=a\"b\n"}, R"(invalid boolean value "a\"b\n" for -color: parse error)"},
      // Parsing stops at the first rejected word.
      {{"--bogus", "---x"}, "flag provided but not defined: -bogus"},
      {{"---x", "--bogus"}, "bad flag syntax: ---x"},
      {{"--ip", "a", "-h", "--bogus"}, "flag: help requested"},
  };
  for (const RejectCase& c : cases) {
    auto parsed = kParser.parse(c.args);
    ASSERT_FALSE(parsed.has_value()) << show(c.args);
    EXPECT_EQ(parsed.error().message, c.error) << show(c.args);
  }
}

// The help error is for h and help only when the option table lacks them. Here both are declared,
// so "-h" is a bare flag and "--help" takes "me" as its text, where kParser would answer "flag:
// help requested".
TEST(OptionParser, HelpIsAnOrdinaryNameWhenDeclared) {
  // A constexpr object can refer only to an array of static storage, hence the static on a local
  // table.
  static constexpr OptionSpec declared[] = {{"h", OptionKind::Flag, "false", "declared"},
                                            {"help", OptionKind::Text, "", "declared"}};
  constexpr OptionParser parser{"x", declared};
  std::vector<std::string_view> args = {"-h", "--help", "me"};
  auto parsed = parser.parse(args);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_TRUE(parsed->flag("h"));
  EXPECT_EQ(parsed->text("help"), "me");
}

// With an empty table, "--force" is an error only where options are still being read. After
// "plain" it is just another remaining word, which is why the first line parses and leaves two.
TEST(OptionParser, CommandWithoutOptions) {
  constexpr OptionParser parser{"keys", {}};
  std::vector<std::string_view> ok = {"plain", "--force"};
  auto parsed = parser.parse(ok);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->remaining().size(), 2u);

  std::vector<std::string_view> bad = {"--force"};
  auto rejected = parser.parse(bad);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message, "flag provided but not defined: -force");
}

// A parser of options anywhere: before and after its one other word; "--" ends them.
TEST(OptionParser, OptionsAnywhereAroundOneWord) {
  // In this mode a plain word does not end the options, so "--force" after "net" is still read. A
  // text option still takes the next word first: in {"--ip", "net", "t"}, "net" is the value and
  // "t" is the one word. The "--" itself is dropped, and what follows it is plain even with
  // dashes.
  constexpr OptionParser anywhere{"audit", kOptions, OptionPlace::Anywhere};
  const ParseCase cases[] = {
      {{}, {}},
      {{"net"}, {.remaining = {"net"}}},
      {{"net", "--ip", "x"}, {.ip = "x", .remaining = {"net"}}},
      {{"--force", "net", "--ip=x"}, {.ip = "x", .force = true, .remaining = {"net"}}},
      {{"--ip", "net", "t"}, {.ip = "net", .remaining = {"t"}}},
      {{"-", "--force"}, {.force = true, .remaining = {"-"}}},
      {{"", "--force"}, {.force = true, .remaining = {""}}},
      {{"--", "--force"}, {.remaining = {"--force"}}},
      {{"--force", "--"}, {.force = true}},
      {{"net", "--"}, {.remaining = {"net"}}},
  };
  // Only ip and force are compared because no row of this table sets out or color.
  for (const ParseCase& c : cases) {
    auto parsed = anywhere.parse(c.args);
    ASSERT_TRUE(parsed.has_value()) << show(c.args) << ": " << parsed.error().message;
    EXPECT_EQ(parsed->text("ip"), c.expected.ip) << show(c.args);
    EXPECT_EQ(parsed->flag("force"), c.expected.force) << show(c.args);
    std::vector<std::string> remaining(parsed->remaining().begin(), parsed->remaining().end());
    EXPECT_EQ(remaining, c.expected.remaining) << show(c.args);
  }
  // A second word is refused where it stands, shown as values are.
  const RejectCase refused[] = {
      {{"a", "b"}, "unexpected word after the target: b"},
      {{"a", "--force", "b", "--bogus"}, "unexpected word after the target: b"},
      {{"a", "--bogus", "b"}, "flag provided but not defined: -bogus"},
      {{"a", "--", "b"}, "unexpected word after the target: b"},
      {{"--", "a", "-b"}, "unexpected word after the target: -b"},
      {{"a", "--", "--force"}, "unexpected word after the target: --force"},
      {{"a", "b\x1b"}, R"(unexpected word after the target: "b\x1b")"},
      {{"a", ""}, "unexpected word after the target: "},
  };
  // Words are judged from left to right, so {"a", "--bogus", "b"} fails on the option before "b"
  // is reached. The limit of one word holds across "--" as well: "a" before it and "b" after it
  // are two. An ordinary word is shown bare, while one with a control byte is shown quoted and
  // escaped.
  for (const RejectCase& c : refused) {
    auto parsed = anywhere.parse(c.args);
    ASSERT_FALSE(parsed.has_value()) << show(c.args);
    EXPECT_EQ(parsed.error().message, c.error) << show(c.args);
  }
}

// flagOnLine gets only the words and a name, no option table, so it can answer for a line that the
// parser rejects. It goes on past unknown options and plain words, stops at "--", and needs the
// whole name to match, so "--forced" does not count. A value that is no boolean, as in
// "--force=maybe", leaves the flag off.
TEST(OptionParser, FlagOnALineThatDoesNotParse) {
  struct Case {
    std::vector<std::string_view> args;
    bool on;
  };
  const Case cases[] = {
      {{"--force", "--bogus"}, true}, {{"--bogus", "-force"}, true},
      {{"--force=true"}, true},       {{"--force=false", "x"}, false},
      {{"--force=maybe"}, false},     {{"--", "--force"}, false},
      {{"x", "y", "--force"}, true},  {{"--forced"}, false},
      {{"---force"}, false},          {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(flagOnLine(c.args, "force"), c.on) << show(c.args);
}

}  // namespace
}  // namespace tunrig
