// orvo-sync: writes the [Peer] sections of every node file into the managed block of the hub's
// own configuration file, after the nodes and the hub file have passed audit's checks. The hub
// file is replaced atomically, under a lock of its directory, and only when its text changes.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sys/atomicfile.h"
#include "cmd/commands.h"
#include "sys/fsys.h"
#include "net/hubfile.h"
#include "net/hubpeer.h"
#include "base/keys.h"
#include "base/netaddr.h"
#include "net/networkaudit.h"
#include "base/quote.h"
#include "base/text.h"

namespace tunrig {

namespace {

constexpr HubSettings kHub{};

constexpr OptionSpec kOrvoSyncOptions[] = {
    {"hub", OptionKind::Text, kHub.hubFilePath, "The hub's own configuration file"},
    {"check", OptionKind::Flag, "false", "List the changes a run would make; write nothing"},
};

// What audit's checks make of the network. orvo-sync writes the hub's peers itself, so the hub's
// peers are not matched against the nodes here: the checks of the block's neighbours below take
// their place.
struct AuditedNetwork {
  std::vector<AuditFinding> findings;  // in place order, the hub file's first
  std::vector<AuditedNode> nodes;
  std::optional<ConfFacts> hub;  // nothing when the hub file could not be read
};

AuditedNetwork auditNetwork(const std::string& target, const std::string& hubPath) {
  NetworkAudit audit(AuditOptions{.hubPath = hubPath, .matchHubPeers = false, .keepNodes = true});
  audit.run(target);
  return AuditedNetwork{audit.findings(), audit.nodeList(), audit.hubFacts()};
}

// The host part of "<host>_<iface>.conf"; a name without "_" is its own host.
std::string_view hostOf(std::string_view fileName) {
  size_t underscore = fileName.find('_');
  if (underscore != std::string_view::npos) return fileName.substr(0, underscore);
  if (endsWithIgnoreCase(fileName, ".conf")) fileName.remove_suffix(5);
  return fileName;
}

std::string joinedNetworks(const std::vector<Located<IpNetwork>>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text.append(", ");
    text.append(formatNetwork(item.value));
  }
  return text;
}

// A node that the block will hold, with its place for the findings.
struct SyncedNode {
  const AuditedNode* audited;
  std::uint32_t address;
  std::string place() const {
    return audited->path + ":" + std::to_string(audited->facts.meshAddress->line);
  }
};

// The findings that refuse the write and, if there are none, the block's new content. The
// findings about the hub's peers that the new block mends (a stale peer, a line of the block
// that wg refuses, a node missing from the hub) do not refuse it.
class SyncPlan {
 public:
  SyncPlan(std::string_view hubText, std::string hubPlace, AuditedNetwork network);

  const std::vector<AuditFinding>& refusals() const { return refusals_; }
  HubRewrite rewrite(std::string_view hubText) const;

 private:
  void refuseAtHub(int line, std::string text) {
    hubRefusals_.push_back({hubPlace_, line, Severity::Error, std::move(text)});
  }
  bool insideBlock(int line) const { return block_ && block_->holds(line); }
  void collectNodes();
  void checkSaveConfig(const ConfFacts& hub);
  void checkPeersOutsideBlock(const ConfFacts& hub);
  void checkOverlap(const Located<IpNetwork>& item);
  void orderRefusals();

  std::string hubPlace_;
  AuditedNetwork network_;
  std::optional<BlockLines> block_;
  std::vector<SyncedNode> synced_;  // ordered by address
  std::vector<AuditFinding> hubRefusals_;
  std::vector<AuditFinding> refusals_;
};

SyncPlan::SyncPlan(std::string_view hubText, std::string hubPlace, AuditedNetwork network)
    : hubPlace_(std::move(hubPlace)), network_(std::move(network)) {
  auto block = findManagedBlock(hubText);
  if (block) {
    block_ = *block;
  } else {
    refuseAtHub(block.error().line, block.error().text);
  }
  for (AuditFinding& f : network_.findings) {
    if (f.severity != Severity::Error) continue;
    if (f.place == hubPlace_ && insideBlock(f.line)) continue;  // the block is written anew
    (f.place == hubPlace_ ? hubRefusals_ : refusals_).push_back(std::move(f));
  }
  collectNodes();
  // With markers that cannot be trusted, inside and outside mean nothing.
  if (network_.hub && block) {
    checkSaveConfig(*network_.hub);
    checkPeersOutsideBlock(*network_.hub);
  }
  orderRefusals();
}

void SyncPlan::collectNodes() {
  for (const AuditedNode& node : network_.nodes) {
    // A node without either has its error finding already.
    if (!node.facts.publicKey || !node.facts.meshAddress) continue;
    synced_.push_back(SyncedNode{&node, ipv4Value(node.facts.meshAddress->value)});
  }
  std::stable_sort(synced_.begin(), synced_.end(),
                   [](const SyncedNode& a, const SyncedNode& b) { return a.address < b.address; });
}

void SyncPlan::checkSaveConfig(const ConfFacts& hub) {
  if (!hub.saveConfigLine || insideBlock(*hub.saveConfigLine)) return;
  refuseAtHub(*hub.saveConfigLine,
              "SaveConfig = true: wg-quick would write over this file, and the block, on the next "
              "down; set it to false");
}

// A peer outside the block that holds a node's key, or routes a node's address, would stand
// beside the block's own peer for that node: wg would keep one of the two.
void SyncPlan::checkPeersOutsideBlock(const ConfFacts& hub) {
  std::unordered_map<std::string, const SyncedNode*> byKey;
  for (const SyncedNode& node : synced_) {
    byKey.emplace(encodeKey(node.audited->facts.publicKey->value), &node);
  }
  for (const PeerFacts& peer : hub.peers) {
    if (insideBlock(peer.line)) continue;
    if (peer.publicKey) {
      auto it = byKey.find(encodeKey(peer.publicKey->value));
      if (it != byKey.end()) {
        refuseAtHub(peer.line, "[Peer] outside the block has the public key of " +
                                   it->second->place() + "; the block would hold it twice");
        continue;
      }
    }
    for (const Located<IpNetwork>& item : peer.allowedIPs) checkOverlap(item);
  }
}

void SyncPlan::checkOverlap(const Located<IpNetwork>& item) {
  if (item.value.addr.v6) return;  // the nodes' addresses are IPv4
  std::uint32_t first = ipv4Value(networkOf(item.value).addr);
  std::uint32_t last = ipv4Value(lastAddress(item.value));
  auto from = std::lower_bound(synced_.begin(), synced_.end(), first,
                               [](const SyncedNode& n, std::uint32_t v) { return n.address < v; });
  auto to = std::upper_bound(from, synced_.end(), last,
                             [](std::uint32_t v, const SyncedNode& n) { return v < n.address; });
  if (from == to) return;
  std::string text =
      "AllowedIPs " + formatNetwork(item.value) + " outside the block overlaps the address " +
      formatAddress(from->audited->facts.meshAddress->value) + " of " + from->place();
  if (auto more = to - from - 1; more > 0) {
    text += " and " + std::to_string(more) + " more node address" + (more > 1 ? "es" : "");
  }
  refuseAtHub(item.line, std::move(text));
}

// The hub file's refusals first, by line; then the others in audit's order.
void SyncPlan::orderRefusals() {
  std::stable_sort(hubRefusals_.begin(), hubRefusals_.end(),
                   [](const AuditFinding& a, const AuditFinding& b) { return a.line < b.line; });
  hubRefusals_.insert(hubRefusals_.end(), std::make_move_iterator(refusals_.begin()),
                      std::make_move_iterator(refusals_.end()));
  refusals_ = std::move(hubRefusals_);
}

HubRewrite SyncPlan::rewrite(std::string_view hubText) const {
  std::vector<NodePeer> nodes;
  nodes.reserve(synced_.size());
  for (const SyncedNode& node : synced_) {
    const ConfFacts& facts = node.audited->facts;
    nodes.push_back(NodePeer{showValue(hostOf(node.audited->name)),
                             encodeKey(facts.publicKey->value),
                             formatAddress(facts.meshAddress->value)});
  }
  std::vector<BlockPeer> current;
  if (network_.hub) {
    for (const PeerFacts& peer : network_.hub->peers) {
      if (!insideBlock(peer.line) || !peer.publicKey) continue;
      current.push_back(
          BlockPeer{encodeKey(peer.publicKey->value), joinedNetworks(peer.allowedIPs)});
    }
  }
  return rewriteHubText(hubText, block_, nodes, current);
}

// True for the bytes a shell takes literally in a word.
bool isShellSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_-+=.,/:@%").find(c) != std::string_view::npos;
}

// `word` as bash reads it back: as it is when every byte is safe, else in $'...' with
// backslash escapes, so that the line stays one line.
std::string shellWord(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), isShellSafe)) return std::string(word);
  std::string out = "$'";
  for (unsigned char c : word) {
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      constexpr char kHex[] = "0123456789abcdef";
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('\'');
  return out;
}

// "wg syncconf wg0 <(wg-quick strip /etc/wireguard/wg0.conf)": wg-quick takes a file by its path
// and names the interface after the file; a bare word it would read as an interface name.
std::string applyCommand(std::string_view hubPath) {
  std::string_view base = hubPath.substr(hubPath.rfind('/') + 1);
  std::string_view iface = base.ends_with(".conf") ? base.substr(0, base.size() - 5) : base;
  std::string file(hubPath);
  if (hubPath.find('/') == std::string_view::npos) file = "./" + file;
  return "wg syncconf " + shellWord(iface) + " <(wg-quick strip " + shellWord(file) + ")";
}

// The hub file's text in a buffer of its own, wiped when it goes away: a large file comes as a
// mapping, and the checks that follow guard mappings of their own, one at a time.
Result<FileContent> readHubText(const std::string& path) {
  auto content = readRegularFile(AT_FDCWD, path, path);
  if (!content || !content->isMapped()) return content;
  MappingGuard guard(*content);
  FileContent copy{std::string(content->text())};
  if (guard.lost()) {
    return std::unexpected(Error{"read " + showValue(path) + ": file shrank while it was read"});
  }
  return copy;
}

// The steps after the hub file is read: the checks, the new text, the write.
int syncHub(const std::string& target, const std::string& hubPath, std::string_view hubText,
            bool checkOnly, Console& console) {
  std::string shown = showValue(hubPath);
  SyncPlan plan(hubText, shown, auditNetwork(target, hubPath));
  if (!plan.refusals().empty()) {
    FindingCounts counts = printFindings(plan.refusals(), console);
    console.fail(shown + (checkOnly ? ": would not be written: " : ": not written: ") +
                 std::to_string(counts.errors) + " errors");
    return 1;
  }
  HubRewrite rewrite = plan.rewrite(hubText);
  if (rewrite.changes.empty()) {
    console.info(shown + ": up to date");
    return 0;
  }
  // The changes are listed once they are made (or, when checking, would be).
  if (!checkOnly) {
    if (auto err = replaceFileAtomically(hubPath, rewrite.text.view(), hubPath)) {
      console.fail(err->message);
      return 1;
    }
  }
  for (const BlockChange& change : rewrite.changes) console.info(change.text);
  if (checkOnly) {
    console.info(shown + ": out of date");
    return 1;
  }
  console.info(shown + ": written");
  console.line(applyCommand(hubPath));
  return 0;
}

}  // namespace

int runOrvoSync(Args args, Io& io) {
  static constexpr OptionParser parser{"orvo-sync", kOrvoSyncOptions};
  auto parsed = parseCommandOptions(parser, args, io);
  if (!parsed) return 2;
  std::string target = targetOrDefault(*parsed);
  std::string hubPath(parsed->text("hub"));
  bool checkOnly = parsed->flag("check");
  if (hubPath.empty()) {
    io.console.fail("--hub must name the hub's configuration file");
    return 2;
  }
  // Like audit: what is neither file nor directory is a wrong target, not a finding.
  if (auto st = statPath(target); st && !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    io.console.fail("target must be file or directory");
    return 2;
  }
  // Another orvo-sync waits here until this one has written, and then reads what it wrote.
  std::optional<DirectoryLock> lock;
  if (!checkOnly) {
    auto taken =
        DirectoryLock::ofFileAt(hubPath, hubPath, LockMode::Exclusive, io.lockWait, io.console);
    if (!taken) {
      io.console.fail(taken.error().message);
      return 1;
    }
    lock = std::move(*taken);
  }
  auto hub = readHubText(hubPath);
  if (!hub) {
    io.console.fail(hub.error().message);
    return 1;
  }
  return syncHub(target, hubPath, hub->text(), checkOnly, io.console);
}

}  // namespace tunrig
