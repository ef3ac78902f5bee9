#include "net/networkaudit.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "base/hubsettings.h"
#include "base/quote.h"
#include "net/hubfile.h"
#include "net/hubwriters.h"
#include "net/keyfiles.h"

namespace tunrig {

namespace {

std::optional<UdpServices> readServices() {
  auto content = readRegularFile(AT_FDCWD, "/etc/services", "/etc/services");
  if (!content) return std::nullopt;
  return UdpServices::parse(content->text());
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

}  // namespace

NetworkAudit::NetworkAudit(AuditOptions options)
    : options_(std::move(options)),
      services_(readServices()),
      hub_(builtInHub(options_.hubSettings)) {}

std::string hubFileError(const Error& err) {
  if (err.code != ENOENT) return err.message;
  return err.message +
         "; name the hub's own configuration file with --hub FILE (the hub keeps it "
         "in " +
         std::string(HubSettings{}.hubFilePath) + ")";
}

void NetworkAudit::hubUnreadable(std::string_view path, const Error& err) {
  ++report_.files;
  hubFindings_.emplace(showValue(path));
  hubFindings_->report(Severity::Error, 0, hubFileError(err));
}

void NetworkAudit::hub(std::string_view path, const ReadFile& file) {
  ++report_.files;
  FileFindings& sink = hubFindings_.emplace(showValue(path));
  hubIdentity_ = std::pair{file.status.st_dev, file.status.st_ino};
  {
    MappingGuard guard(file.content);
    report_.hubFacts = checkHubConf(file.content.text(), hub_.network, sink, services());
    if (guard.lost()) sink.report(Severity::Error, 0, "file shrank while it was read");
  }
  const ConfFacts& facts = *report_.hubFacts;
  if (facts.holdsPrivateKey) checkSecretMode(file.status.st_mode, "", 0, sink);
  checkHubWriters(std::string(path), file.status, sink);
  hub_ = hubExpectationFrom(facts, hub_.network);
  if (options_.matchHubPeers) net_.setHub(sink.path(), facts, hubBlockOf(file, sink.path()));
}

bool NetworkAudit::holdsBuiltInHubKey(const ConfFacts& facts) const {
  return options_.findHub && !hubFindings_ && facts.publicKey && hub_.hasPublicKey &&
         facts.publicKey->value == hub_.publicKey;
}

bool NetworkAudit::isHubFile(const struct stat& st) const {
  return hubIdentity_ && std::pair{st.st_dev, st.st_ino} == *hubIdentity_;
}

ConfFacts NetworkAudit::checkNode(const ReadFile& file, FileFindings& sink) const {
  MappingGuard guard(file.content);
  ConfFacts facts = checkNodeConf(file.content.text(), hub_, sink, services());
  if (guard.lost()) sink.report(Severity::Error, 0, "file shrank while it was read");
  return facts;
}

void NetworkAudit::node(int dirFd, const std::string& name, std::string_view path,
                        const Result<ReadFile>& file) {
  if (lateHubPath_) return;                     // to be audited again, with the hub found
  if (file && isHubFile(file->status)) return;  // audited as the hub, and counted there
  ++report_.files;
  FileFindings sink(showValue(path));
  if (!file) {
    sink.report(Severity::Error, 0, file.error().message);
    sink.sendTo(report_.findings);
    return;
  }
  ConfFacts facts = checkNode(*file, sink);
  if (holdsBuiltInHubKey(facts)) {
    --report_.files;  // counted again as the hub, once
    // The nodes met before it were judged against the built-in hub: the audit starts over.
    if (report_.nodeCount > 0) {
      lateHubPath_ = std::string(path);
    } else {
      hub(path, *file);
    }
    return;
  }
  ++report_.nodeCount;
  if (facts.holdsPrivateKey) {
    checkSecretMode(file->status.st_mode, "", 0, sink);
    checkNodeWriters(file->status.st_mode, sink);
  }
  checkKeyFiles(dirFd, name, path, facts, file->status.st_mtim, sink);
  net_.addNode(sink.path(), facts, sink);
  if (options_.keepNodes) {
    report_.nodes.push_back(
        AuditedNode{sink.path(), std::string(fileNameOf(name)), std::move(facts)});
  }
  sink.sendTo(report_.findings);
}

void NetworkAudit::fault(const Error& err) {
  report_.findings.report(Finding{Severity::Error, "", 0, err.message});
}

AuditReport NetworkAudit::finish() && {
  if (!hubFindings_) return std::move(report_);
  net_.finish(*hubFindings_);
  // The hub file's findings go first.
  FindingList ordered;
  hubFindings_->sendTo(ordered);
  for (Finding& f : std::move(report_.findings).release()) ordered.report(std::move(f));
  report_.findings = std::move(ordered);
  return std::move(report_);
}

}  // namespace tunrig
