#include "net/auditwalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "sys/treewalk.h"

namespace tunrig {

namespace {

Result<ReadFile> readFile(int dirFd, const std::string& name, std::string_view path,
                          bool listedRegular = false) {
  ReadFile file;
  auto content = readRegularFile(dirFd, name, path, &file.status, listedRegular);
  if (!content) return std::unexpected(std::move(content.error()));
  file.content = std::move(*content);
  return file;
}

// Hands every file the walk meets to the audit, as read.
class AuditVisitor final : public TreeVisitor {
 public:
  explicit AuditVisitor(NetworkAudit& audit) : audit_(audit) {}
  void file(const TreeEntry& entry) override {
    audit_.node(entry.dirFd, entry.name, entry.path,
                readFile(entry.dirFd, entry.name, entry.path, entry.listedRegular), entry.siblings);
  }
  void leaving(int) override { audit_.settle(); }
  void fault(const Error& err) override { audit_.fault(err); }

 private:
  NetworkAudit& audit_;
};

AuditReport auditTarget(const std::string& target, NetworkAudit& audit) {
  auto st = statPath(target);
  if (!st) {
    audit.fault(st.error());
  } else if (S_ISDIR(st->st_mode)) {
    AuditVisitor visitor(audit);
    walkConfTree(target, visitor);
  } else {
    audit.node(AT_FDCWD, target, target, readFile(AT_FDCWD, target, target));
  }
  return std::move(audit).finish();
}

}  // namespace

Result<ReadFile> readHubFile(const std::string& path) {
  return readFile(AT_FDCWD, path, path);
}

AuditReport auditNetwork(const std::string& target, const AuditOptions& options) {
  NetworkAudit audit(options);
  if (!options.hubPath.empty()) {
    auto hub = readHubFile(options.hubPath);
    if (hub) {
      audit.hub(options.hubPath, *hub);
    } else {
      audit.hubUnreadable(options.hubPath, hub.error());
    }
  }
  return auditTarget(target, audit);
}

AuditReport auditNetwork(const std::string& target, const AuditOptions& options,
                         const ReadFile& hub) {
  NetworkAudit audit(options);
  audit.hub(options.hubPath, hub);
  return auditTarget(target, audit);
}

}  // namespace tunrig
