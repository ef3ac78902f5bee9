// Another local user (uid 65534) opens a node's document and private key file while others may
// read them, and reads through those descriptors only after the operator (root) has run
// generate --force: they give the old text, never the new key, since a file that others could
// read is replaced by a new one instead of being written in place. A new open of theirs is
// refused by the new mode. The group keeps what its bits allow, so its files are written in
// place, as files that were private are.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "base/netaddr.h"
#include "file_probes.h"
#include "net/nodeconf.h"
#include "run_binary.h"

// RunOptions are named by designated initializers; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tunrig::test {
namespace {

const std::vector<std::string> kGenerateN1 = {"generate", "--hostname", "n1", "--ip", "10.8.0.7"};
constexpr uid_t kOwner = 4242;  // a user of the operator's who owns the old files

// Opens both files, says "ready", waits for a line, then prints what the descriptors give and
// whether the private key file can be opened again.
const std::string kReader =
    "exec 3<wireguard_configs/n1_wg0.conf 4<wireguard_configs/n1_private.key && echo ready && "
    "read go && cat <&3 && echo == && cat <&4 && echo && echo == && "
    "if cat wireguard_configs/n1_private.key >/dev/null 2>&1; then echo readable; "
    "else echo refused; fi";

struct NodeText {
  std::string conf, priv;
};

NodeText readNode(const TempDir& dir) {
  return {readFile(dir / "wireguard_configs/n1_wg0.conf"),
          readFile(dir / "wireguard_configs/n1_private.key")};
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

void setFile(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST(EarlierDescriptor, ReadsTheOldTextOfAFileThatOthersCouldRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "the reader is another user; needs root";
  struct Case {
    const char* name;
    mode_t conf, priv;  // before
    uid_t owner;
    gid_t group;
    mode_t confAfter, privAfter;
    bool replaced;  // else written in place, and the reader's descriptors see the new text
  };
  const Case cases[] = {
      {"readable by all", 0644, 0644, 0, 0, 0640, 0640, true},
      {"another user's, readable by others", 0664, 0604, kOwner, kOwner, 0660, 0600, true},
      {"readable by the reader's group only", 0640, 0640, 0, kNobody, 0640, 0640, false},
  };
  const std::string conf = "wireguard_configs/n1_wg0.conf";
  const std::string priv = "wireguard_configs/n1_private.key";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(runTunrig(kGenerateN1, {.workDir = dir.path()}).status, 0);
    setFile(dir / conf, c.conf, c.owner, c.group);
    setFile(dir / priv, c.priv, c.owner, c.group);
    const NodeText old = readNode(dir);
    const ino_t confInode = statOf(dir / conf).st_ino;
    const ino_t privInode = statOf(dir / priv).st_ino;

    LiveRun reader({"-c", kReader}, {.workDir = dir.path(), .uid = kNobody, .binary = "/bin/sh"});
    ASSERT_TRUE(reader.waitFor("ready\n"));
    RunResult r = runTunrig({"generate", "--hostname", "n1", "--ip", "10.8.0.7", "--force"},
                            {.workDir = dir.path()});
    reader.send("go\n");
    RunResult read = reader.finish();

    std::string warnings;
    if (c.replaced) {
      warnings = warnLine(conf + ": others could read it; mode now " + octal(c.confAfter)) +
                 warnLine(priv + ": others could read it; mode now " + octal(c.privAfter));
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, warnings + infoLine("config written: " + conf) +
                         infoLine("set permissions: chmod 600 <file>"));
    const NodeText now = readNode(dir);
    EXPECT_NE(now.priv, old.priv);
    EXPECT_EQ(now.conf, buildNodeConfig("n1", *parseAddress("10.8.0.7"), Routing::WgOnly, now.priv,
                                        readFile(dir / "wireguard_configs/n1_public.key"))
                            .view());
    const NodeText seen = c.replaced ? old : now;
    EXPECT_EQ(read.out, "ready\n" + seen.conf + "==\n" + seen.priv + "\n==\n" +
                            (c.replaced ? "refused\n" : "readable\n"));
    EXPECT_EQ(read.status, 0);
    for (const auto& [path, mode, inode] :
         {std::tuple{conf, c.confAfter, confInode}, std::tuple{priv, c.privAfter, privInode}}) {
      struct stat st = statOf(dir / path);
      EXPECT_EQ(st.st_mode & 07777, mode) << path;
      EXPECT_EQ(st.st_uid, c.owner) << path;
      EXPECT_EQ(st.st_gid, c.group) << path;
      EXPECT_EQ(st.st_ino != inode, c.replaced) << path;
    }
    // Nothing is left beside them.
    EXPECT_EQ(namesIn(dir / "wireguard_configs"),
              (std::vector<std::string>{"n1_private.key", "n1_public.key", "n1_wg0.conf"}));
  }
}

}  // namespace
}  // namespace tunrig::test
