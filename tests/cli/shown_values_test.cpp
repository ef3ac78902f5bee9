// Names and values that tunrig shows come from people it cannot trust: file names, lines of a
// file, words of a command line. One that holds a control character (ESC, CR, LF, a C1 control)
// or bytes that are not UTF-8 is shown quoted and escaped, so it cannot clear the screen, set
// the title, move the cursor or paint a line of its own; anything else is shown as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

// RunOptions are named by designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tunrig::test {
namespace {

const std::string kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const std::vector<std::string> kGenerateN1 = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The output without tunrig's own colour sequences holds nothing that drives a terminal: no
// control but line feed and tab, no DEL, no C1 control (0xC2 0x80 to 0xC2 0x9F).
void expectInert(std::string out) {
  for (const char* own : {"\033[0;32m", "\033[1;33m", "\033[0;31m", "\033[0;34m", "\033[0m"}) {
    for (size_t at; (at = out.find(own)) != std::string::npos;) {
      out.erase(at, std::string(own).size());
    }
  }
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    EXPECT_FALSE((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
        << "byte " << i << ": " << int{c};
    EXPECT_FALSE(c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0)
        << "C1 control at " << i;
    // U+2028 to U+202E and U+2066 to U+2069: a line or paragraph separator, a bidirectional
    // control.
    auto next = [&out, i](size_t k) {
      return i + k < out.size() ? static_cast<unsigned char>(out[i + k]) : 0;
    };
    EXPECT_FALSE(c == 0xE2 && ((next(1) == 0x80 && next(2) >= 0xA8 && next(2) <= 0xAE) ||
                               (next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9)))
        << "layout control at " << i;
  }
}

// Each bidirectional control (U+202A to U+202E, U+2066 to U+2069) and the line and paragraph
// separators, raw and as the quoting writes them.
struct LayoutMark {
  std::string raw;
  std::string escaped;
};
const std::vector<LayoutMark> kLayoutMarks = {
    {"\xe2\x80\xaa", "\\u202a"}, {"\xe2\x80\xab", "\\u202b"}, {"\xe2\x80\xac", "\\u202c"},
    {"\xe2\x80\xad", "\\u202d"}, {"\xe2\x80\xae", "\\u202e"}, {"\xe2\x81\xa6", "\\u2066"},
    {"\xe2\x81\xa7", "\\u2067"}, {"\xe2\x81\xa8", "\\u2068"}, {"\xe2\x81\xa9", "\\u2069"},
    {"\xe2\x80\xa8", "\\u2028"}, {"\xe2\x80\xa9", "\\u2029"},
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
};

void runCases(const TempDir& dir, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runTunrig(c.args, {.workDir = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    expectInert(r.out);
  }
}

TEST(ShownValues, GenerateShowsPathsQuotedWhenTheyHoldControls) {
  TempDir dir;
  writeFile(dir / "plain\nfile", "");
  const std::string permissions = infoLine("set permissions: chmod 600 <file>");
  runCases(
      dir,
      {
          {"clear-screen sequence in the output directory",
           with(kGenerateN1, {"--out", "cfg\033[2J"}), 0,
           infoLine(R"(config written: "cfg\x1b[2J/n1_wg0.conf")") + permissions},
          {"the same directory again: the question names it quoted",
           with(kGenerateN1, {"--out", "cfg\033[2J"}), 1,
           warnLine(R"("cfg\x1b[2J/n1_wg0.conf" exists)") +
               "Overwrite? (y/N): " + errorLine("aborted")},
          {"title sequence and carriage return in the interface name",
           with(kGenerateN1, {"--interface", "x\r\033]0;owned\007"}), 0,
           infoLine(R"(config written: "wireguard_configs/n1_x\r\x1b]0;owned\a.conf")") +
               permissions},
          {"a C1 control in the directory", with(kGenerateN1, {"--out", "c1\xc2\x9b"}), 0,
           infoLine(R"(config written: "c1\u009b/n1_wg0.conf")") + permissions},
          {"line feed in the system's error text", with(kGenerateN1, {"--out", "plain\nfile/sub"}),
           1, errorLine(R"(mkdir "plain\nfile": Not a directory)")},
          {"tab and letters stay as they are", with(kGenerateN1, {"--out", "caf\xc3\xa9\tdir"}), 0,
           infoLine("config written: caf\xc3\xa9\tdir/n1_wg0.conf") + permissions},
          {"option name",
           {"generate", "--\033[2J"},
           2,
           errorLine(R"(flag provided but not defined: -"\x1b[2J")")},
          {"option word", {"generate", "---\r"}, 2, errorLine(R"(bad flag syntax: "---\r")")},
          {"one-dash option name",
           {"generate", "-\033"},
           2,
           errorLine(R"(flag provided but not defined: -"\x1b")")},
          {"boolean value",
           {"generate", "--force=\033[2K"},
           2,
           errorLine(R"(invalid boolean value "\x1b[2K" for -force: parse error)")},
          {"command word",
           {"\033[2Jgenerate"},
           2,
           errorLine(R"(unknown command: "\x1b[2Jgenerate")") +
               "Available: generate, validate, audit, status, orvo-peer, orvo-sync, remove, "
               "disable, enable, expire, rotate, route, keys, version\n"},
      });
}

std::string banner(const std::string& title) {
  const std::string rule = "\033[0;34m================================\033[0m\n";
  return rule + "\033[0;34mValidating: " + title + "\033[0m\n" + rule;
}

// A directory whose name holds one of them, which would show the rest of the line reordered or
// broken: every command that shows a path shows it quoted, as it shows a control character.
TEST(ShownValues, LayoutControlsInPathsAreQuotedByEveryCommand) {
  for (const LayoutMark& mark : kLayoutMarks) {
    SCOPED_TRACE(mark.escaped);
    TempDir dir;
    const std::string raw = "d" + mark.raw + "x", shown = "\"d" + mark.escaped + "x";
    ASSERT_EQ(::mkdir((dir / raw).c_str(), 0755), 0);
    writeFile(dir / (raw + "/n2_wg0.conf"), "[Interface]\nFoo = 1\n");
    const std::string n2 = shown + "/n2_wg0.conf\"";
    runCases(
        dir,
        {
            {"generate --out", with(kGenerateN1, {"--out", raw}), 0,
             infoLine("config written: " + shown + "/n1_wg0.conf\"") +
                 infoLine("set permissions: chmod 600 <file>")},
            {"validate",
             {"validate", raw + "/n2_wg0.conf"},
             1,
             banner(n2) + errorLine("missing PrivateKey in [Interface]") +
                 warnLine("missing Address in [Interface]")},
            {"audit",
             {"audit", raw},
             1,
             errorLine(n2 + ": no [Peer] for the hub") +
                 errorLine(n2 + ":1: [Interface] without PrivateKey") +
                 errorLine(n2 + ":1: [Interface] without Address") +
                 errorLine(n2 + ":2: unknown key Foo in [Interface]") +
                 infoLine("audit: 2 files, 2 nodes, 4 errors, 0 warnings")},
            {"orvo-sync",
             {"orvo-sync", "--hub", raw + "/wg0.conf", raw},
             1,
             errorLine("open " + shown +
                       "/wg0.conf\": No such file or directory; name the hub's own configuration "
                       "file with --hub FILE (the hub keeps it in /etc/wireguard/wg0.conf)")},
        });
  }
}

// A line that, printed raw, would erase the ERROR line, go back to its start and paint a green
// "file is valid" over it.
TEST(ShownValues, ValidateShowsNamesAndValuesQuotedWhenTheyHoldControls) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "t").c_str(), 0755), 0);
  const std::string forged = "10.8.0.5/24\033[2K\r\033[0;32m[INFO]\033[0mfile_is_valid";
  writeFile(dir / "t/a.conf", "[Interface]\nPrivateKey = " + kKey + "\nAddress = " + forged +
                                  "\n[Peer]\nAllowedIPs = 10.8.0.0/24,\xc2\x9b"
                                  "2J\n");
  writeFile(dir / "t/e\033[2Jvil.conf", "[Interface]\nPrivateKey = " + kKey + "\n");
  writeFile(dir / "t/tab\tname.conf", "[Interface]\nPrivateKey = " + kKey + "\n");
  ASSERT_EQ(::mkfifo((dir / "t/pipe\r.conf").c_str(), 0644), 0);
  const std::string missingAddress = warnLine("missing Address in [Interface]");
  runCases(
      dir,
      {
          {"values in a file",
           {"validate", "t/a.conf"},
           1,
           banner("t/a.conf") + infoLine("valid private key") +
               errorLine(
                   R"(invalid address "10.8.0.5/24\x1b[2K\r\x1b[0;32m[INFO]\x1b[0mfile_is_valid")") +
               infoLine("valid allowed IP 10.8.0.0/24") +
               errorLine(R"(invalid allowed IP "\u009b2J")") + missingAddress},
          {"names in a tree",
           {"validate", "t"},
           1,
           banner("t/a.conf") + infoLine("valid private key") +
               errorLine(
                   R"(invalid address "10.8.0.5/24\x1b[2K\r\x1b[0;32m[INFO]\x1b[0mfile_is_valid")") +
               infoLine("valid allowed IP 10.8.0.0/24") +
               errorLine(R"(invalid allowed IP "\u009b2J")") + missingAddress +
               banner(R"("t/e\x1b[2Jvil.conf")") + infoLine("valid private key") + missingAddress +
               errorLine(R"("t/pipe\r.conf": read "t/pipe\r.conf": not a regular file)") +
               banner("t/tab\tname.conf") + infoLine("valid private key") + missingAddress},
          {"a target that is not there",
           {"validate", "no\033]0;x\007"},
           1,
           errorLine(R"(stat "no\x1b]0;x\a": No such file or directory)")},
          {"option name",
           {"validate", "--t\033[A"},
           2,
           errorLine(R"(flag provided but not defined: -"t\x1b[A")")},
      });
}

// A node's own private key pasted where an address belongs is shown as audit shows a value that
// looks like a key, by its length, never as it stands; the line before it may come later.
TEST(ShownValues, ValidateNeverShowsThePrivateKeyOfTheFile) {
  TempDir dir;
  ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path()}).status, 0);
  const std::string priv = readFile(dir / "wireguard_configs/n1_private.key");
  ASSERT_EQ(priv.size(), 44u);
  writeFile(dir / "pasted.conf", "[Interface]\nAddress = " + priv + "\nPrivateKey = " + priv +
                                     "\n[Peer]\nPublicKey = " + kKey +
                                     "\nAllowedIPs = 10.8.0.0/24, " + priv + "\n");
  RunResult r = runTunrig({"validate", "pasted.conf"}, {.workDir = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner("pasted.conf") + errorLine("invalid address (44 characters)") +
                       infoLine("valid private key") + infoLine("valid peer public key") +
                       infoLine("valid allowed IP 10.8.0.0/24") +
                       errorLine("invalid allowed IP (44 characters)") +
                       warnLine("missing Address in [Interface]"));
  EXPECT_EQ(r.out.find(priv.substr(0, 8)), std::string::npos);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tunrig::test
