#include "net/networkaudit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "base/hubsettings.h"
#include "base/parallel.h"
#include "base/quote.h"
#include "base/text.h"
#include "conf/wgconf.h"
#include "net/hubfile.h"
#include "net/hubwriters.h"
#include "net/keyfiles.h"
#include "net/nodeconf.h"

namespace tunrig {

namespace {

// The node files whose own checks wait to be made together: enough to share among the threads,
// few enough that their buffers (each under the size that is mapped) stay small.
constexpr size_t kHeldNodes = 256;
// Below this many, the files are checked on the calling thread: starting threads would cost
// more than the key derivations they share (about 15 µs each).
constexpr size_t kParallelFrom = 32;
// At most this many threads beside the calling one, and never more than the processors left:
// with 3 a network of 253 nodes took 8 ms on a quiet machine, with 7 about 6 ms.
constexpr size_t kMostHelpers = 7;

// A mapped file's pages go back as its checks pass them, in stretches of at least this much: a
// system call for every few thousand peer sections.
constexpr size_t kGiveBackStep = size_t{1} << 20;

// Tells a mapped file's content which of its pages the checks are done with. For a large file
// that is most of the memory of its check: the file and the facts of all its lines are never
// held at once.
class PagesBehind final : public ReadBehind {
 public:
  explicit PagesBehind(const FileContent& content) : content_(content) {}
  ReadBehind* ifMapped() { return content_.isMapped() ? this : nullptr; }
  void doneWith(size_t from, size_t to) override {
    from = std::max(from, given_);
    if (to < from + kGiveBackStep) return;
    given_ = content_.giveBack(from, to);
  }

 private:
  const FileContent& content_;
  size_t given_ = 0;
};

// Asked once: the system reads it from a file each time.
size_t helperThreads() {
  static const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 1 ? std::min(kMostHelpers, static_cast<size_t>(online - 1)) : 0;
}

// "tunrig orvo-sync", with "--hub <path>" unless the hub file is the one orvo-sync takes by
// default (known by its identity, whatever path the audit was given).
std::string syncCommandFor(const struct stat& hub, const std::string& shownPath) {
  std::string defaultPath(HubSettings{}.hubFilePath);
  struct stat st;
  if (::stat(defaultPath.c_str(), &st) == 0 && st.st_dev == hub.st_dev && st.st_ino == hub.st_ino)
    return "tunrig orvo-sync";
  return "tunrig orvo-sync --hub " + shownPath;
}

HubBlock hubBlockOf(const ReadFile& file, const std::string& shownPath) {
  HubBlock block;
  MappingGuard guard(file.content);
  auto found = findManagedBlock(file.content.text());
  if (found && *found) {
    block.lines = **found;
    block.names = peerNamesInBlock(file.content.text(), **found);
  }
  block.syncCommand = syncCommandFor(file.status, shownPath);
  return block;
}

std::optional<UdpServices> readServices() {
  auto content = readRegularFile(AT_FDCWD, "/etc/services", "/etc/services");
  if (!content) return std::nullopt;
  return UdpServices::parse(content->text());
}

}  // namespace

NetworkAudit::NetworkAudit(AuditOptions options)
    : options_(std::move(options)),
      services_(readServices()),
      hub_(builtInHub(options_.hubSettings)),
      sites_(options_.hubSettings.network, std::string(options_.hubSettings.orvoHost)) {
  if (options_.now == 0) options_.now = std::time(nullptr);
  report_.findings = FindingsByFile(options_.spill);
}

Node nodeOfFile(std::string path, std::string_view fileName, const ConfFacts& facts,
                std::string file, const StateLinesRead& states, UtcSeconds now,
                const PskFile& pskFile, const std::optional<KeyBytes>& keyFileSecret) {
  std::optional<KeyBytes> publicKey;
  if (facts.publicKey) publicKey = facts.publicKey->value;
  std::optional<KeyBytes> psk;
  if (const Located<KeyBytes>* own = nodePresharedKey(facts)) psk = own->value;
  if (file == path) file.clear();
  std::vector<KeyBytes> otherSecrets;
  for (const KeyBytes& other : facts.presharedKeyFingerprints) {
    if (!psk || other != *psk) otherSecrets.push_back(other);
  }
  if (keyFileSecret && *keyFileSecret != facts.privateKeyFingerprint) {
    otherSecrets.push_back(*keyFileSecret);
  }
  return Node{std::string(hostOfConfigFile(fileName)),
              std::move(path),
              publicKey,
              facts.privateKeyFingerprint,
              facts.meshAddress,
              std::move(file),
              states.state,
              !states.faults.empty(),
              lifeText(states.state, now),
              psk,
              pskFile.fingerprint,
              std::move(otherSecrets)};
}

SecretKeys secretKeysOf(std::span<const Node> nodes, const ConfFacts* hub) {
  SecretKeys keys;
  if (hub != nullptr) {
    if (hub->publicKey) keys.add(hub->privateKeyFingerprint);
    for (const KeyBytes& psk : hub->presharedKeyFingerprints) keys.add(psk);
  }
  for (const Node& node : nodes) {
    if (node.publicKey) keys.add(node.keyFingerprint);
    if (node.presharedKey) keys.add(*node.presharedKey);
    if (node.pskFileKey) keys.add(*node.pskFileKey);
    for (const KeyBytes& other : node.otherSecrets) keys.add(other);
  }
  return keys;
}

std::string hubFileError(const Error& err) {
  if (err.code != ENOENT) return err.message;
  return err.message +
         "; name the hub's own configuration file with --hub FILE (the hub keeps it "
         "in " +
         std::string(HubSettings{}.hubFilePath) + ")";
}

void NetworkAudit::hubUnreadable(std::string_view path, const Error& err) {
  ++report_.files;
  hubFindings_.emplace(showValue(path), options_.spill);
  hubFindings_->report(Severity::Error, FindingKind::UnreadableHub, 0, hubFileError(err));
}

void NetworkAudit::hub(std::string_view path, const ReadFile& file) {
  ++report_.files;
  FileFindings& sink = hubFindings_.emplace(showValue(path), options_.spill);
  hubIdentity_ = std::pair{file.status.st_dev, file.status.st_ino};
  // Found before the checks, which give the pages back behind them.
  std::optional<HubBlock> block;
  if (options_.matchHubPeers) block = hubBlockOf(file, sink.path());
  {
    MappingGuard guard(file.content);
    if (options_.nameHubPeers) report_.hubPeerNames = hubPeerNames(file.content.text());
    // A hub of many peers has many nodes: the threads that will check them start while the
    // hub's own file is checked.
    if (countPeerLines(file.content.text(), kParallelFrom) >= kParallelFrom) {
      startHelpers(helperThreads());
    }
    PagesBehind behind(file.content);
    report_.hubFacts =
        checkHubConf(file.content.text(), hub_.network, sink, services(), behind.ifMapped());
    if (guard.lost())
      sink.report(Severity::Error, FindingKind::FileShrank, 0, std::string(kFileShrank));
  }
  const ConfFacts& facts = *report_.hubFacts;
  if (facts.holdsPrivateKey) checkSecretMode(file.status.st_mode, "", 0, sink);
  checkHubWriters(std::string(path), file.status, sink);
  hub_ = hubExpectationFrom(facts, hub_.network);
  if (block) net_.setHub(sink.path(), facts, std::move(*block), file.status.st_mtim);
}

bool NetworkAudit::holdsBuiltInHubKey(const ConfFacts& facts) const {
  return options_.findHub && !hubFindings_ && facts.publicKey && hub_.hasPublicKey &&
         facts.publicKey->value == hub_.publicKey;
}

bool NetworkAudit::isHubFile(const struct stat& st) const {
  return hubIdentity_ && std::pair{st.st_dev, st.st_ino} == *hubIdentity_;
}

void NetworkAudit::read(PendingNode& node, bool small) const {
  ReadFile file;
  Result<std::optional<FileContent>> content =
      small
          ? readSmallRegularFile(node.dirFd, node.name, node.path, &file.status, node.listedRegular)
          : readRegularFile(node.dirFd, node.name, node.path, &file.status, node.listedRegular);
  node.reading = Reading::Done;
  if (!content) {
    node.file = std::unexpected(std::move(content.error()));
  } else if (!*content) {
    node.reading = Reading::Large;
  } else if (isHubFile(file.status)) {
    node.reading = Reading::HubFile;
  } else {
    file.content = std::move(**content);
    node.file = std::move(file);
  }
}

void NetworkAudit::checkOwn(PendingNode& node) const {
  if (node.reading == Reading::Due) read(node, true);
  if (node.reading != Reading::Done || !node.file) return;
  FileFindings& sink = node.sink;
  {
    MappingGuard guard(node.file->content);
    PagesBehind behind(node.file->content);
    node.facts =
        checkNodeConf(node.file->content.text(), hub_, sink, services(), behind.ifMapped());
    node.states = readStateLines(node.file->content.text());
    if (guard.lost())
      sink.report(Severity::Error, FindingKind::FileShrank, 0, std::string(kFileShrank));
  }
  if (node.facts.holdsPrivateKey) {
    checkSecretMode(node.file->status.st_mode, "", 0, sink);
    checkNodeWriters(node.file->status.st_mode, sink);
  }
  node.pskFile = checkKeyFiles(node.dirFd, node.name, node.path, node.facts,
                               node.file->status.st_mtim, sink, node.siblings, &node.keyFileSecret);
}

void NetworkAudit::node(int dirFd, const std::string& name, std::string_view path,
                        Result<ReadFile> file, const std::vector<DirEntry>* siblings) {
  if (lateHubPath_) return;                     // to be audited again, with the hub found
  if (file && isHubFile(file->status)) return;  // audited as the hub, and counted there
  // A mapped file is checked alone, under its guard, and holds no buffer while it waits.
  const bool alone = file && file->content.isMapped();
  if (alone) settle();
  hold(PendingNode{dirFd,
                   name,
                   std::string(path),
                   std::move(file),
                   siblings,
                   FileFindings(showValue(path), options_.spill),
                   {},
                   Reading::Done,
                   false,
                   {},
                   {},
                   std::nullopt},
       alone);
}

void NetworkAudit::nodeToRead(int dirFd, const std::string& name, std::string_view path,
                              bool listedRegular, const std::vector<DirEntry>* siblings) {
  if (lateHubPath_) return;
  if (siblings != nullptr && siblings != weighedListing_) weighListing(*siblings);
  hold(PendingNode{dirFd,
                   name,
                   std::string(path),
                   ReadFile{},
                   siblings,
                   FileFindings(showValue(path), options_.spill),
                   {},
                   Reading::Due,
                   listedRegular,
                   {},
                   {},
                   std::nullopt},
       false);
}

// A directory of many node files will share their checks: the threads start at its first file,
// so that they run by the time its last is handed in.
void NetworkAudit::weighListing(const std::vector<DirEntry>& listing) {
  weighedListing_ = &listing;
  size_t files = 0;
  for (const DirEntry& entry : listing) {
    if (endsWithIgnoreCase(entry.name, ".conf") && ++files == kParallelFrom) {
      startHelpers(helperThreads());
      return;
    }
  }
}

void NetworkAudit::hold(PendingNode node, bool alone) {
  pending_.push_back(std::move(node));
  // Until a node is counted, each file is settled at once: the hub's file, met first, then
  // becomes the hub before any node is judged without it.
  const bool seekingHub = options_.findHub && !hubFindings_ && report_.nodeCount == 0;
  if (alone || seekingHub || pending_.size() == kHeldNodes) settle();
}

void NetworkAudit::settle() {
  checkPending();
  for (PendingNode& p : pending_) {
    // No other thread checks a file now: a large one is mapped and checked under its guard.
    if (p.reading == Reading::Large) {
      read(p, false);
      checkOwn(p);
    }
    finishNode(p);
    p.file = ReadFile{};  // its buffer goes before the next large file is read
  }
  pending_.clear();
  // The walk lists the next directory at the same depth into the same place: known by its
  // address alone, it would never be weighed.
  weighedListing_ = nullptr;
}

void NetworkAudit::checkPending() {
  auto check = [this](size_t i) { checkOwn(pending_[i]); };
  // Threads only pay for themselves over many files: a small network is checked on this one.
  if (pending_.size() < kParallelFrom) {
    for (size_t i = 0; i < pending_.size(); ++i) check(i);
  } else {
    runInParallel(pending_.size(), helperThreads(), check);
  }
}

void NetworkAudit::finishNode(PendingNode& node) {
  // The hub's file is audited as the hub, and counted there.
  if (lateHubPath_ || node.reading == Reading::HubFile) return;
  ++report_.files;
  FileFindings& sink = node.sink;
  if (!node.file) {
    sink.report(Severity::Error, FindingKind::UnreadableFile, 0, node.file.error().message);
    report_.findings.add(sink.path(), sink.release());
    return;
  }
  if (holdsBuiltInHubKey(node.facts)) {
    --report_.files;  // counted again as the hub, once
    // Nodes were judged against the built-in hub before it was found (counted, or checked in
    // the same group): the audit starts over.
    if (report_.nodeCount > 0 || &node != &pending_.back()) {
      lateHubPath_ = node.path;
    } else {
      hub(node.path, *node.file);
    }
    return;
  }
  ++report_.nodeCount;
  const ConfFacts& facts = node.facts;
  const std::string host(hostOfConfigFile(fileNameOf(node.name)));
  reportStateLines(host, node.states, options_.now, sink);
  const std::string off = lifeText(node.states.state, options_.now);
  net_.addNode(sink.path(), facts, sink, NodeLabel{host, off, node.states.state.routes},
               NodeKeyFile{node.file->status.st_mtim, &node.pskFile});
  sites_.addNode(sink.path(), host, node.states.state.routes, node.states.state.routesLine, facts,
                 sink);
  if (options_.keepNodes) {
    report_.nodes.push_back(nodeOfFile(sink.path(), fileNameOf(node.name), facts, node.path,
                                       node.states, options_.now, node.pskFile,
                                       node.keyFileSecret));
  }
  report_.findings.add(sink.path(), sink.release());
}

void NetworkAudit::fault(const Error& err) {
  settle();  // the files before it come first
  report_.findings.add(Finding{Severity::Error, FindingKind::UnreadableTree, "", 0, err.message});
}

void NetworkAudit::refuse(std::string_view path, std::string text, bool isFile) {
  if (lateHubPath_) return;
  settle();  // the files before it come first
  if (isFile) ++report_.files;
  report_.findings.add(
      Finding{Severity::Error, FindingKind::OthersMayWrite, showValue(path), 0, std::move(text)});
}

AuditReport NetworkAudit::finish() && {
  settle();
  for (Finding& f : sites_.finish()) report_.findings.add(std::move(f));
  if (!hubFindings_) return std::move(report_);
  net_.finish(*hubFindings_);
  // The hub file's findings go first.
  report_.findings.addFirst(hubFindings_->path(), hubFindings_->release());
  return std::move(report_);
}

}  // namespace tunrig
