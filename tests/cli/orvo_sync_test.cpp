// orvo-sync through the real binary, on networks made with the real generate: the hub file's
// bytes, its inode, mode, owner and link, the messages and statuses, and what is left behind
// when a write fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/keys.h"
#include "build_config.h"
#include "file_probes.h"
#include "hub_network.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

// The nodes are made out of order, and their addresses would sort as text to .10, .2, .9. The
// expected order is .2, .9, .10, so neither the order of creation nor a plain text sort would
// pass.
TEST(OrvoSync, WritesTheBlockThenLeavesTheFileAlone) {
  Network net;
  net.generate("n3", "10.8.0.10");
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.9");

  RunResult first = net.sync({});
  EXPECT_EQ(first.out, infoLine("added n1 10.8.0.2") + infoLine("added n2 10.8.0.9") +
                           infoLine("added n3 10.8.0.10") + infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(first.status, 0);
  // The interface and the block are separated by an empty line, and so are the sections. There is
  // none after BEGIN or before END.
  const std::string written = net.interface() + "\n" + kBegin + net.section("n1", "10.8.0.2") +
                              "\n" + net.section("n2", "10.8.0.9") + "\n" +
                              net.section("n3", "10.8.0.10") + kEnd;
  EXPECT_EQ(net.hub(), written);
  // The mask keeps the permission bits with the set-id and sticky bits, and drops the file type.
  EXPECT_EQ(statOf(net.path(kHub)).st_mode & 07777, 0600u);

  // Nothing to do: the file keeps its inode and its time.
  struct stat before = statOf(net.path(kHub));
  RunResult again = net.sync({});
  EXPECT_EQ(again.out, infoLine(kHub + ": up to date"));
  EXPECT_EQ(again.status, 0);
  struct stat after = statOf(net.path(kHub));
  // Inode and time are both needed: replacing the file by a rename would change the inode, while
  // writing the same bytes in place would keep the inode but change the time.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // The exact list of names also shows that no temporary file stayed beside the hub file.
  EXPECT_EQ(namesIn(net.path("hub")), std::vector<std::string>{"wg0.conf"});
}

TEST(OrvoSync, CheckListsTheChangesAndWritesNothing) {
  Network net;
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.3");
  // The first sync brings the hub file up to date, so the check that follows has nothing to
  // report.
  ASSERT_EQ(net.sync({}).status, 0);

  RunResult clean = net.sync({"--check"});
  EXPECT_EQ(clean.out, infoLine(kHub + ": up to date"));
  EXPECT_EQ(clean.status, 0);

  net.generate("n4", "10.8.0.5");
  const std::string before = net.hub();
  RunResult pending = net.sync({"--check", "wireguard_configs"});
  EXPECT_EQ(pending.out, infoLine("would add n4 10.8.0.5") + infoLine(kHub + ": out of date"));
  // Pending changes give status 1 although nothing failed, so a script can tell "out of date" from
  // "up to date" by the status alone.
  EXPECT_EQ(pending.status, 1);
  EXPECT_EQ(net.hub(), before);

  // A refusal is a status of 1 too, with the reason.
  net.generateDuplicate("n5", "10.8.0.3");
  // n4 is still waiting to be added, yet only the errors are expected: a refusal takes the place
  // of the list of changes.
  RunResult refused = net.sync({"--check"});
  EXPECT_EQ(refused.out,
            errorLine("wireguard_configs/n5_wg0.conf:12: address 10.8.0.3 already used by "
                      "wireguard_configs/n2_wg0.conf:12; move this node with tunrig generate "
                      "--hostname n5 --ip next --force") +
                errorLine(kHub + ": would not be written: 1 errors"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(net.hub(), before);
}

TEST(OrvoSync, RemovesADeletedNodeAndMendsTheBlock) {
  Network net;
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.3");
  ASSERT_EQ(net.sync({}).status, 0);
  // Read while the node still exists, since the message about its removal shows the start of this
  // key.
  const std::string goneKey = net.publicKey("n2");
  net.remove("n2");

  RunResult r = net.sync({});
  // A removed peer is named with the first 8 characters of its key and an ellipsis.
  EXPECT_EQ(r.out, infoLine("removed n2 10.8.0.3 " + goneKey.substr(0, 8) + "…") +
                       infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(r.status, 0);
  // The empty line that separated the two sections must go with n2's section, or END would no
  // longer follow n1's section directly.
  EXPECT_EQ(net.hub(), net.interface() + "\n" + kBegin + net.section("n1", "10.8.0.2") + kEnd);

  // A hand edit inside the block (another address, a broken line) is replaced, not refused.
  std::string edited = net.hub();
  replaceAll(edited, "AllowedIPs = 10.8.0.2/32", "AllowedIPs = 10.8.0.77/32\nBogus = 1");
  net.writeHub(edited);
  RunResult mended = net.sync({});
  EXPECT_EQ(mended.out,
            infoLine("changed n1: AllowedIPs 10.8.0.2/32") + infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(mended.status, 0);
  EXPECT_EQ(net.hub(), net.interface() + "\n" + kBegin + net.section("n1", "10.8.0.2") + kEnd);
}

// A node file removed without orvo-sync: the node's peer is still in the block, so the node
// can still connect. audit calls that an error (and the cron line speaks); a peer kept by hand
// outside the block stays a warning. --check names the removed node as the block does.
TEST(OrvoSync, ANodeRemovedWithoutASyncIsAnErrorForAudit) {
  Network net;
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.3");
  ASSERT_EQ(net.sync({}).status, 0);
  // Lines 1-4 the interface, 6 BEGIN, 12 n2's "# node:" line, 13 its [Peer], 16 END; the hand
  // peer's [Peer] at 19, and at 14 once n2's section is gone.
  net.writeHub(net.hub() + "\n# kept by hand\n[Peer]\nPublicKey = " + generateKeys()->pub +
               "\nAllowedIPs = 192.168.7.0/24\n");
  // The key is needed for the --check message after the node is removed, so it is read first.
  const std::string goneKey = net.publicKey("n2");
  net.remove("n2");
  // Runs audit in the network's directory so that the relative hub path resolves there. Each call
  // also checks that standard error is empty.
  auto audit = [&net] {
    RunOptions options;
    options.workDir = net.dir().path();
    RunResult r = runTunrig({"audit", "--hub", kHub}, options);
    EXPECT_EQ(r.err, "");
    return r;
  };
  // The line is a parameter because the hand peer moves: dropping n2's section takes out its four
  // lines and the empty line before it, so 19 becomes 14.
  auto handPeer = [](int line) {
    return warnLine(kHub + ":" + std::to_string(line) +
                    ": [Peer] 192.168.7.0/24 matches no node file (stale, or kept by hand)");
  };

  // Both findings must appear in one run: the leftover in the block as an error, the hand peer as
  // a warning. The error sets the status to 1.
  RunResult stale = audit();
  EXPECT_EQ(stale.out, errorLine(kHub +
                                 ":13: [Peer] 10.8.0.3/32 of n2 in orvo-sync's block matches no "
                                 "node file: the removed node can still connect; run tunrig "
                                 "orvo-sync --hub " +
                                 kHub) +
                           handPeer(19) +
                           infoLine("audit: 2 files, 1 nodes, 1 errors, 1 warnings"));
  EXPECT_EQ(stale.status, 1);

  // --check changes nothing, so n2 is still in the block for the real sync that follows.
  RunResult check = net.sync({"--check"});
  EXPECT_EQ(check.out, infoLine("would remove n2 10.8.0.3 " + goneKey.substr(0, 8) + "…") +
                           infoLine(kHub + ": out of date"));
  EXPECT_EQ(check.status, 1);

  ASSERT_EQ(net.sync({}).status, 0);
  RunResult synced = audit();
  // With only a warning left the status is back to 0, so a peer kept by hand does not make audit
  // fail.
  EXPECT_EQ(synced.out, handPeer(14) + infoLine("audit: 2 files, 1 nodes, 0 errors, 1 warnings"));
  EXPECT_EQ(synced.status, 0);
}

TEST(OrvoSync, KeepsEverythingOutsideTheBlock) {
  Network net;
  net.generate("n1", "10.8.0.2");
  // The generated key differs from run to run, so the text is kept in a variable and compared with
  // itself after the sync.
  const std::string handPeer = "\n# kept by hand\n[Peer]\nPublicKey = " + generateKeys()->pub +
                               "\nAllowedIPs = 192.168.7.0/24\n";
  // An empty block, BEGIN followed at once by END, marks where the sections go. The text on both
  // sides of it must come back byte for byte.
  net.writeHub(net.interface() + "\n" + kBegin + kEnd + handPeer);
  RunResult r = net.sync({});
  EXPECT_EQ(r.out, infoLine("added n1 10.8.0.2") + infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(net.hub(),
            net.interface() + "\n" + kBegin + net.section("n1", "10.8.0.2") + kEnd + handPeer);
}

// A hub file that must be refused, with the errors expected in order. The closing summary is not
// listed, as the loop builds it from the number of findings.
struct Refusal {
  const char* name;
  std::string hubText;  // lines 1-4 are the hub's [Interface]
  std::vector<std::string> findings;
};

TEST(OrvoSync, RefusesWhatTheBlockCannotMend) {
  Network net;
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.3");
  // The place where n1's address stands in its node file, as the errors cite it.
  const std::string n1 = "wireguard_configs/n1_wg0.conf:12";
  const std::string hub = kHub + ":";
  const std::vector<Refusal> cases = {
      {"SaveConfig = true",
       net.interface() + "SaveConfig = true\n",
       {hub + "5: SaveConfig = true: wg-quick would write over this file, and the block, on the "
              "next down; set it to false"}},
      {"a node's key in a peer outside the block",
       net.interface() + "\n[Peer]\nPublicKey = " + net.publicKey("n1") +
           "\nAllowedIPs = 10.8.0.2/32\n\n" + kBegin + kEnd,
       {hub + "6: [Peer] outside the block has the public key of " + n1 +
        "; the block would hold it twice"}},
      {"a peer outside the block routing the nodes' addresses",
       net.interface() + kBegin + kEnd + "[Peer]\nPublicKey = " + std::string(43, 'A') +
           "=\nAllowedIPs = 10.9.0.0/16, 10.8.0.0/24\n",
       {hub + "9: AllowedIPs 10.8.0.0/24 outside the block overlaps the address 10.8.0.2 of " + n1 +
        " and 1 more node address"}},
      {"END before BEGIN",
       net.interface() + kEnd + kBegin,
       {hub + "5: END marker before the BEGIN marker at line 6"}},
  };
  for (const Refusal& c : cases) {
    // The file is written anew for each case, so an earlier case can't affect a later one.
    net.writeHub(c.hubText);
    RunResult r = net.sync({});
    std::string expected;
    for (const std::string& f : c.findings) expected += errorLine(f);
    // The summary says "errors" even for a count of one, so the expected text does not vary the
    // word.
    expected += errorLine(kHub + ": not written: " + std::to_string(c.findings.size()) + " errors");
    EXPECT_EQ(r.out, expected) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    // A refusal must leave the hub text exactly as this case wrote it.
    EXPECT_EQ(net.hub(), c.hubText) << c.name;
  }
}

TEST(OrvoSync, RefusesADuplicateAddressAndLeavesTheFileByteForByte) {
  Network net;
  net.generate("n1", "10.8.0.2");
  ASSERT_EQ(net.sync({}).status, 0);
  net.generateDuplicate("n2", "10.8.0.2");
  const std::string before = net.hub();
  // Equal bytes alone would not rule out a replacement with the same content. The inode shows that
  // the file is still the same one.
  ino_t inode = statOf(net.path(kHub)).st_ino;
  RunResult r = net.sync({});
  EXPECT_EQ(r.out, errorLine("wireguard_configs/n2_wg0.conf:12: address 10.8.0.2 already used by "
                             "wireguard_configs/n1_wg0.conf:12; move this node with tunrig "
                             "generate --hostname n2 --ip next --force") +
                       errorLine(kHub + ": not written: 1 errors"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(net.hub(), before);
  EXPECT_EQ(statOf(net.path(kHub)).st_ino, inode);
}

TEST(OrvoSync, HubFileThatCannotBeUsed) {
  Network net;
  net.generate("n1", "10.8.0.2");
  fs::remove(net.path(kHub));
  // "--check=false" asks for a real write, so the loop covers both modes with the same expected
  // message and status.
  for (const char* check : {"--check=false", "--check"}) {
    RunResult missing = net.sync({check});
    EXPECT_EQ(missing.out, errorLine("open " + kHub +
                                     ": No such file or directory; name the hub's own "
                                     "configuration file with --hub FILE (the hub keeps it in "
                                     "/etc/wireguard/wg0.conf)"))
        << check;
    EXPECT_EQ(missing.status, 1);
    // Even the writing mode must not create a missing hub file, since a mistyped path would then
    // yield a file without an interface.
    EXPECT_FALSE(fs::exists(net.path(kHub)));
  }
  RunResult empty = net.sync({"--hub="});
  EXPECT_EQ(empty.out, errorLine("--hub must name the hub's configuration file"));
  // A mistake on the command line gives 2, while a file that can't be opened gives 1.
  EXPECT_EQ(empty.status, 2);
  RunResult bad = net.sync({"--bogus"});
  EXPECT_EQ(bad.out, errorLine("flag provided but not defined: -bogus"));
  EXPECT_EQ(bad.status, 2);
}

TEST(OrvoSync, KeepsModeOwnerAndLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another group";
  Network net;
  net.generate("n1", "10.8.0.2");
  // The hub file lives elsewhere; hub/wg0.conf is a link to it.
  fs::create_directory(net.path("etc"));
  // The file moves before the link is made, because symlink fails when the name already exists.
  // The link's target is relative to hub/, so "../etc" is the directory created above.
  fs::rename(net.path(kHub), net.path("etc/wg0.conf"));
  ASSERT_EQ(::symlink("../etc/wg0.conf", net.path(kHub).c_str()), 0);
  // Another owner would be someone who can change root's commands: only the group is another's.
  ASSERT_EQ(::chown(net.path("etc/wg0.conf").c_str(), 0, kNobody), 0);
  // 0640 differs from the 0600 seen in the first test, so a mode that was reset instead of kept
  // would show.
  ASSERT_EQ(::chmod(net.path("etc/wg0.conf").c_str(), 0640), 0);

  RunResult r = net.sync({});
  EXPECT_EQ(r.out, infoLine("added n1 10.8.0.2") + infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(r.status, 0);
  // This can be true only when the link itself is examined. A write that renamed a new file over
  // hub/wg0.conf would leave a regular file here.
  EXPECT_TRUE(S_ISLNK(statOf(net.path(kHub)).st_mode));
  EXPECT_EQ(fs::read_symlink(net.path(kHub)), "../etc/wg0.conf");
  // The owner, group and mode to be kept are those of the real file, so it is examined under its
  // own path.
  struct stat st = statOf(net.path("etc/wg0.conf"));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(net.hub(), net.interface() + "\n" + kBegin + net.section("n1", "10.8.0.2") + kEnd);
  // Both directories are checked, because a temporary file could have been left beside the real
  // file or beside the link.
  EXPECT_EQ(namesIn(net.path("etc")), std::vector<std::string>{"wg0.conf"});
  EXPECT_EQ(namesIn(net.path("hub")), std::vector<std::string>{"wg0.conf"});
}

TEST(OrvoSync, AnOwnerThatCannotBeKeptLeavesTheFileUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the binary as another user";
  Network net;
  net.generate("n1", "10.8.0.2");
  // nobody may write the directory and read the file, which root owns.
  ASSERT_EQ(::chown(net.path("hub").c_str(), kNobody, kNobody), 0);
  // The group and mode 0640 let nobody read the file. The owner stays root, and an unprivileged
  // process can't give a file to root, so the chown in the run has to fail.
  ASSERT_EQ(::chown(net.path(kHub).c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(net.path(kHub).c_str(), 0640), 0);
  // The run as nobody needs search permission on the top directory to reach anything below it.
  ASSERT_EQ(::chmod(net.dir().path().c_str(), 0755), 0);
  // The node files are handed over too, so that the run gets past reading them and fails only at
  // the hub file.
  for (const std::string& name : namesIn(net.path("wireguard_configs"))) {
    ASSERT_EQ(::chown(net.path("wireguard_configs/" + name).c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chown(net.path("wireguard_configs").c_str(), kNobody, kNobody), 0);
  const std::string before = net.hub();

  RunOptions asNobody;
  asNobody.uid = kNobody;
  RunResult r = net.sync({}, asNobody);
  EXPECT_EQ(r.out, errorLine("chown " + kHub + ": Operation not permitted"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(net.hub(), before);
  // The owner must still be root: a write that went on without the chown would have left nobody's
  // file in its place.
  EXPECT_EQ(statOf(net.path(kHub)).st_uid, 0u);
  EXPECT_EQ(namesIn(net.path("hub")), std::vector<std::string>{"wg0.conf"});
}

// The hub file on a tmpfs of 8 KiB, filled up, in a mount namespace of the test's own: the
// write fails, the old file stays as it was and no temporary file is left.
TEST(OrvoSync, AFullDiskLeavesNoTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs in a namespace of its own";
  Network net;
  net.generate("n1", "10.8.0.2");
  fs::create_directory(net.path("small"));
  // The copy lies outside the tmpfs and serves twice: as the source of the file placed there and
  // as the reference that cmp compares with afterwards.
  fs::copy_file(net.path(kHub), net.path("original.conf"));
  // Inside the namespace: the hub file and a page of filler on the tmpfs, the run, then what the
  // tmpfs holds, recorded outside it.
  const std::string script =
      "PATH=/usr/sbin:/usr/bin:/sbin:/bin; "
      "mount -t tmpfs -o size=8k,mode=0755 tmpfs small || exit 99; "
      "cp -p original.conf small/wg0.conf && head -c 4096 /dev/zero > small/fill || exit 98; "
      "\"$@\"; status=$?; "
      "ls -A small > listing; cmp -s original.conf small/wg0.conf && echo same >> listing; "
      "exit $status";
  // The tmpfs holds two pages of 4096 bytes: the hub file takes one and the filler the other, so
  // the run has no room for a new file. The script sets PATH itself because runTunrig starts its
  // child with an empty environment. Setup failures exit with 99 or 98, apart from the expected 1,
  // and the status is saved before ls can overwrite it.
  RunOptions options;
  // The launcher's words come before the binary and its arguments. After "-c" and the script, the
  // last "sh" becomes $0, so "$@" is exactly the tunrig command. Private propagation keeps the
  // mount out of the test's own namespace.
  options.launcher = {"/usr/bin/unshare", "-m", "--propagation", "private",
                      "/bin/sh",          "-c", script,          "sh"};
  options.workDir = net.dir().path();
  RunResult r = runTunrig({"orvo-sync", "--hub", "small/wg0.conf"}, options);
  EXPECT_EQ(r.out, errorLine("write small/wg0.conf: No space left on device"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // ls -A would list a leftover temporary file too. "same" is added only when cmp finds the hub
  // file equal to the original.
  EXPECT_EQ(readFile(net.path("listing")), "fill\nwg0.conf\nsame\n");
}

}  // namespace
}  // namespace tunrig::test
