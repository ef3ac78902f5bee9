#include "net/auditwalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/text.h"
#include "net/nodetree.h"
#include "sys/treewalk.h"

namespace tunrig {

namespace {

Result<ReadFile> readFile(int dirFd, const std::string& name, std::string_view path) {
  ReadFile file;
  auto content = readRegularFile(dirFd, name, path, &file.status);
  if (!content) return std::unexpected(std::move(content.error()));
  file.content = std::move(*content);
  return file;
}

// Hands every file the walk meets to the audit, as read; what another user could have put
// there is refused instead, and a directory where they can is an error.
class AuditVisitor final : public TreeVisitor {
 public:
  explicit AuditVisitor(NetworkAudit& audit) : audit_(audit) {}
  void file(const TreeEntry& entry) override {
    if (auto foreign = foreignNodeFile(entry.dirFd, entry.name, entry.dirStatus, self_)) {
      audit_.refuse(entry.path, std::move(*foreign), true);
      return;
    }
    audit_.nodeToRead(entry.dirFd, entry.name, entry.path, entry.listedRegular, entry.siblings);
  }
  void directory(std::string_view path, const struct stat& st) override {
    if (auto untrusted = untrustedDirectory(st, self_)) {
      audit_.refuse(path, std::move(*untrusted), false);
    }
  }
  void leaving(int) override { audit_.settle(); }
  void fault(const Error& err) override { audit_.fault(err); }

 private:
  NetworkAudit& audit_;
  uid_t self_ = ::geteuid();
};

// A target that is not there: most often node files not made yet, or made elsewhere.
Error missingTarget(Error err) {
  if (err.code == ENOENT) {
    err.message +=
        "; tunrig generate writes the node files to wireguard_configs, or to the "
        "directory its --out names";
  }
  return err;
}

// One node file named as the target, judged as the walk judges a file of the tree: its
// directory first, then who owns it (or the file its link leads to).
void checkedNode(const std::string& target, NetworkAudit& audit) {
  const uid_t self = ::geteuid();
  auto [dirPath, name] = splitPath(target);
  // A directory whose status cannot be read leaves the file's read to say why.
  if (auto dir = statPath(dirPath)) {
    if (auto untrusted = untrustedDirectory(*dir, self)) {
      audit.refuse(dirPath, std::move(*untrusted), false);
    }
    if (auto foreign = foreignNodeFile(AT_FDCWD, target, *dir, self)) {
      audit.refuse(target, std::move(*foreign), true);
      return;
    }
  }
  audit.node(AT_FDCWD, target, target, readFile(AT_FDCWD, target, target));
}

void walkTarget(const std::string& target, NetworkAudit& audit) {
  auto st = statPath(target);
  if (!st) {
    audit.fault(missingTarget(std::move(st.error())));
  } else if (S_ISDIR(st->st_mode)) {
    AuditVisitor visitor(audit);
    walkConfTree(target, visitor);
  } else {
    checkedNode(target, audit);
  }
}

void auditHubFile(NetworkAudit& audit, const std::string& path) {
  auto hub = readHubFile(path);
  if (hub) {
    audit.hub(path, *hub);
  } else {
    audit.hubUnreadable(path, hub.error());
  }
}

}  // namespace

Result<ReadFile> readHubFile(const std::string& path) {
  return readFile(AT_FDCWD, path, path);
}

AuditReport auditNetwork(const std::string& target, const AuditOptions& options) {
  NetworkAudit audit(options);
  if (!options.hubPath.empty()) auditHubFile(audit, options.hubPath);
  walkTarget(target, audit);
  if (!audit.lateHubPath()) return std::move(audit).finish();
  // The hub's file came after nodes that were judged without it: once more, as if --hub had
  // named it, so that the output is the same whatever the place of the hub's file in the tree.
  AuditOptions withHub = options;
  withHub.hubPath = *audit.lateHubPath();
  withHub.findHub = false;
  NetworkAudit again(withHub);
  auditHubFile(again, withHub.hubPath);
  walkTarget(target, again);
  return std::move(again).finish();
}

AuditReport auditNetwork(const std::string& target, const AuditOptions& options,
                         const ReadFile& hub) {
  NetworkAudit audit(options);
  audit.hub(options.hubPath, hub);
  walkTarget(target, audit);
  return std::move(audit).finish();
}

}  // namespace tunrig
