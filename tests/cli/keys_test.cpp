// The keys command through the real binary.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/keys.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

// The comparisons take in the line feed, so the hint must be the whole second line and end the
// output.
const std::string kHint = "(Use 'wg pubkey' to derive PublicKey safely)\n";
const std::string kPrefix = "PrivateKey: ";

// 32 bytes in base64 make 44 characters: 43 from the alphabet and one '='. The length is compared
// first, so back() is not called on an empty view.
bool isKeyText(std::string_view s) {
  if (s.size() != 44 || s.back() != '=') return false;
  for (char c : s.substr(0, 43)) {
    bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/';
    if (!base64) return false;
  }
  return true;
}

// The private key text of a successful run, or "" when the output is not the two key lines.
std::string privateKeyOf(const RunResult& r) {
  // Takes at most 12 + 44 characters, the prefix and one key. Shorter output gives a shorter
  // piece, which the prefix or length check then refuses.
  std::string key = r.out.substr(0, std::min(r.out.size(), kPrefix.size() + 44));
  if (!key.starts_with(kPrefix)) return "";
  key.erase(0, kPrefix.size());
  // The whole output is rebuilt from the key and compared, so an extra line, a missing line feed
  // or text after the hint also gives "".
  if (!isKeyText(key) || r.out != kPrefix + key + "\n" + kHint) return "";
  return key;
}

TEST(KeysCommand, PrintsOnePrivateKeyAndTheHint) {
  RunResult r = runTunrig({"keys"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string key = privateKeyOf(r);
  ASSERT_FALSE(key.empty()) << r.out;
  // The first line is 12 characters of prefix and 44 of key, at offsets 0 to 55, which puts the
  // line feed at 56.
  EXPECT_EQ(r.out.find('\n'), 56u);
  EXPECT_EQ(r.out, "PrivateKey: " + key + "\n" + kHint);
}

TEST(KeysCommand, PlainWordsAfterTheCommandAreIgnored) {
  // "--" ends the options, so the "-h" after it is a plain word here, while a bare "-h" is refused
  // in AnyOptionIsRejectedWithStatus2. A single "-" also counts as a word.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"keys", "extra", "--force"}, {"keys", "-"}, {"keys", "--", "-h"}}) {
    RunResult r = runTunrig(args);
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_EQ(r.err, "") << args[1];
    EXPECT_FALSE(privateKeyOf(r).empty()) << args[1] << ": " << r.out;
  }
}

TEST(KeysCommand, TwoRunsPrintDifferentKeys) {
  std::string first = privateKeyOf(runTunrig({"keys"}));
  std::string second = privateKeyOf(runTunrig({"keys"}));
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
}

TEST(KeysCommand, AnyOptionIsRejectedWithStatus2) {
  struct Case {
    std::string word;
    std::string error;
  };
  // An undefined option is reported with one dash and without its value, so "--x=1" becomes "-x".
  // A third dash is a syntax error, and that message repeats the word as typed.
  const Case cases[] = {
      {"-h", "flag: help requested"},
      {"--help", "flag: help requested"},
      {"--x=1", "flag provided but not defined: -x"},
      {"---x", "bad flag syntax: ---x"},
      {"--force", "flag provided but not defined: -force"},
  };
  for (const Case& c : cases) {
    RunResult r = runTunrig({"keys", c.word});
    EXPECT_EQ(r.status, 2) << c.word;
    EXPECT_EQ(r.out, errorLine(c.error)) << c.word;
    EXPECT_EQ(r.err, "") << c.word;
  }
}

// Runs `wg pubkey` on `privText`; "" when that fails.
std::string wgPubkey(const std::string& privText) {
  // The directory must outlive the command that reads from it, so it stays in scope until after
  // pclose.
  TempDir dir;
  writeFile(dir / "priv", privText + "\n");
  std::string command = "/usr/bin/wg pubkey < '" + (dir / "priv") + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives the shell's wait status. A nonzero value means the command failed, and whatever
  // it printed is dropped.
  if (::pclose(p) != 0) return "";
  return out;
}

TEST(KeysCommand, PrintedKeyAgreesWithWgPubkey) {
  if (::access("/usr/bin/wg", X_OK) != 0) GTEST_SKIP() << "/usr/bin/wg is not installed";
  std::string priv = privateKeyOf(runTunrig({"keys"}));
  ASSERT_FALSE(priv.empty());

  KeyBytes bytes{};
  size_t len = 0;
  // The null end pointer makes sodium refuse text it can't decode to the end, so success means
  // that all 44 characters were used.
  ASSERT_EQ(sodium_base642bin(bytes.data(), bytes.size(), priv.data(), priv.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(len, bytes.size());
  // wg ends its output with a line feed.
  std::string printed = wgPubkey(priv);
  // back() and pop_back() need a non-empty string, so a failed wg has to stop the test here.
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), '\n');
  printed.pop_back();
  // Both sides start from the same private key: wg derives one public key, and derivePublicKey
  // with encodeKey gives the other.
  EXPECT_EQ(printed, encodeKey(derivePublicKey(bytes)));
}

}  // namespace
}  // namespace tunrig::test
