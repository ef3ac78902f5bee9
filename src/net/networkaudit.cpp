#include "net/networkaudit.h"

#include <fcntl.h>

#include <utility>

#include "base/quote.h"
#include "net/keyfiles.h"

namespace tunrig {

namespace {

std::optional<UdpServices> readServices() {
  auto content = readRegularFile(AT_FDCWD, "/etc/services", "/etc/services");
  if (!content) return std::nullopt;
  return UdpServices::parse(content->text());
}

}  // namespace

NetworkAudit::NetworkAudit(AuditOptions options)
    : options_(std::move(options)), services_(readServices()), hub_(builtInHub()) {}

void NetworkAudit::hubUnreadable(std::string_view path, const Error& err) {
  ++report_.files;
  hubFindings_.emplace(showValue(path));
  hubFindings_->report(Severity::Error, 0, err.message);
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
  hub_ = hubExpectationFrom(facts, hub_.network);
  if (options_.matchHubPeers) net_.setHub(sink.path(), facts);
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
                        const Result<ReadFile>& file, const std::vector<DirEntry>* siblings) {
  if (file && isHubFile(file->status)) return;  // audited as the hub, and counted there
  ++report_.files;
  FileFindings sink(showValue(path));
  if (!file) {
    sink.report(Severity::Error, 0, file.error().message);
    sink.sendTo(report_.findings);
    return;
  }
  ++report_.nodeCount;
  ConfFacts facts = checkNode(*file, sink);
  if (facts.holdsPrivateKey) checkSecretMode(file->status.st_mode, "", 0, sink);
  checkKeyFiles(dirFd, name, path, facts, sink, siblings);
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
