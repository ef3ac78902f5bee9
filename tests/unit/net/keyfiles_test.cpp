// The key files beside a node file and the modes of files that hold a private key, on files the
// test makes.
#include "net/keyfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/keys.h"
#include "base/netaddr.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using test::TempDir;

class Capture final : public LineSink {
 public:
  void report(Severity severity, FindingKind kind, int line, std::string text) override {
    // Whatever is not an Error is marked W, so this sink does not tell the lower severities apart.
    seen.push_back(std::string(severity == Severity::Error ? "E " : "W ") + std::to_string(line) +
                   " " + text);
    kinds.push_back(kindCode(kind));
  }
  std::vector<std::string> seen;
  // The views own no text, so what kindCode returns has to outlive the sink.
  std::vector<std::string_view> kinds;
};

// Reading by the group is a warning and reading by others an error. Mode 0644 allows both, yet
// gives one finding, the graver one. A non-empty what goes before the text with a colon, as in "k:
// mode 0604".
TEST(KeyFiles, SecretModes) {
  struct Case {
    mode_t mode;
    const char* what;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0600, "", {}},
      {0400, "k", {}},
      {0640, "", {"W 3 mode 0640 lets the group read the private key"}},
      {0604, "k", {"E 3 k: mode 0604 lets others read the private key"}},
      {0644, "", {"E 3 mode 0644 lets others read the private key"}},
  };
  for (const Case& c : cases) {
    Capture sink;
    // The file type bit is added because stat's st_mode carries it too; the message must still
    // show only the permission bits, 0640 and not 0100640.
    checkSecretMode(S_IFREG | c.mode, c.what, 3, sink);
    EXPECT_EQ(sink.seen, c.expected) << std::oct << c.mode;
    // Builds one kind for each expected finding, so a case that expects none also demands an empty
    // list of kinds.
    EXPECT_EQ(sink.kinds, std::vector<std::string_view>(c.expected.size(), "private-key-readable"));
  }
}

// A node's key pair, its facts as the rules leave them (the key at line 13), and the key files
// generate writes beside it.
struct Node {
  KeyPair keys = *generateKeys();
  // A second valid pair that the facts know nothing of: a file holding it fails because the key
  // differs, not because it cannot be decoded.
  KeyPair other = *generateKeys();
  ConfFacts facts;

  Node() {
    auto priv = decodeKey(keys.priv.view());
    facts.privateKeyFingerprint = privateKeyFingerprint(*priv);
    facts.publicKey = Located<KeyBytes>{*decodeKey(keys.pub), 13};
  }
  void writeKeyFiles(const TempDir& dir) const {
    // The private key ends in a line feed and the public key does not; both forms must be
    // accepted. The mode is then set outright, so the umask cannot bring a finding about modes
    // into the cases.
    dir.write("n1_private.key", std::string(keys.priv.view()) + "\n");
    ::chmod((dir.path() + "/n1_private.key").c_str(), 0600);
    dir.write("n1_public.key", keys.pub);
  }
};

// A node file written before its key files.
constexpr struct timespec kLongAgo { 1, 0 };
// The tail that findings end in when a key differs. The host name and directory come from the
// shown path cfg/n1_wg0.conf; wg0 without a full tunnel peer adds neither --interface nor
// --routing.
const std::string kFresh =
    "; the key file was written after this file; make a fresh set with tunrig generate "
    "--hostname n1 --ip next --out cfg --force";

TEST(KeyFiles, FilesBesideTheNode) {
  struct Case {
    const char* name;
    // Runs after a matching set of key files has been written, so each case differs from "sound"
    // by this one change.
    std::function<void(const TempDir&, const Node&)> change;
    std::vector<std::string> expected;
  };
  // The inner lambda captures mode by value, because it is called long after the outer call has
  // returned.
  auto chmodPrivate = [](mode_t mode) {
    return [mode](const TempDir& d, const Node&) {
      ::chmod((d.path() + "/n1_private.key").c_str(), mode);
    };
  };
  const Case cases[] = {
      {"sound", [](const TempDir&, const Node&) {}, {}},
      {"both missing",
       [](const TempDir& d, const Node&) {
         std::filesystem::remove(d.path() + "/n1_private.key");
         std::filesystem::remove(d.path() + "/n1_public.key");
       },
       {"W 13 cfg/n1_private.key is missing", "W 13 cfg/n1_public.key is missing"}},
      {"another private key, without the final line feed",
       [](const TempDir& d, const Node& n) {
         d.write("n1_private.key", std::string(n.other.priv.view()));
       },
       {"E 13 cfg/n1_private.key does not hold this file's PrivateKey" + kFresh}},
      {"a private key file that is no key",
       [](const TempDir& d, const Node&) { d.write("n1_private.key", "not a key\n"); },
       {"E 13 cfg/n1_private.key does not hold this file's PrivateKey" + kFresh}},
      {"group may read",
       chmodPrivate(0640),
       {"W 13 cfg/n1_private.key: mode 0640 lets the group read the private key"}},
      {"others may read",
       chmodPrivate(0604),
       {"E 13 cfg/n1_private.key: mode 0604 lets others read the private key"}},
      {"another public key",
       [](const TempDir& d, const Node& n) { d.write("n1_public.key", n.other.pub + "\n"); },
       {"E 13 cfg/n1_public.key does not hold the public key of this file's PrivateKey" + kFresh}},
      {"a directory for the public key",
       [](const TempDir& d, const Node&) {
         // The file has to go first, as the directory takes its name. Opening a directory for
         // reading succeeds on Linux and only the read fails, hence the "read ..." in the expected
         // text.
         std::filesystem::remove(d.path() + "/n1_public.key");
         std::filesystem::create_directory(d.path() + "/n1_public.key");
       },
       {"E 13 read cfg/n1_public.key: Is a directory"}},
  };
  for (const Case& c : cases) {
    // A new directory and a new pair for each case keep one case's damage out of the next.
    TempDir dir;
    Node node;
    node.writeKeyFiles(dir);
    c.change(dir, node);
    // The node file is named relative to this descriptor, while messages use the separate path
    // cfg/n1_wg0.conf. That is why no temporary path turns up in the expected texts.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    Capture sink;
    checkKeyFiles(fd, "n1_wg0.conf", "cfg/n1_wg0.conf", node.facts, kLongAgo, sink);
    ::close(fd);
    EXPECT_EQ(sink.seen, c.expected) << c.name;
  }
}

// Which of the two generate wrote last, by their times, and the command for a fresh set that
// keeps the node's interface, routing and directory.
TEST(KeyFiles, ADisagreementSaysWhichFileIsNewerAndHowToMakeAFreshSet) {
  TempDir dir;
  Node node;
  node.writeKeyFiles(dir);
  // Only the public key file is made wrong. The private one still matches, so exactly one finding
  // is expected in each row.
  dir.write("n1_public.key", node.other.pub);
  struct stat st;
  // Read after the last write to the file, because the rows below are set around this time.
  ASSERT_EQ(::stat((dir.path() + "/n1_public.key").c_str(), &st), 0);
  node.facts.peers.push_back(PeerFacts{.line = 20,
                                       .publicKey = std::nullopt,
                                       .allowedIPs = {{*parseNetwork("0.0.0.0/0"), 22}},
                                       .endpoint = std::nullopt,
                                       .presharedKey = std::nullopt});
  const std::string prefix = "E 13 ";
  struct Case {
    // The time given for the node file; the key file's own time stays fixed. The rows put it long
    // before, ten seconds after and exactly at that time, the last being the tie that favours
    // neither file.
    struct timespec written;
    std::string expected;
  };
  const Case cases[] = {
      {kLongAgo, "the key file was written after this file"},
      {{st.st_mtim.tv_sec + 10, 0}, "this file was written after the key file"},
      {st.st_mtim, "both were written at one time"},
  };
  for (const Case& c : cases) {
    Capture sink;
    // The files are looked up in the temporary directory, but the text and the --out of the
    // command follow the shown path /srv/wg. The interface wg1 is taken from the file name and
    // appears as --interface.
    checkKeyFiles(AT_FDCWD, dir.path() + "/n1_wg1.conf", "/srv/wg/n1_wg1.conf", node.facts,
                  c.written, sink);
    EXPECT_EQ(sink.seen,
              std::vector<std::string>{
                  prefix +
                  "/srv/wg/n1_public.key does not hold the public key of this file's "
                  "PrivateKey; " +
                  c.expected +
                  "; make a fresh set with tunrig generate --hostname n1 --ip next --interface "
                  "wg1 --routing full_tunnel --out /srv/wg --force"})
        << c.expected;
    EXPECT_EQ(sink.kinds, std::vector<std::string_view>{"key-file-mismatch"});
  }
}

TEST(KeyFiles, LookedForOnlyBesideANamedNodeWithAKey) {
  // No key file is ever written here, so any call that does look for them reports both as missing.
  TempDir dir;
  Node node;
  Capture sink;
  // A file named as a path of the caller's: the key files are beside it, shown as it is.
  checkKeyFiles(AT_FDCWD, dir.path() + "/n1_wg0.conf", "cfg/n1_wg0.conf", node.facts, kLongAgo,
                sink);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"W 13 cfg/n1_private.key is missing",
                                                 "W 13 cfg/n1_public.key is missing"}));
  EXPECT_EQ(sink.kinds, (std::vector<std::string_view>{"key-file-missing", "key-file-missing"}));
  // Emptied so that the last expectation speaks for the two calls below alone. The first has a
  // file name without an interface part, the second facts without a public key, and either is
  // enough to skip the search.
  sink.seen.clear();
  checkKeyFiles(AT_FDCWD, dir.path() + "/n1.conf", "n1.conf", node.facts, kLongAgo, sink);
  node.facts.publicKey.reset();
  checkKeyFiles(AT_FDCWD, dir.path() + "/n1_wg0.conf", "n1_wg0.conf", node.facts, kLongAgo, sink);
  EXPECT_EQ(sink.seen, std::vector<std::string>{});
}

}  // namespace
}  // namespace tunrig
