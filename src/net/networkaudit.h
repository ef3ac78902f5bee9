// The checks of a whole network, as audit runs them and orvo-sync reuses them: the hub's file
// (when given) and every node file of a tree or a single node file, each checked alone and all
// checked together. The findings are kept and come out in place order: the hub file's first,
// then the walk's files and faults in walk order, each file's by line.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/findings.h"
#include "conf/services.h"
#include "conf/wgrules.h"
#include "net/netcheck.h"
#include "sys/console.h"
#include "sys/treewalk.h"

namespace tunrig {

struct AuditFinding {
  std::string place;  // the file as shown; empty for a fault without a file
  int line = 0;       // 0: the file as a whole
  Severity severity = Severity::Error;
  std::string text;
};

struct AuditedNode {
  std::string path;  // as shown
  std::string name;  // the file's name in its directory
  ConfFacts facts;
};

struct AuditOptions {
  std::string hubPath;  // empty: the built-in hub
  // Whether the hub's peers are matched against the nodes. orvo-sync, which writes those peers
  // itself, makes its own checks instead.
  bool matchHubPeers = true;
  // Whether the nodes' facts are kept for the caller.
  bool keepNodes = false;
};

class NetworkAudit final : public TreeVisitor {
 public:
  explicit NetworkAudit(AuditOptions options);

  // Audits `target`, a regular file or a directory, or reports why its status cannot be read.
  void run(const std::string& target);

  // In place order. Valid after run().
  std::vector<AuditFinding> findings() const;
  std::int64_t files() const { return files_; }
  std::int64_t nodes() const { return nodeCount_; }
  const std::vector<AuditedNode>& nodeList() const { return nodes_; }
  const std::optional<ConfFacts>& hubFacts() const { return hubFacts_; }

  void file(int dirFd, const std::string& name, std::string_view path) override;
  void fault(const Error& err) override;

 private:
  struct Placed {
    std::uint32_t place;
    int line;
    Severity severity;
    std::string text;
  };
  class PlaceSink;

  std::uint32_t newPlace(std::string_view path);
  const UdpServices* services() const { return services_ ? &*services_ : nullptr; }
  void readHub();
  bool isHubFile(const struct stat& st) const;

  AuditOptions options_;
  // The system's service names, for ports given by name as wg takes them; none when unreadable.
  std::optional<UdpServices> services_;
  std::vector<std::string> places_;
  std::vector<Placed> findings_;
  NetCheck net_;
  HubExpectation hub_;
  std::optional<ConfFacts> hubFacts_;
  std::optional<std::uint32_t> hubPlace_;
  std::optional<std::pair<dev_t, ino_t>> hubIdentity_;
  std::vector<AuditedNode> nodes_;
  std::int64_t files_ = 0;
  std::int64_t nodeCount_ = 0;
};

// Prints each finding as "[ERROR] <place>:<line>: <text>" or as a warning; returns the numbers of
// errors and warnings.
struct FindingCounts {
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
};
FindingCounts printFindings(const std::vector<AuditFinding>& findings, Console& console);

}  // namespace tunrig
