// Site routes through the real binary: generate --route and route record the networks behind a
// node on its routes line; the wg_only node files that lack them are named, and --update-nodes
// rewrites their AllowedIPs with the keys kept; rotate keeps the routes and brings a wg_only
// node's AllowedIPs up to date; every refusal writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_probes.h"
#include "hub_network.h"
#include "run_binary.h"

namespace tunrig::test {
namespace {

namespace fs = std::filesystem;

// Runs the tool inside the temporary directory, which is why expected messages give paths such as
// wireguard_configs/n1_wg0.conf. Each call also holds standard error to nothing, so warnings and
// refusals have to arrive on standard output.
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

// The one AllowedIPs line of a node file's [Peer], and its routes line, if any.
std::string routingOf(const std::string& text) {
  std::string out;
  size_t from = 0;
  // A last line without a line feed is still read: find gives npos, substr takes the rest, and
  // from is set to the text's size, which ends the loop.
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    std::string line = text.substr(from, end - from);
    // Matching at the start of the line leaves out the commented "# AllowedIPs = " line that a
    // node file also carries. Lines come out in file order, so the expected strings have the
    // routes line first.
    if (line.starts_with("AllowedIPs") || line.starts_with("# tunrig: routes")) {
      out += line + "\n";
    }
    from = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// One string per file, name and content together, so a file added, removed or changed makes two
// snapshots differ. Sorted, as directory iteration promises no order.
std::vector<std::string> snapshot(const TempDir& dir) {
  std::vector<std::string> all;
  for (const auto& e : fs::directory_iterator(dir / "wireguard_configs")) {
    all.push_back(e.path().filename().string() + "=" + readFile(e.path()));
  }
  std::sort(all.begin(), all.end());
  return all;
}

const std::string kUpdate = "; run tunrig route --update-nodes";

TEST(Route, SitesAreRecordedAndTheOtherNodesBroughtToThem) {
  TempDir dir;
  ASSERT_EQ(run(dir, {"generate", "--hostname", "n1", "--ip", "10.8.0.2", "--yes"}).status, 0);
  ASSERT_EQ(run(dir, {"generate", "--hostname", "n2", "--ip", "10.8.0.3", "--routing",
                      "full_tunnel", "--yes"})
                .status,
            0);
  // The networks are given in descending order; the warning and the routes line below both show
  // them ascending, so the order typed does not matter.
  RunResult site = run(dir, {"generate", "--hostname", "site1", "--ip", "10.8.0.9", "--route",
                             "192.168.20.0/24, 192.168.10.0/24", "--yes"});
  // Only n1 is named: n2 sends everything through the tunnel already, and site1 holds these
  // networks itself.
  EXPECT_EQ(site.out, infoLine("config written: wireguard_configs/site1_wg0.conf") +
                          infoLine("set permissions: chmod 600 <file>") +
                          warnLine("wireguard_configs/n1_wg0.conf lacks 192.168.10.0/24, "
                                   "192.168.20.0/24" +
                                   kUpdate));
  EXPECT_EQ(site.status, 0);
  // A site's own networks stand on its routes line but not in its AllowedIPs, which would send
  // them into the tunnel instead of to the local side.
  EXPECT_EQ(routingOf(at(dir, "site1_wg0.conf")),
            "# tunrig: routes 192.168.10.0/24, 192.168.20.0/24\nAllowedIPs = 10.8.0.0/24\n");
  // A node made after the site routes it from the start.
  ASSERT_EQ(run(dir, {"generate", "--hostname", "n3", "--ip", "10.8.0.4", "--yes"}).status, 0);
  EXPECT_EQ(routingOf(at(dir, "n3_wg0.conf")),
            "AllowedIPs = 10.8.0.0/24, 192.168.10.0/24, 192.168.20.0/24\n");
  // n3 becomes a second site. Its file already routes site1's networks, so it is not named, while
  // n1, not yet rewritten, now lacks all three networks and site1 lacks only the new one.
  RunResult add = run(dir, {"route", "n3", "--add", "172.16.0.0/16"});
  EXPECT_EQ(add.out,
            infoLine("n3 routes 172.16.0.0/16: wireguard_configs/n3_wg0.conf") +
                warnLine("wireguard_configs/n1_wg0.conf lacks 172.16.0.0/16, 192.168.10.0/24, "
                         "192.168.20.0/24" +
                         kUpdate) +
                warnLine("wireguard_configs/site1_wg0.conf lacks 172.16.0.0/16" + kUpdate) +
                "run tunrig orvo-sync --apply to route it through the hub\n");
  EXPECT_EQ(add.status, 0);
  // The option may stand before the node, and adding a route the node already has is reported as
  // information, not as an error.
  EXPECT_EQ(run(dir, {"route", "--add", "172.16.0.0/16", "n3"}).out,
            infoLine("n3 already routes 172.16.0.0/16"));
  // Both taken before the update, to show afterwards that n1 kept its key and that n2's file was
  // left alone.
  const std::string key = at(dir, "n1_private.key");
  const std::string full = at(dir, "n2_wg0.conf");
  RunResult update = run(dir, {"route", "--update-nodes"});
  EXPECT_EQ(update.out,
            infoLine("updated wireguard_configs/n1_wg0.conf: AllowedIPs = 10.8.0.0/24, "
                     "172.16.0.0/16, 192.168.10.0/24, 192.168.20.0/24") +
                infoLine("updated wireguard_configs/site1_wg0.conf: AllowedIPs = 10.8.0.0/24, "
                         "172.16.0.0/16") +
                "copy each updated file to its node again; it takes effect there at the next "
                "wg-quick up\n");
  EXPECT_EQ(update.status, 0);
  EXPECT_EQ(at(dir, "n1_private.key"), key);
  // A key of 32 bytes is 44 characters in base64; the cut keeps anything after them in the key
  // file out of the search.
  EXPECT_NE(at(dir, "n1_wg0.conf").find("PrivateKey = " + key.substr(0, 44)), std::string::npos);
  EXPECT_EQ(at(dir, "n2_wg0.conf"), full);  // full_tunnel needs nothing
  // A second run finds nothing left to rewrite and says so.
  EXPECT_EQ(run(dir, {"route", "--update-nodes"}).out,
            infoLine("every wg_only node file routes every site's networks"));
  // Taken out: the files that still route it are named; rotate brings the rotated one up to
  // date and keeps the site's routes.
  RunResult remove = run(dir, {"route", "site1", "--remove", "192.168.20.0/24"});
  // Now the files err the other way: n1 and n3 still route a network that has no holder. n2 is
  // again not named, and site1 never had its own network in AllowedIPs.
  EXPECT_EQ(remove.out,
            infoLine("site1 no longer routes 192.168.20.0/24: wireguard_configs/site1_wg0.conf") +
                warnLine("wireguard_configs/n1_wg0.conf routes 192.168.20.0/24, which no node "
                         "holds" +
                         kUpdate) +
                warnLine("wireguard_configs/n3_wg0.conf routes 192.168.20.0/24, which no node "
                         "holds" +
                         kUpdate) +
                "run tunrig orvo-sync --apply to take it off the hub\n");
  ASSERT_EQ(run(dir, {"rotate", "n1"}).status, 0);
  EXPECT_EQ(routingOf(at(dir, "n1_wg0.conf")),
            "AllowedIPs = 10.8.0.0/24, 172.16.0.0/16, 192.168.10.0/24\n");
  ASSERT_EQ(run(dir, {"rotate", "site1"}).status, 0);
  // The routes line survives the rotation with the one network left, and n3's network stays in
  // AllowedIPs.
  EXPECT_EQ(routingOf(at(dir, "site1_wg0.conf")),
            "# tunrig: routes 192.168.10.0/24\nAllowedIPs = 10.8.0.0/24, 172.16.0.0/16\n");
  RunResult audit = run(dir, {"audit"});
  EXPECT_EQ(audit.status, 0) << audit.out;
}

TEST(Route, RefusalsNameWhatTheRouteOverlapsAndWriteNothing) {
  TempDir dir;
  ASSERT_EQ(run(dir, {"generate", "--hostname", "site1", "--ip", "10.8.0.9", "--route",
                      "192.168.10.0/24", "--yes"})
                .status,
            0);
  ASSERT_EQ(run(dir, {"generate", "--hostname", "n1", "--ip", "10.8.0.2", "--yes"}).status, 0);
  const std::vector<std::string> before = snapshot(dir);
  const std::string theirs = "192.168.10.0/24 of site1 (wireguard_configs/site1_wg0.conf:10)";
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int status;
  };
  const Case cases[] = {
      {{"route", "n1", "--add", "192.168.10.0/25"}, "route 192.168.10.0/25 overlaps " + theirs, 1},
      {{"route", "n1", "--add", "192.168.0.0/16"}, "route 192.168.0.0/16 overlaps " + theirs, 1},
      {{"route", "n1", "--add", "192.168.10.7/32"}, "route 192.168.10.7/32 overlaps " + theirs, 1},
      {{"generate", "--hostname", "n2", "--ip", "10.8.0.3", "--route", "192.168.10.0/24", "--yes"},
       "route 192.168.10.0/24 overlaps " + theirs,
       1},
      {{"route", "n1", "--add", "10.8.0.0/16"},
       "route 10.8.0.0/16 overlaps the node network 10.8.0.0/24",
       2},
      {{"route", "n1", "--add", "0.0.0.0/0"}, "route 0.0.0.0/0: prefix below /8", 2},
      {{"route", "n1", "--add", "192.168.30.1/24"},
       "route 192.168.30.1/24: host bits set; the network is 192.168.30.0/24",
       2},
      {{"route", "n1", "--add", "192.168.30.0"},
       "route \"192.168.30.0\": not an IPv4 network (192.168.10.0/24)",
       2},
      {{"generate", "--hostname", "n2", "--ip", "10.8.0.3", "--route",
        "192.168.30.0/24,192.168.30.128/25", "--yes"},
       "route 192.168.30.128/25 overlaps 192.168.30.0/24, also given",
       2},
      {{"route", "--add", "192.168.30.0/24"}, "name the node: tunrig route NODE", 2},
      {{"route", "n1"}, "route takes one of --add CIDR, --remove CIDR or --update-nodes", 2},
      {{"route", "n1", "--add", "192.168.30.0/24", "--update-nodes"},
       "route takes one of --add CIDR, --remove CIDR or --update-nodes",
       2},
      {{"route", "n1", "--update-nodes"},
       "route --update-nodes names no node: tunrig route --update-nodes",
       2},
      {{"route", "n9", "--add", "192.168.30.0/24"},
       "no configuration file of n9 in wireguard_configs (n9_<interface>.conf)",
       1},
  };
  for (const Case& c : cases) {
    RunResult r = run(dir, c.args);
    EXPECT_EQ(r.out, errorLine(c.error)) << c.args[1] << " " << c.args[3];
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[3];
  }
  // Compared after the whole table, so a file written by any refusal, generate's for n2 included,
  // fails here.
  EXPECT_EQ(snapshot(dir), before);
  // Removing a route the node does not have is no refusal: it is reported as information, and the
  // files stay as they were.
  EXPECT_EQ(run(dir, {"route", "n1", "--remove", "192.168.30.0/24"}).out,
            infoLine("n1 has no route 192.168.30.0/24"));
  EXPECT_EQ(snapshot(dir), before);
}

// The hub: orvo-sync writes a site's routes after its /32, audit holds the hub's section to the
// routes line and warns of each wg_only file that cannot reach a site.
TEST(Route, TheHubRoutesTheSiteAndAuditGuardsTheFiles) {
  Network net;
  net.generate("n1", "10.8.0.2");
  RunOptions in;
  // The same directory as the network's, so the node file made here lies beside n1's and the hub's
  // file is found by its relative path.
  in.workDir = net.dir().path();
  ASSERT_EQ(runTunrig({"generate", "--hostname", "site1", "--ip", "10.8.0.9", "--route",
                       "192.168.10.0/24,192.168.20.0/24", "--yes"},
                      in)
                .status,
            0);
  net.pointAtTheHub("site1");
  RunResult sync = net.sync({});
  EXPECT_EQ(sync.status, 0) << sync.out;
  EXPECT_EQ(sync.out, infoLine("added n1 10.8.0.2") + infoLine("added site1 10.8.0.9") +
                          infoLine("hub/wg0.conf: written") + kApply);
  // Matched as one run of text, which pins the order: the node's own /32 first, then its routes
  // ascending.
  EXPECT_NE(net.hub().find("# node: site1\n[Peer]\nPublicKey = " + net.publicKey("site1") +
                           "\nAllowedIPs = 10.8.0.9/32, 192.168.10.0/24, 192.168.20.0/24\n"),
            std::string::npos)
      << net.hub();
  const std::string lacks = "wireguard_configs/n1_wg0.conf:18: cannot reach ";
  const std::string update = "; run tunrig route --update-nodes";
  RunResult audit = runTunrig({"audit", "--hub", kHub}, in);
  // n1 was generated before the site, so its file lacks both networks and gets a warning for each.
  // The three files counted are the two node files and the hub's.
  EXPECT_EQ(audit.out, warnLine(lacks + "192.168.10.0/24 behind site1" + update) +
                           warnLine(lacks + "192.168.20.0/24 behind site1" + update) +
                           infoLine("audit: 3 files, 2 nodes, 0 errors, 2 warnings"));
  // A route taken out: the hub's section differs from the line until the next sync; n1, once
  // updated, routes a network no node holds.
  ASSERT_EQ(runTunrig({"route", "--update-nodes"}, in).status, 0);
  ASSERT_EQ(runTunrig({"route", "site1", "--remove", "192.168.20.0/24"}, in).status, 0);
  audit = runTunrig({"audit", "--hub", kHub}, in);
  // The warnings that need every file's routes come after the files' own findings.
  EXPECT_EQ(audit.out,
            errorLine("wireguard_configs/site1_wg0.conf:13: the hub's [Peer] for this node has "
                      "AllowedIPs 10.8.0.9/32, 192.168.10.0/24, 192.168.20.0/24, not "
                      "10.8.0.9/32, 192.168.10.0/24 (hub/wg0.conf:13)") +
                warnLine("wireguard_configs/n1_wg0.conf:18: routes 192.168.20.0/24 to the hub, "
                         "which no node holds" +
                         update) +
                infoLine("audit: 3 files, 2 nodes, 1 errors, 1 warnings"));
  // The hub's outdated section is an error and makes the status 1, unlike a leftover route in a
  // node file, which is only a warning.
  EXPECT_EQ(audit.status, 1);
  sync = net.sync({});
  // Only site1's section changes: the leftover route stands in n1's own file and has no part in
  // the hub's section for n1.
  EXPECT_EQ(sync.out, infoLine("changed site1: AllowedIPs 10.8.0.9/32, 192.168.10.0/24") +
                          infoLine("hub/wg0.conf: written") + kApply);
  // A routes line written by hand over another's route is an error at that line, and
  // orvo-sync does not write past it.
  std::string n1 = readFile(net.nodeFile("n1"));
  n1.insert(n1.find("\n[Interface]"), "# tunrig: routes 192.168.0.0/16\n");
  writeFile(net.nodeFile("n1"), n1);
  audit = runTunrig({"audit", "--hub", kHub}, in);
  EXPECT_NE(audit.out.find(errorLine("wireguard_configs/site1_wg0.conf:10: route 192.168.10.0/24 "
                                     "overlaps 192.168.0.0/16 of n1 "
                                     "(wireguard_configs/n1_wg0.conf:10)")),
            std::string::npos)
      << audit.out;
  // Kept from before the refused sync, since a status of 1 alone would not show that the hub's
  // file was left untouched.
  const std::string hub = net.hub();
  EXPECT_EQ(net.sync({}).status, 1);
  EXPECT_EQ(net.hub(), hub);
}

}  // namespace
}  // namespace tunrig::test
