// The configuration file checker: the exact messages, their order and the counts, for content
// written to a file and read back.
#include "lexical/check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lexical/validators.h"
#include "sys/console.h"
#include "sys/fsys.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using namespace std::string_literals;

// The tests run the configuration checker on real files and compare its console output byte for
// byte with text put together here. A table row holds the file content, the expected messages and
// the two counts; expectChecked writes the content to a temporary directory, runs the checker into
// a string sink and builds the expected text from banner and render. Rows that start from kIface
// expect kIfaceOk first, so they spell out just what their own lines add. The last three tests
// call the checker directly, for input that does not fit the table.
enum class Level { Info, Warn, Fail };

// One expected console line without its coloured tag and line feed, which render adds.
struct Msg {
  Level level;
  std::string text;
};

// The escape sequences are spelled out here instead of being taken from Console, so a changed
// colour, tag or line end in the program makes the comparison fail. Fail prints as [ERROR].
std::string render(const Msg& m) {
  switch (m.level) {
    case Level::Info:
      return "\033[0;32m[INFO]\033[0m " + m.text + "\n";
    case Level::Warn:
      return "\033[1;33m[WARN]\033[0m " + m.text + "\n";
    case Level::Fail:
      return "\033[0;31m[ERROR]\033[0m " + m.text + "\n";
  }
  // Reached only if level holds a value outside the enumerators; it gives every path a return
  // value.
  return {};
}

// Three lines, the same rule above and below the title, each resetting the colour before its line
// feed. The path must be the one the checker was told to display.
std::string banner(const std::string& path) {
  const std::string rule = "\033[0;34m================================\033[0m\n";
  return rule + "\033[0;34mValidating: " + path + "\033[0m\n" + rule;
}

Msg info(std::string t) {
  return {Level::Info, std::move(t)};
}
Msg warn(std::string t) {
  return {Level::Warn, std::move(t)};
}
Msg fail(std::string t) {
  return {Level::Fail, std::move(t)};
}

// 44 characters, the last being the padding; the tests on hidden keys rely on that length. It must
// stay above kIface, because constants built at run time in one source file are initialized in the
// order of their definitions.
const std::string kKey = "YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kBadKey = "YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk";  // no "="
// The interface part of a file that is valid on its own.
const std::string kIface = "[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2/24\n";
// The order follows the lines of kIface, key before address, since messages about single entries
// come in file order.
const std::vector<Msg> kIfaceOk = {info("valid private key"), info("valid address 10.8.0.2/24")};

// The checks for missing parts report after all entries, in the order interface, key, address. The
// first two count as errors, the third as a warning. An entry that is present but malformed still
// counts as missing unless a valid one stands elsewhere in the file.
const Msg kNoInterface = fail("missing [Interface] section");
const Msg kNoPriv = fail("missing PrivateKey in [Interface]");
const Msg kNoAddr = warn("missing Address in [Interface]");
// Expected only when both counts are zero: a lone warning, as in the row "no address", is enough
// to suppress it.
const Msg kValid = info("file is valid");

// The first list is taken by value, so appending leaves the shared kIfaceOk unchanged for the next
// row.
std::vector<Msg> join(std::vector<Msg> a, const std::vector<Msg>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using test::TempDir;

// The validators build their patterns when first called, here as in the program.
using Checker = ::testing::Test;

// The counts are written out and not derived from the messages, so a checker that prints an error
// but forgets to count it fails. When adding a row, errs must equal its number of fail entries and
// warns its number of warn entries.
struct Case {
  const char* name;
  std::string content;
  std::vector<Msg> messages;  // after the banner
  std::int64_t errs;
  std::int64_t warns;
};

// Each case gets its own directory and sink, so no output carries over. The expectations are
// non-fatal and name the case, so one wrong row does not hide the rows after it.
void expectChecked(const Case& c) {
  TempDir dir;
  std::string path = dir.write("wg0.conf", c.content);
  StringSink sink;
  Console console(sink);
  CheckCounts counts = validateConfigFile(path, console);
  std::string expected = banner(path);
  for (const Msg& m : c.messages) expected += render(m);
  EXPECT_EQ(sink.text, expected) << c.name;
  // The text alone would not show a line sent in pieces or two lines sent together. The banner
  // takes three writes and each message one, so the empty file with its three messages makes 3 + 3
  // = 6.
  EXPECT_EQ(sink.writes, 3 + static_cast<int>(c.messages.size())) << c.name;
  EXPECT_EQ(counts.errs, c.errs) << c.name;
  EXPECT_EQ(counts.warns, c.warns) << c.name;
}

TEST_F(Checker, WholeFiles) {
  // A rejected value can count twice. The malformed key gives one error for itself and one because
  // no valid key was found, so errs is 2; the address without prefix gives one error and then the
  // missing-address warning. An entry the checker does not judge, such as Endpoint, draws no
  // message, and a peer without a PublicKey is no error.
  const Case cases[] = {
      {"empty file", "", {kNoInterface, kNoPriv, kNoAddr}, 2, 1},
      {"valid interface", kIface, join(kIfaceOk, {kValid}), 0, 0},
      {"no address",
       "[Interface]\nPrivateKey = " + kKey + "\n",
       {info("valid private key"), kNoAddr},
       0,
       1},
      {"malformed key",
       "[Interface]\nPrivateKey = " + kBadKey + "\nAddress = 10.8.0.2/24\n",
       {fail("invalid private key"), info("valid address 10.8.0.2/24"), kNoPriv},
       2,
       0},
      {"address without prefix",
       "[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2\n",
       {info("valid private key"), fail("invalid address 10.8.0.2"), kNoAddr},
       1,
       1},
      {"peers without entries draw nothing", kIface + "[Peer]\n[Peer]\nEndpoint = x:1\n",
       join(kIfaceOk, {kValid}), 0, 0},
      {"full peer", kIface + "\n[Peer]\nPublicKey = " + kKey + "\nAllowedIPs = 10.8.0.0/24\n",
       join(kIfaceOk,
            {info("valid peer public key"), info("valid allowed IP 10.8.0.0/24"), kValid}),
       0, 0},
      {"bad peer key", kIface + "[Peer]\nPublicKey = " + kBadKey + "\n",
       join(kIfaceOk, {fail("invalid peer public key")}), 1, 0},
      {"IPv6 interface and peer networks",
       "[Interface]\nPrivateKey = " + kKey + "\nAddress = fd00::2/64\n[Peer]\nPublicKey = " + kKey +
           "\nAllowedIPs = 0.0.0.0/0, ::/0\n",
       {info("valid private key"), info("valid address fd00::2/64"), info("valid peer public key"),
        info("valid allowed IP 0.0.0.0/0"), info("valid allowed IP ::/0"), kValid},
       0,
       0},
  };
  for (const Case& c : cases) expectChecked(c);
}

// Single entries inside a section whose other entries are fine.
TEST_F(Checker, Values) {
  const Case cases[] = {
      {"blanks deleted", kIface + "Address = 10.8.0.2 / 24\n",
       join(kIfaceOk, {info("valid address 10.8.0.2/24"), kValid}), 0, 0},
      {"comma list is one value", kIface + "Address = 10.8.0.2/24, fd00::2/64\n",
       join(kIfaceOk, {fail("invalid address 10.8.0.2/24,fd00::2/64")}), 1, 0},
      {"trailing comment", kIface + "Address = 10.8.0.2/24 # node\n",
       join(kIfaceOk, {fail("invalid address 10.8.0.2/24#node")}), 1, 0},
      {"tab inside stays", kIface + "Address = 10.8.0.2\t/24\n",
       join(kIfaceOk, {fail("invalid address 10.8.0.2\t/24")}), 1, 0},
      {"tab after the equals sign is trimmed", kIface + "Address =\t10.8.0.3/24\t\n",
       join(kIfaceOk, {info("valid address 10.8.0.3/24"), kValid}), 0, 0},
      {"no blank at all", kIface + "Address=10.8.0.3/24\n",
       join(kIfaceOk, {info("valid address 10.8.0.3/24"), kValid}), 0, 0},
      {"two networks", kIface + "[Peer]\nAllowedIPs = 10.8.0.0/24, 192.168.1.0/24\n",
       join(kIfaceOk, {info("valid allowed IP 10.8.0.0/24"),
                       info("valid allowed IP 192.168.1.0/24"), kValid}),
       0, 0},
      {"items trimmed of tabs", kIface + "[Peer]\nAllowedIPs=10.8.0.0/24,\t192.168.1.0/24\t,\t\n",
       join(kIfaceOk, {info("valid allowed IP 10.8.0.0/24"),
                       info("valid allowed IP 192.168.1.0/24"), fail("invalid allowed IP ")}),
       1, 0},
      {"nothing after the equals sign", kIface + "[Peer]\nAllowedIPs =\n",
       join(kIfaceOk, {fail("invalid allowed IP ")}), 1, 0},
      {"trailing comma", kIface + "[Peer]\nAllowedIPs = 10.8.0.0/24,\n",
       join(kIfaceOk, {info("valid allowed IP 10.8.0.0/24"), fail("invalid allowed IP ")}), 1, 0},
      {"empty items between commas", kIface + "[Peer]\nAllowedIPs = ,10.8.0.0/24,,\n",
       join(kIfaceOk, {fail("invalid allowed IP "), info("valid allowed IP 10.8.0.0/24"),
                       fail("invalid allowed IP "), fail("invalid allowed IP ")}),
       3, 0},
      {"malformed item shown as extracted",
       kIface + "[Peer]\nAllowedIPs = 10.8.0.0 /24 , 1.2.3/8\n",
       join(kIfaceOk, {info("valid allowed IP 10.8.0.0/24"), fail("invalid allowed IP 1.2.3/8")}),
       1, 0},
      {"key with blanks inside",
       "[Interface]\nPrivateKey = " + kKey.substr(0, 20) + " " + kKey.substr(20) +
           "\nAddress = 10.8.0.2/24\n",
       join(kIfaceOk, {kValid}), 0, 0},
  };
  for (const Case& c : cases) expectChecked(c);
}

// A rejected value that is, or holds, a private key of the file is not shown, wherever the key
// stands; any other rejected value is, also one that merely looks like a key.
TEST_F(Checker, PrivateKeyOfTheFileIsNeverShown) {
  // Well-formed like kKey but a different text. It is hidden in the row where a PrivateKey line of
  // the file holds it and shown in the row where none does.
  const std::string other = "kIa4Wm1ZHsa9JQhTNVQGrYCz2v0A6e9P5aD0mE2iN1A=";
  // Nine characters and not a valid key, so it tests the narrower rule for malformed keys: hidden
  // when the whole value equals it, shown when it is only part of the value.
  const std::string junk = "not-a-key";
  const std::string priv = "PrivateKey = " + kKey + "\n";
  const Case cases[] = {
      {"in the address, key line before",
       "[Interface]\n" + priv + "Address = " + kKey + "\n",
       {info("valid private key"), fail("invalid address (44 characters)"), kNoAddr},
       1,
       1},
      {"in the address, key line after",
       "[Interface]\nAddress = " + kKey + "\n" + priv,
       {fail("invalid address (44 characters)"), info("valid private key"), kNoAddr},
       1,
       1},
      {"with blanks inside, as an allowed IP",
       kIface + "[Peer]\nAllowedIPs = 10.8.0.0/24, " + kKey.substr(0, 9) + " " + kKey.substr(9) +
           "\n",
       join(kIfaceOk,
            {info("valid allowed IP 10.8.0.0/24"), fail("invalid allowed IP (44 characters)")}),
       1, 0},
      {"held in a longer value",
       "[Interface]\n" + priv + "Address = 10.8.0.2/24#" + kKey + "\n",
       {info("valid private key"), fail("invalid address (56 characters)"), kNoAddr},
       1,
       1},
      {"a key line the checker passes over: other case, in a peer",
       kIface + "[Peer]\nprivatekey=" + other + "\nAllowedIPs = " + other + "\n",
       join(kIfaceOk, {fail("invalid allowed IP (44 characters)")}), 1, 0},
      {"a malformed key, equal",
       "[Interface]\nPrivateKey = " + junk + "\nAddress = " + junk + "\n",
       {fail("invalid private key"), fail("invalid address (9 characters)"), kNoPriv, kNoAddr},
       3,
       1},
      {"a malformed key inside a value is shown",
       "[Interface]\nPrivateKey = " + junk + "\nAddress = 10.8.0.2/24#" + junk + "\n",
       {fail("invalid private key"), fail("invalid address 10.8.0.2/24#" + junk), kNoPriv, kNoAddr},
       3,
       1},
      {"a key that is not a private key of the file", kIface + "Address = " + other + "\n",
       join(kIfaceOk, {fail("invalid address " + other)}), 1, 0},
  };
  for (const Case& c : cases) expectChecked(c);
}

TEST_F(Checker, LinesAndSections) {
  // A header must be the whole line once white space is trimmed, Unicode blanks included; any
  // other line leaves the current section as it was. A byte-order mark is not trimmed, so the
  // entries below it belong to no section and all three missing-part messages follow. Key names
  // are case-sensitive, may be indented, and allow at most one space before the equals sign:
  // "Address  =" with two is passed over. The NUL row needs the s suffix, as a plain literal would
  // end at the first NUL; its rejected value is shown quoted and escaped.
  const Case cases[] = {
      {"CRLF line ends",
       "[Interface]\r\nPrivateKey = " + kKey + "\r\nAddress = 10.8.0.2/24\r\n[Peer]\r\n" +
           "AllowedIPs = 10.8.0.0/24,\r\n",
       join(kIfaceOk, {info("valid allowed IP 10.8.0.0/24"), fail("invalid allowed IP ")}), 1, 0},
      {"no final line feed", "[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2/24",
       join(kIfaceOk, {kValid}), 0, 0},
      {"byte-order mark hides the first header",
       "\xEF\xBB\xBF[Interface]\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2/24\n",
       {kNoInterface, kNoPriv, kNoAddr},
       2,
       1},
      {"indented headers",
       " \t[Interface]\t\nPrivateKey = " + kKey + "\n  [Peer]\nPublicKey = " + kKey +
           "\n\t[Interface]\nAddress = 10.8.0.2/24\n",
       {info("valid private key"), info("valid peer public key"), info("valid address 10.8.0.2/24"),
        kValid},
       0,
       0},
      {"Unicode white space around a header",
       "\xC2\xA0[Interface]\xE3\x80\x80\nPrivateKey = " + kKey + "\nAddress = 10.8.0.2/24\n",
       join(kIfaceOk, {kValid}), 0, 0},
      {"repeated headers switch the section again",
       "[Interface]\n[Interface]\n[Peer]\nPrivateKey = " + kKey +
           "\n[Interface]\nPrivateKey = " + kKey + "\n[Peer]\n[Interface]\nAddress = 10.8.0.2/24\n",
       join(kIfaceOk, {kValid}), 0, 0},
      {"lower-case and commented headers are not headers",
       "[interface]\nPrivateKey = " + kKey + "\n[Interface] # main\nAddress = 10.8.0.2/24\n",
       {kNoInterface, kNoPriv, kNoAddr},
       2,
       1},
      {"a non-header keeps the section as it was",
       kIface + "[Peer]\n[Interface] # main\nPrivateKey = " + kKey + "\nPublicKey = " + kKey +
           "\n[peer]\nPublicKey = " + kBadKey + "\n",
       join(kIfaceOk, {info("valid peer public key"), fail("invalid peer public key")}), 1, 0},
      {"spacing and case of key names",
       "[Interface]\nPrivateKey  = " + kKey + "\nPrivateKey\t= " + kKey + "\nprivatekey = " + kKey +
           "\nPRIVATEKEY=" + kKey + "\n Address = 10.8.0.2/24\nAddress  = 10.8.0.3/24\n",
       {info("valid address 10.8.0.2/24"), kNoPriv},
       1,
       0},
      {"entries in the wrong section or before any header",
       "PrivateKey = " + kKey + "\nAddress = 10.8.0.2/24\n[Interface]\nPublicKey = " + kBadKey +
           "\nAllowedIPs = x\n[Peer]\nPrivateKey = " + kBadKey + "\nAddress = y\n",
       {kNoPriv, kNoAddr},
       1,
       1},
      {"commented-out entries are skipped",
       "[Interface]\n# PrivateKey = " + kBadKey + "\n   #Address = x\nPrivateKey = " + kKey +
           "\nAddress = 10.8.0.2/24\n",
       join(kIfaceOk, {kValid}), 0, 0},
      {"repeated entries are each judged",
       "[Interface]\nPrivateKey = " + kBadKey + "\nPrivateKey = " + kKey +
           "\nAddress = 10.8.0.2\nAddress = 10.8.0.2/24\nPrivateKey = " + kBadKey + "\n",
       {fail("invalid private key"), info("valid private key"), fail("invalid address 10.8.0.2"),
        info("valid address 10.8.0.2/24"), fail("invalid private key")},
       3,
       0},
      {"NUL bytes are text",
       "# \0 note\n[Interface]\0\n[Interface]\nPrivateKey = "s + kKey +
           "\nAddress = 10.8.0.2/24\0\nAddress = 10.8.0.4/24\n"s,
       {info("valid private key"), fail(R"(invalid address "10.8.0.2/24\x00")"),
        info("valid address 10.8.0.4/24")},
       1,
       0},
  };
  for (const Case& c : cases) expectChecked(c);
}

TEST_F(Checker, ALongLineIsOneValue) {
  // 1 << 20 is 1,048,576 digits, long enough to expose a fixed line buffer or a shortened message.
  // The valid address in kIface keeps warns at 0.
  std::string value(1 << 20, '9');
  TempDir dir;
  std::string path = dir.write("big.conf", kIface + "Address = " + value + "\n");
  StringSink sink;
  Console console(sink);
  CheckCounts counts = validateConfigFile(path, console);
  EXPECT_EQ(counts.errs, 1);
  EXPECT_EQ(counts.warns, 0);
  std::string expected = banner(path);
  for (const Msg& m : kIfaceOk) expected += render(m);
  expected += render(fail("invalid address " + value));
  EXPECT_EQ(sink.text, expected);
}

TEST_F(Checker, UnreadableFileIsOneErrorLineWithoutBanner) {
  TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here, so
  // a checker that opened it plainly would hang the test. The assertions stop the test if the
  // set-up itself fails.
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe.conf").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/d.conf").c_str(), 0700), 0);
  // The target does not exist, so opening fails; the expected message names the link and not its
  // target.
  ASSERT_EQ(::symlink("nowhere", (dir.path() + "/dangling.conf").c_str()), 0);
  struct ReadCase {
    std::string path;
    std::string message;
  };
  const std::string missing = dir.path() + "/missing.conf";
  const std::string pipe = dir.path() + "/pipe.conf";
  const std::string directory = dir.path() + "/d.conf";
  const std::string dangling = dir.path() + "/dangling.conf";
  // Each message holds the path, the step that failed, the path again and the reason. A missing
  // file fails at open; a directory, a pipe and a device are reported at read.
  const ReadCase cases[] = {
      {missing, missing + ": open " + missing + ": No such file or directory"},
      {dangling, dangling + ": open " + dangling + ": No such file or directory"},
      {directory, directory + ": read " + directory + ": Is a directory"},
      {pipe, pipe + ": read " + pipe + ": not a regular file"},
      {"/dev/null", "/dev/null: read /dev/null: not a regular file"},
  };
  for (const ReadCase& c : cases) {
    StringSink sink;
    Console console(sink);
    CheckCounts counts = validateConfigFile(c.path, console);
    EXPECT_EQ(sink.text, render(fail(c.message))) << c.path;
    // The single write also shows that the banner is held back until the file has been read.
    EXPECT_EQ(sink.writes, 1) << c.path;
    EXPECT_EQ(counts.errs, 1) << c.path;
    EXPECT_EQ(counts.warns, 0) << c.path;
  }
}

TEST_F(Checker, ReadsRelativeToADirectoryUnderItsDisplayPath) {
  TempDir dir;
  dir.write("a.conf", kIface);
  auto handle = openDirectory(AT_FDCWD, dir.path(), dir.path(), true);
  ASSERT_TRUE(handle.has_value());
  StringSink sink;
  Console console(sink);
  // The file is looked up by its short name in the open directory, while "shown/a.conf" is mere
  // display text. The banner must carry that text and not the temporary path.
  CheckCounts counts = validateConfigFileAt(handle->fd(), "a.conf", "shown/a.conf", console);
  std::string expected = banner("shown/a.conf");
  for (const Msg& m : join(kIfaceOk, {kValid})) expected += render(m);
  EXPECT_EQ(sink.text, expected);
  EXPECT_EQ(counts.errs, 0);

  // A fresh sink keeps the output of the first check out of this comparison. Errors, too, must use
  // the display path.
  StringSink missingSink;
  Console missingConsole(missingSink);
  counts = validateConfigFileAt(handle->fd(), "b.conf", "shown/b.conf", missingConsole);
  EXPECT_EQ(missingSink.text,
            render(fail("shown/b.conf: open shown/b.conf: No such file or directory")));
  EXPECT_EQ(counts.errs, 1);
}

}  // namespace
}  // namespace tunrig
