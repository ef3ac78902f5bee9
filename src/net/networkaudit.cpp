#include "net/networkaudit.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/keys.h"
#include "base/quote.h"
#include "base/text.h"
#include "sys/fsys.h"

namespace tunrig {

namespace {

// A file that holds a private key must not be readable by others (an error) or the group (a
// warning). `what` names the file in the text: empty for the file the finding stands at.
void checkSecretMode(mode_t mode, std::string_view what, int line, LineSink& sink) {
  std::string subject = what.empty() ? std::string("mode ") : std::string(what) + ": mode ";
  if (mode & S_IROTH) {
    sink.report(Severity::Error, line,
                subject + octalMode(mode) + " lets others read the private key");
  } else if (mode & S_IRGRP) {
    sink.report(Severity::Warning, line,
                subject + octalMode(mode) + " lets the group read the private key");
  }
}

// The bytes of a key file: one key text and at most one final line feed.
std::string_view keyFileText(std::string_view content) {
  if (content.ends_with('\n')) content.remove_suffix(1);
  return content;
}

// The part of `path` up to and including its last "/"; empty when it has none.
std::string_view directoryPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// Where the node file is `<host>_<iface>.conf`: the key pair's files beside it must hold its keys.
class KeyFileCheck {
 public:
  KeyFileCheck(int dirFd, std::string_view name, std::string_view path)
      : dirFd_(dirFd), name_(name), path_(path) {}
  void run(const ConfFacts& facts, LineSink& sink);

 private:
  // The name of "<host><suffix>" beside the node file for the system, and as shown.
  std::pair<std::string, std::string> sibling(std::string_view host, std::string_view suffix) const;
  void checkPrivate(std::string_view host, const KeyBytes& fingerprint, int line, LineSink& sink);
  void checkPublic(std::string_view host, const KeyBytes& pub, int line, LineSink& sink);
  // The file's content, or nothing with the finding made (missing: a warning).
  // `status`, when given, receives the file's status.
  std::optional<FileContent> read(const std::string& name, const std::string& shown, int line,
                                  LineSink& sink, struct stat* status);

  int dirFd_;
  std::string_view name_;
  std::string_view path_;
};

void KeyFileCheck::run(const ConfFacts& facts, LineSink& sink) {
  std::string_view base = name_.substr(directoryPart(name_).size());
  size_t underscore = base.find('_');
  if (underscore == std::string_view::npos || !facts.publicKey) return;
  std::string_view host = base.substr(0, underscore);
  int line = facts.publicKey->line;
  checkPrivate(host, facts.privateKeyFingerprint, line, sink);
  checkPublic(host, facts.publicKey->value, line, sink);
}

std::pair<std::string, std::string> KeyFileCheck::sibling(std::string_view host,
                                                          std::string_view suffix) const {
  std::string file = std::string(host) + std::string(suffix);
  return {std::string(directoryPart(name_)) + file,
          showValue(std::string(directoryPart(path_)) + file)};
}

std::optional<FileContent> KeyFileCheck::read(const std::string& name, const std::string& shown,
                                              int line, LineSink& sink, struct stat* status) {
  auto content = readRegularFile(dirFd_, name, shown, status);
  if (!content) {
    if (content.error().code == ENOENT) {
      sink.report(Severity::Warning, line, shown + " is missing");
    } else {
      sink.report(Severity::Error, line, content.error().message);
    }
    return std::nullopt;
  }
  return std::move(*content);
}

void KeyFileCheck::checkPrivate(std::string_view host, const KeyBytes& fingerprint, int line,
                                LineSink& sink) {
  auto [name, shown] = sibling(host, "_private.key");
  struct stat st;
  auto content = read(name, shown, line, sink, &st);
  if (!content) return;
  auto priv = decodeKey(keyFileText(content->text()));
  bool same = false;
  if (priv) {
    KeyBytes theirs = privateKeyFingerprint(*priv);
    same = sodium_memcmp(theirs.data(), fingerprint.data(), fingerprint.size()) == 0;
    sodium_memzero(priv->data(), priv->size());
  }
  if (!same) sink.report(Severity::Error, line, shown + " does not hold this file's PrivateKey");
  checkSecretMode(st.st_mode, shown, line, sink);
}

void KeyFileCheck::checkPublic(std::string_view host, const KeyBytes& pub, int line,
                               LineSink& sink) {
  auto [name, shown] = sibling(host, "_public.key");
  auto content = read(name, shown, line, sink, nullptr);
  if (!content) return;
  auto key = decodeKey(keyFileText(content->text()));
  if (!key || *key != pub) {
    sink.report(Severity::Error, line,
                shown + " does not hold the public key of this file's PrivateKey");
  }
}

}  // namespace

// The findings of one file's rules, placed at that file.
class NetworkAudit::PlaceSink final : public LineSink {
 public:
  PlaceSink(NetworkAudit& audit, std::uint32_t place) : audit_(audit), place_(place) {}
  void report(Severity severity, int line, std::string text) override {
    audit_.findings_.push_back(Placed{place_, line, severity, std::move(text)});
  }

 private:
  NetworkAudit& audit_;
  std::uint32_t place_;
};

namespace {

std::optional<UdpServices> readServices() {
  auto content = readRegularFile(AT_FDCWD, "/etc/services", "/etc/services");
  if (!content) return std::nullopt;
  return UdpServices::parse(content->text());
}

}  // namespace

NetworkAudit::NetworkAudit(AuditOptions options)
    : options_(std::move(options)), services_(readServices()), hub_(builtInHub()) {
  if (!options_.hubPath.empty()) readHub();
}

std::uint32_t NetworkAudit::newPlace(std::string_view path) {
  places_.push_back(path.empty() ? std::string() : showValue(path));
  return static_cast<std::uint32_t>(places_.size() - 1);
}

void NetworkAudit::fault(const Error& err) {
  findings_.push_back(Placed{newPlace(""), 0, Severity::Error, err.message});
}

void NetworkAudit::readHub() {
  const std::string& path = options_.hubPath;
  ++files_;
  hubPlace_ = newPlace(path);
  PlaceSink sink(*this, *hubPlace_);
  struct stat st;
  auto content = readRegularFile(AT_FDCWD, path, path, &st);
  if (!content) {
    sink.report(Severity::Error, 0, content.error().message);
    return;
  }
  hubIdentity_ = std::pair{st.st_dev, st.st_ino};
  {
    MappingGuard guard(*content);
    hubFacts_ = checkHubConf(content->text(), hub_.network, sink, services());
    if (guard.lost()) sink.report(Severity::Error, 0, "file shrank while it was read");
  }
  if (hubFacts_->holdsPrivateKey) checkSecretMode(st.st_mode, "", 0, sink);
  hub_ = hubExpectationFrom(*hubFacts_, hub_.network);
  if (options_.matchHubPeers) net_.setHub(places_[*hubPlace_], *hubFacts_);
}

bool NetworkAudit::isHubFile(const struct stat& st) const {
  return hubIdentity_ && std::pair{st.st_dev, st.st_ino} == *hubIdentity_;
}

void NetworkAudit::file(int dirFd, const std::string& name, std::string_view path) {
  struct stat st;
  auto content = readRegularFile(dirFd, name, path, &st);
  if (content && isHubFile(st)) return;  // audited as the hub, and counted there
  ++files_;
  std::uint32_t place = newPlace(path);
  PlaceSink sink(*this, place);
  if (!content) {
    sink.report(Severity::Error, 0, content.error().message);
    return;
  }
  ++nodeCount_;
  ConfFacts facts;
  {
    MappingGuard guard(*content);
    facts = checkNodeConf(content->text(), hub_, sink, services());
    if (guard.lost()) sink.report(Severity::Error, 0, "file shrank while it was read");
  }
  if (facts.holdsPrivateKey) checkSecretMode(st.st_mode, "", 0, sink);
  KeyFileCheck(dirFd, name, path).run(facts, sink);
  net_.addNode(places_[place], facts, sink);
  if (options_.keepNodes) {
    std::string_view base = std::string_view(name).substr(directoryPart(name).size());
    nodes_.push_back(AuditedNode{places_[place], std::string(base), std::move(facts)});
  }
}

void NetworkAudit::run(const std::string& target) {
  auto st = statPath(target);
  if (!st) {
    fault(st.error());
  } else if (S_ISDIR(st->st_mode)) {
    walkConfTree(target, *this);
  } else {
    file(AT_FDCWD, target, target);
  }
  if (hubPlace_) {
    PlaceSink sink(*this, *hubPlace_);
    net_.finish(sink);
  }
}

std::vector<AuditFinding> NetworkAudit::findings() const {
  std::vector<const Placed*> order;
  order.reserve(findings_.size());
  for (const Placed& f : findings_) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const Placed* a, const Placed* b) {
    return a->place != b->place ? a->place < b->place : a->line < b->line;
  });
  std::vector<AuditFinding> out;
  out.reserve(order.size());
  for (const Placed* f : order) out.push_back({places_[f->place], f->line, f->severity, f->text});
  return out;
}

FindingCounts printFindings(const std::vector<AuditFinding>& findings, Console& console) {
  FindingCounts counts;
  std::string lead;
  for (const AuditFinding& f : findings) {
    lead.clear();
    if (!f.place.empty()) {
      lead.append(f.place);
      if (f.line > 0) lead.append(":").append(std::to_string(f.line));
      lead.append(": ");
    }
    if (f.severity == Severity::Error) {
      console.fail(lead, f.text);
      ++counts.errors;
    } else {
      console.warn(lead + f.text);
      ++counts.warnings;
    }
  }
  return counts;
}

}  // namespace tunrig
