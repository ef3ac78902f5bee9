// rotate through the real binary: a node made by the real generate gets a new key pair, and its
// file keeps every other byte; audit finds the set sound; refusals write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/keys.h"
#include "file_probes.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

// The tool works inside the temporary directory, so the messages compared below name files
// relative to it. Standard error has to stay empty on every call, refusals included.
RunResult run(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.workDir = dir.path();
  RunResult r = runTunrig(args, options);
  EXPECT_EQ(r.err, "");
  return r;
}

std::string at(const TempDir& dir, const std::string& name) {
  return readFile(dir / ("wireguard_configs/" + name));
}

TEST(Rotate, ANewKeyPairAndEveryOtherByteKept) {
  TempDir dir;
  // full_tunnel gives AllowedIPs a value other than the default, so the check near the end shows
  // that rotate kept the node's routing.
  ASSERT_EQ(run(dir, {"generate", "--hostname", "n1", "--ip", "10.8.0.2", "--routing",
                      "full_tunnel", "--yes"})
                .status,
            0);
  const std::string before = at(dir, "n1_wg0.conf");
  const std::string oldPriv = at(dir, "n1_private.key");
  const std::string oldPub = at(dir, "n1_public.key");
  RunResult r = run(dir, {"rotate", "n1"});
  // Read after the rotation, because the expected message carries the first eight characters of
  // the new public key, followed by an ellipsis in UTF-8.
  const std::string pub = at(dir, "n1_public.key");
  const std::string priv = at(dir, "n1_private.key");
  EXPECT_EQ(r.out, infoLine("n1: new key " + pub.substr(0, 8) + "\xE2\x80\xA6") +
                       infoLine("config written: wireguard_configs/n1_wg0.conf") +
                       infoLine("install it on n1, then run tunrig orvo-sync --apply to put the "
                                "new key on the hub"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(pub, oldPub);
  // Both files could be new and still not belong together, so the public key is derived again from
  // the private one.
  EXPECT_EQ(encodeKey(derivePublicKey(*decodeKey(priv))), pub);
  // The expected file is the old text with only the two keys exchanged, so a change to any other
  // byte, a comment or a blank line included, fails the comparison.
  std::string expected = before;
  replaceAll(expected, oldPub, pub);
  replaceAll(expected, oldPriv, priv);
  EXPECT_EQ(at(dir, "n1_wg0.conf"), expected);
  EXPECT_NE(expected.find("AllowedIPs = 0.0.0.0/0, ::/0"), std::string::npos);
  RunResult audit = run(dir, {"audit"});
  EXPECT_EQ(audit.status, 0) << audit.out;
  // Options after the node.
  EXPECT_EQ(run(dir, {"rotate", "n1", "--interface", "wg0"}).status, 0);
  EXPECT_NE(at(dir, "n1_public.key"), pub);
}

TEST(Rotate, RefusalsWriteNothing) {
  TempDir dir;
  ASSERT_EQ(run(dir, {"generate", "--hostname", "n1", "--ip", "10.8.0.2", "--yes"}).status, 0);
  ASSERT_EQ(
      run(dir, {"generate", "--hostname", "n2", "--ip", "10.8.0.3", "--interface", "wg1", "--yes"})
          .status,
      0);
  // The second file for n2 makes a plain rotate n2 ambiguous between wg1 and wg2, while n1 has
  // only its default interface, so naming wg1 for it finds no file.
  ASSERT_EQ(
      run(dir, {"generate", "--hostname", "n2", "--ip", "10.8.0.4", "--interface", "wg2", "--yes"})
          .status,
      0);
  // One string per file, name and content together, so an added, missing or changed file shows up.
  // The sort is needed because directory iteration has no fixed order.
  auto snapshot = [&dir] {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(dir / "wireguard_configs")) {
      all.push_back(e.path().filename().string() + "=" + readFile(e.path()));
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> before = snapshot();
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int status;
  };
  // Status 1 goes with a configuration file that is not there, 2 with a command line that has to
  // be put differently.
  const Case cases[] = {
      {{"rotate", "n3"}, "no configuration file of n3 in wireguard_configs", 1},
      {{"rotate", "n1", "--interface", "wg1"},
       "open wireguard_configs/n1_wg1.conf: No such file or directory",
       1},
      {{"rotate"}, "name the node to rotate: tunrig rotate NODE", 2},
      {{"rotate", "n1", "n2"}, "unexpected word after the target: n2", 2},
      {{"rotate", "n2"},
       "n2 has files for several interfaces (wg1, wg2): name one with --interface",
       2},
  };
  for (const Case& c : cases) {
    RunResult r = run(dir, c.args);
    EXPECT_EQ(r.out, errorLine(c.error)) << c.args.back();
    EXPECT_EQ(r.status, c.status) << c.args.back();
  }
  // Only the status is held here, not the wording of the message.
  RunResult bad = run(dir, {"rotate", "bad/name"});
  EXPECT_EQ(bad.status, 2) << bad.out;
  // Compared once after all the refusals, so a write by any of them is caught here, though not
  // which one made it.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tunrig::test
