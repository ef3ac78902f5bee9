// The checks of a whole network, as audit runs them and orvo-sync reuses them, on files handed
// in by whoever reads them: the hub's file (when there is one) first, then every node file, each
// checked alone and all checked together. The findings come out in place order: the hub file's
// first, then the node files' and faults in the order handed in, each file's by line. Asked to,
// it knows the hub's file among the nodes by the built-in hub's key, and audits it as the hub.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/findings.h"
#include "base/hubsettings.h"
#include "conf/services.h"
#include "conf/wgrules.h"
#include "net/hubfile.h"
#include "net/keyfiles.h"
#include "net/netcheck.h"
#include "net/node.h"
#include "net/sitecheck.h"
#include "sys/filecontent.h"
#include "sys/fsys.h"

namespace tunrig {

// The node that audit keeps of a file: `fileName` (its name in its directory, whose host part
// names the node), shown as `path`, as its checks read it; `file` is the path itself, kept
// only where it is not `path`. Its state as `states` gave it, judged at `now`.
// `keyFileSecret`: the fingerprint of the key its private key file holds, when one was read.
Node nodeOfFile(std::string path, std::string_view fileName, const ConfFacts& facts,
                std::string file, const StateLinesRead& states = {}, UtcSeconds now = 0,
                const PskFile& pskFile = {},
                const std::optional<KeyBytes>& keyFileSecret = std::nullopt);

struct AuditOptions {
  std::string hubPath;  // empty: the built-in hub
  // Whether the hub's peers are matched against the nodes. orvo-sync, which writes those peers
  // itself, makes its own checks instead.
  bool matchHubPeers = true;
  // Whether the nodes' facts are kept for the caller.
  bool keepNodes = false;
  // Whether the names the hub's file gives its peers are kept for the caller (status).
  bool nameHubPeers = false;
  // Without hubPath: whether a file handed in as a node that holds the private key of the hub
  // built in is audited as the hub instead, as if hubPath named it.
  bool findHub = false;
  // The hub built in (tests hand in their own).
  HubSettings hubSettings{};
  // The time a node's expiry is judged at; 0: the clock's, when the audit starts.
  UtcSeconds now = 0;
  // Where the findings past their budget go; without a store, all are held in memory.
  FindingSpill spill{};
};

// The private keys of the hub file and of the nodes, and the hub file's preshared keys, as
// SecretKeys; `hub` may be nothing.
SecretKeys secretKeysOf(std::span<const Node> nodes, const ConfFacts* hub);

// The message for a hub file that cannot be read; for a missing one, with where to find it.
std::string hubFileError(const Error& err);

// What an audit found.
struct AuditReport {
  FindingsByFile findings;  // in place order; the list counts the errors and warnings
  std::int64_t files = 0;
  std::int64_t nodeCount = 0;
  std::vector<Node> nodes;  // with AuditOptions::keepNodes, in the order handed in
  // The hub's facts; nothing without a hub file or when it could not be read.
  std::optional<ConfFacts> hubFacts;
  // With AuditOptions::nameHubPeers, the hub file's block and the names of its peers.
  HubPeerNames hubPeerNames;
};

// A file as it was read, once: its content and the status of the file it came from (its mode,
// and its identity, by which the hub's file is known again among the nodes).
struct ReadFile {
  FileContent content;
  struct stat status {};
};

class NetworkAudit {
 public:
  // Reads the system's service names (for ports given by name, as wg takes them).
  explicit NetworkAudit(AuditOptions options);

  // The hub's own file, shown as `path`, before any node; or why it could not be read.
  void hub(std::string_view path, const ReadFile& file);
  void hubUnreadable(std::string_view path, const Error& err);

  // A node file: `name` in the directory `dirFd` (AT_FDCWD for a path of the caller's), shown as
  // `path`, as it was read from there, or why it could not be. The key files are looked for
  // beside it, in `siblings` when the caller listed the directory (see checkKeyFiles). The hub's
  // own file, met again here, is left out.
  // The checks of a small file may be held back, to be made with others' on a few threads: the
  // directory and the listing must stay as they are until settle() or finish().
  void node(int dirFd, const std::string& name, std::string_view path, Result<ReadFile> file,
            const std::vector<DirEntry>* siblings = nullptr);
  // The same for a node file not read yet: it is read where its checks are made, on whichever
  // thread (`listedRegular` as for readRegularFile), a large one alone, in its turn.
  void nodeToRead(int dirFd, const std::string& name, std::string_view path, bool listedRegular,
                  const std::vector<DirEntry>* siblings);

  // Completes the node files held back: before their directory is closed or left.
  void settle();

  // What kept a file from being audited at all: a target or directory that cannot be read.
  void fault(const Error& err);

  // A file of the tree refused as a node (`isFile`: it is counted, and names no node), or a
  // directory of it that others can change: one error at `path`, which says why.
  void refuse(std::string_view path, std::string text, bool isFile);

  // After the last file: the hub's peers that match no node, and everything found.
  AuditReport finish() &&;

  // The hub's file, found among the nodes (AuditOptions::findHub) after some node had been
  // judged without it: the audit must start over with this path as its hub. The files handed
  // in after it are passed over.
  const std::optional<std::string>& lateHubPath() const { return lateHubPath_; }

 private:
  const UdpServices* services() const { return services_ ? &*services_ : nullptr; }
  // A node file handed in, its checks made in two steps: the file's own and its key files' (which
  // derive its key, and may run on any thread), then those across the network, in order.
  enum class Reading {
    Done,     // `file` holds what was read, or why it could not be
    Due,      // to be read with its checks
    Large,    // found too large to be read with others: read and checked alone, in its turn
    HubFile,  // the hub's own file again, left out
  };
  struct PendingNode {
    int dirFd;
    std::string name;
    std::string path;
    Result<ReadFile> file;
    const std::vector<DirEntry>* siblings;
    FileFindings sink;
    ConfFacts facts;
    Reading reading = Reading::Done;
    bool listedRegular = false;
    StateLinesRead states;
    PskFile pskFile{};
    std::optional<KeyBytes> keyFileSecret;  // the key of its private key file, when read
  };

  bool isHubFile(const struct stat& st) const;
  bool holdsBuiltInHubKey(const ConfFacts& facts) const;
  // The file's own checks and its key files'; safe on any thread, one node to one thread. A
  // mapped file is only ever checked alone (its guard is the one guard of the process).
  void checkOwn(PendingNode& node) const;
  void read(PendingNode& node, bool small) const;
  void hold(PendingNode node, bool alone);
  void weighListing(const std::vector<DirEntry>& listing);
  void checkPending();
  void finishNode(PendingNode& node);

  AuditOptions options_;
  // The system's service names; none when unreadable.
  std::optional<UdpServices> services_;
  HubExpectation hub_;
  NetCheck net_;
  SiteCheck sites_;
  // The hub file's findings are held to the end, when the checks across files add theirs.
  std::optional<FileFindings> hubFindings_;
  std::optional<std::pair<dev_t, ino_t>> hubIdentity_;
  std::optional<std::string> lateHubPath_;
  std::vector<PendingNode> pending_;
  const std::vector<DirEntry>* weighedListing_ = nullptr;  // weighed since the last settle()
  AuditReport report_;
};

}  // namespace tunrig
