// A node's state lines through the real binary: an off node left out of orvo-sync's block and
// kept out of audit's errors, its address kept from --ip next, the expiry warning, and a line that
// cannot be read refusing the write.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "base/keys.h"
#include "hub_network.h"
#include "net/nodestate.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

// The header both opens and closes with this line.
constexpr std::string_view kRule = "# ================================================\n";

// The node file with `line` put after its header's closing rule.
void addStateLine(const Network& net, const std::string& host, const std::string& line) {
  std::string text = readFile(net.nodeFile(host));
  // The search starts past the opening rule at the top of the file, so it finds the closing one;
  // adding the length gives the place just after it. The header must have both rules.
  const size_t closing = text.find(kRule, kRule.size()) + kRule.size();
  text.insert(closing, line + "\n");
  writeFile(net.nodeFile(host), text);
}

// The form in which sync prints a public key: its first 8 characters and an ellipsis, spelled out
// as UTF-8 bytes.
std::string shortKeyOf(const Network& net, const std::string& host) {
  return net.publicKey(host).substr(0, 8) + "\xE2\x80\xA6";
}

RunResult audit(const Network& net) {
  return runInDir(net.dir().path(), {"audit", "--hub", kHub});
}

TEST(NodeState, AnOffNodeLeavesTheHubAndKeepsItsAddress) {
  Network net;
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.3");
  net.generate("n3", "10.8.0.4");
  // Puts all three nodes on the hub while they are still on, so that the state lines added next
  // disagree with the hub's file.
  ASSERT_EQ(net.sync({}).status, 0);
  addStateLine(net, "n2", "# tunrig: disabled 2027-01-04T10:00:00Z");
  addStateLine(net, "n3", "# tunrig: expires 2001-02-03T04:05:06Z");
  const std::string n2 = "wireguard_configs/n2_wg0.conf:10: ";
  const std::string n3 = "wireguard_configs/n3_wg0.conf:10: ";

  // Still on the hub: audit says so, as an error.
  RunResult before = audit(net);
  // The 4 files are the hub's and three node files. Each off node gives an info line for its state
  // and an error for its peer; the info lines are not in the totals, and the errors make the
  // status 1.
  EXPECT_EQ(before.out,
            infoLine(n2 + "n2 is disabled since 2027-01-04T10:00:00Z: orvo-sync leaves it out "
                          "of the hub") +
                errorLine("wireguard_configs/n2_wg0.conf:13: n2 is disabled but its peer is in "
                          "the hub's file: run tunrig orvo-sync --apply") +
                infoLine(n3 + "n3 is expired 2001-02-03T04:05:06Z: orvo-sync leaves it out of "
                              "the hub") +
                errorLine("wireguard_configs/n3_wg0.conf:13: n3 is expired "
                          "2001-02-03T04:05:06Z but its peer is in the hub's file: run tunrig "
                          "orvo-sync --apply") +
                infoLine("audit: 4 files, 3 nodes, 2 errors, 0 warnings"));
  EXPECT_EQ(before.status, 1);

  RunResult synced = net.sync({});
  EXPECT_EQ(synced.out, infoLine("removed n2 10.8.0.3 " + shortKeyOf(net, "n2") + " (disabled)") +
                            infoLine("removed n3 10.8.0.4 " + shortKeyOf(net, "n3") +
                                     " (expired 2001-02-03T04:05:06Z)") +
                            infoLine(kHub + ": written") + kApply);
  EXPECT_EQ(synced.status, 0);
  // The hub's own section is kept byte for byte, and the block now holds n1 alone.
  EXPECT_EQ(net.hub(), net.interface() + "\n" + kBegin + net.section("n1", "10.8.0.2") + kEnd);

  // Off the hub: no error, the info lines stay.
  RunResult after = audit(net);
  EXPECT_EQ(after.out, infoLine(n2 + "n2 is disabled since 2027-01-04T10:00:00Z: orvo-sync "
                                     "leaves it out of the hub") +
                           infoLine(n3 + "n3 is expired 2001-02-03T04:05:06Z: orvo-sync leaves "
                                         "it out of the hub") +
                           infoLine("audit: 4 files, 3 nodes, 0 errors, 0 warnings"));
  EXPECT_EQ(after.status, 0);

  // The address stays theirs.
  RunResult next = runInDir(net.dir().path(), {"generate", "--hostname", "n4", "--ip", "next"});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find("address 10.8.0.5 (next free)"), std::string::npos) << next.out;
  // Asking for the address of n2 outright is refused too, and names the file that holds it.
  RunResult taken =
      runInDir(net.dir().path(), {"generate", "--hostname", "n5", "--ip", "10.8.0.3"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.out.find("10.8.0.3 already used by wireguard_configs/n2_wg0.conf"),
            std::string::npos)
      << taken.out;
  EXPECT_FALSE(std::filesystem::exists(net.path("wireguard_configs/n5_wg0.conf")));
}

TEST(NodeState, ANodeNearItsExpiryGetsAWarningNamingTheDate) {
  Network net;
  net.generate("n1", "10.8.0.2");
  ASSERT_EQ(net.sync({}).status, 0);
  // With today as day d since the epoch, this is the start of day d + 3. Should the day change
  // before the audit runs, the expiry is still ahead and within the 7 days.
  const UtcSeconds soon = (std::time(nullptr) / 86400 + 3) * 86400;  // a midnight 2-3 days on
  addStateLine(net, "n1", "# tunrig: expires " + formatUtc(soon));
  RunResult r = audit(net);
  EXPECT_EQ(r.out, warnLine("wireguard_configs/n1_wg0.conf:10: n1 expires " + formatUtcShort(soon) +
                            ", within 7 days: orvo-sync takes it off the hub from then") +
                       infoLine("audit: 2 files, 1 nodes, 0 errors, 1 warnings"));
  // A warning alone leaves the status at 0.
  EXPECT_EQ(r.status, 0);
  // Until the expiry comes the node counts as on, so sync finds nothing to change.
  EXPECT_EQ(net.sync({}).out, infoLine(kHub + ": up to date"));
}

TEST(NodeState, ALineThatCannotBeReadRefusesTheWrite) {
  Network net;
  net.generate("n1", "10.8.0.2");
  net.generate("n2", "10.8.0.3");
  ASSERT_EQ(net.sync({}).status, 0);
  // Both nodes are on the hub here.
  const std::string hubBefore = net.hub();
  // Read as on, it would stay on the hub; it is never read as on.
  addStateLine(net, "n2", "# tunrig: disabled 2027-02-30T10:00:00Z");
  const std::string fault =
      "wireguard_configs/n2_wg0.conf:10: state line tunrig cannot read: # tunrig: disabled "
      "2027-02-30T10:00:00Z; it writes \"# tunrig: disabled 2027-01-04T10:00:00Z\" or \"# "
      "tunrig: expires 2027-02-01T00:00:00Z\", a time that exists, in UTC";
  RunResult a = audit(net);
  // The unreadable line is the one error, and n2 still counts among the 2 nodes.
  EXPECT_EQ(a.out, errorLine(fault) + infoLine("audit: 3 files, 2 nodes, 1 errors, 0 warnings"));
  EXPECT_EQ(a.status, 1);
  RunResult s = net.sync({});
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.out.find(errorLine(fault)), std::string::npos) << s.out;
  // The refusal covers the whole file: n2 is neither taken off nor is the block written anew for
  // n1.
  EXPECT_EQ(net.hub(), hubBefore);
}

}  // namespace
}  // namespace tunrig::test
