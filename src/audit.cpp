// The audit command: every node file of a tree, and the hub's file, checked the way WireGuard
// will read them, one file at a time and across files. A linter: one line a finding, nothing for
// what is sound, then one summary line.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "fsys.h"
#include "netcheck.h"
#include "quote.h"
#include "text.h"
#include "treewalk.h"
#include "wgrules.h"

namespace tunrig {

namespace {

constexpr OptionSpec kAuditOptions[] = {
    {"hub", OptionKind::Text, "", "The hub's own configuration file"},
};

constexpr std::string_view kDefaultTarget = "wireguard_configs";

// The findings of a run, kept until the end: the hub file's stand first, though some of them
// (its stale peers) are known only after the last node. Each file or fault of the walk is a
// place; findings are printed by place in walk order, then by line.
class Report {
 public:
  // A place for a file shown as `path`; an empty path is a fault without a file.
  std::uint32_t place(std::string_view path) {
    places_.push_back(path.empty() ? std::string() : showValue(path));
    return static_cast<std::uint32_t>(places_.size() - 1);
  }
  const std::string& shownPath(std::uint32_t place) const { return places_[place]; }

  void add(std::uint32_t place, Severity severity, int line, std::string text) {
    findings_.push_back(Finding{place, line, severity, std::move(text)});
  }

  // Prints every finding and the summary; returns the number of errors.
  std::int64_t print(Console& console, std::int64_t files, std::int64_t nodes);

 private:
  struct Finding {
    std::uint32_t place;
    int line;
    Severity severity;
    std::string text;
  };
  std::vector<std::string> places_;
  std::vector<Finding> findings_;
};

std::int64_t Report::print(Console& console, std::int64_t files, std::int64_t nodes) {
  std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
    return a.place != b.place ? a.place < b.place : a.line < b.line;
  });
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
  std::string lead;
  for (const Finding& f : findings_) {
    const std::string& path = places_[f.place];
    lead.clear();
    if (!path.empty()) {
      lead.append(path);
      if (f.line > 0) lead.append(":").append(std::to_string(f.line));
      lead.append(": ");
    }
    if (f.severity == Severity::Error) {
      console.fail(lead, f.text);
      ++errors;
    } else {
      console.warn(lead + f.text);
      ++warnings;
    }
  }
  console.info("audit: " + std::to_string(files) + " files, " + std::to_string(nodes) + " nodes, " +
               std::to_string(errors) + " errors, " + std::to_string(warnings) + " warnings");
  return errors;
}

// The findings of one file's rules, placed at that file.
class PlaceSink final : public LineSink {
 public:
  PlaceSink(Report& report, std::uint32_t place) : report_(report), place_(place) {}
  void report(Severity severity, int line, std::string text) override {
    report_.add(place_, severity, line, std::move(text));
  }

 private:
  Report& report_;
  std::uint32_t place_;
};

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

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
  void checkPrivate(std::string_view host, const KeyBytes& pub, int line, LineSink& sink);
  void checkPublic(std::string_view host, const KeyBytes& pub, int line, LineSink& sink);
  // The file's content, or nothing with the finding made (missing: a warning).
  std::optional<FileContent> read(const std::string& name, const std::string& shown, int line,
                                  LineSink& sink);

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
  checkPrivate(host, facts.publicKey->value, line, sink);
  checkPublic(host, facts.publicKey->value, line, sink);
}

std::pair<std::string, std::string> KeyFileCheck::sibling(std::string_view host,
                                                          std::string_view suffix) const {
  std::string file = std::string(host) + std::string(suffix);
  return {std::string(directoryPart(name_)) + file,
          showValue(std::string(directoryPart(path_)) + file)};
}

std::optional<FileContent> KeyFileCheck::read(const std::string& name, const std::string& shown,
                                              int line, LineSink& sink) {
  struct stat st;
  if (::fstatat(dirFd_, name.c_str(), &st, 0) != 0 && errno == ENOENT) {
    sink.report(Severity::Warning, line, shown + " is missing");
    return std::nullopt;
  }
  auto content = readRegularFile(dirFd_, name, shown);
  if (!content) {
    sink.report(Severity::Error, line, content.error().message);
    return std::nullopt;
  }
  return std::move(*content);
}

void KeyFileCheck::checkPrivate(std::string_view host, const KeyBytes& pub, int line,
                                LineSink& sink) {
  auto [name, shown] = sibling(host, "_private.key");
  auto content = read(name, shown, line, sink);
  if (!content) return;
  auto priv = decodeKey(keyFileText(content->text()));
  bool same = priv && derivePublicKey(*priv) == pub;
  if (priv) sodium_memzero(priv->data(), priv->size());
  if (!same) sink.report(Severity::Error, line, shown + " does not hold this file's PrivateKey");
  struct stat st;
  if (::fstatat(dirFd_, name.c_str(), &st, 0) == 0) checkSecretMode(st.st_mode, shown, line, sink);
}

void KeyFileCheck::checkPublic(std::string_view host, const KeyBytes& pub, int line,
                               LineSink& sink) {
  auto [name, shown] = sibling(host, "_public.key");
  auto content = read(name, shown, line, sink);
  if (!content) return;
  auto key = decodeKey(keyFileText(content->text()));
  if (!key || *key != pub) {
    sink.report(Severity::Error, line,
                shown + " does not hold the public key of this file's PrivateKey");
  }
}

// The run: the hub file first, then the node files in walk order.
class Audit final : public TreeVisitor {
 public:
  explicit Audit(std::string_view hubPath);
  void file(int dirFd, const std::string& name, std::string_view path) override;
  void fault(const Error& err) override {
    report_.add(report_.place(""), Severity::Error, 0, err.message);
  }
  void finish() {
    if (hubPlace_) {
      PlaceSink sink(report_, *hubPlace_);
      net_.finish(sink);
    }
  }
  int print(Console& console) { return report_.print(console, files_, nodes_) > 0 ? 1 : 0; }

 private:
  void readHub(const std::string& path);
  bool isHubFile(int dirFd, const std::string& name) const;

  Report report_;
  NetCheck net_;
  HubExpectation hub_ = builtInHub();
  std::optional<std::uint32_t> hubPlace_;
  std::optional<std::pair<dev_t, ino_t>> hubIdentity_;
  std::int64_t files_ = 0;
  std::int64_t nodes_ = 0;
};

Audit::Audit(std::string_view hubPath) {
  if (!hubPath.empty()) readHub(std::string(hubPath));
}

void Audit::readHub(const std::string& path) {
  ++files_;
  hubPlace_ = report_.place(path);
  PlaceSink sink(report_, *hubPlace_);
  auto content = readRegularFile(AT_FDCWD, path, path);
  if (!content) {
    sink.report(Severity::Error, 0, content.error().message);
    return;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) hubIdentity_ = std::pair{st.st_dev, st.st_ino};
  MappingGuard guard(*content);
  ConfFacts facts = checkHubConf(content->text(), hub_.network, sink);
  if (facts.holdsPrivateKey && hubIdentity_) checkSecretMode(st.st_mode, "", 0, sink);
  hub_ = hubExpectationFrom(facts, hub_.network);
  net_.setHub(report_.shownPath(*hubPlace_), facts);
}

bool Audit::isHubFile(int dirFd, const std::string& name) const {
  struct stat st;
  return hubIdentity_ && ::fstatat(dirFd, name.c_str(), &st, 0) == 0 &&
         std::pair{st.st_dev, st.st_ino} == *hubIdentity_;
}

void Audit::file(int dirFd, const std::string& name, std::string_view path) {
  if (isHubFile(dirFd, name)) return;  // audited as the hub, and counted there
  ++files_;
  std::uint32_t place = report_.place(path);
  PlaceSink sink(report_, place);
  auto content = readRegularFile(dirFd, name, path);
  if (!content) {
    sink.report(Severity::Error, 0, content.error().message);
    return;
  }
  ++nodes_;
  ConfFacts facts;
  {
    MappingGuard guard(*content);
    facts = checkNodeConf(content->text(), hub_, sink);
    if (guard.lost()) sink.report(Severity::Error, 0, "file shrank while it was read");
  }
  struct stat st;
  if (facts.holdsPrivateKey && ::fstatat(dirFd, name.c_str(), &st, 0) == 0) {
    checkSecretMode(st.st_mode, "", 0, sink);
  }
  KeyFileCheck(dirFd, name, path).run(facts, sink);
  net_.addNode(report_.shownPath(place), facts, sink);
}

}  // namespace

int runAudit(Args args, Io& io) {
  static constexpr OptionParser parser{"audit", kAuditOptions};
  auto parsed = parseCommandOptions(parser, args, io);
  if (!parsed) return 2;
  std::string target(parsed->remaining().empty() ? kDefaultTarget : parsed->remaining().front());
  auto st = statPath(target);
  if (st && !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
    io.console.fail("target must be file or directory");
    return 2;
  }
  Audit audit(parsed->text("hub"));
  if (!st) {
    audit.fault(st.error());
  } else if (S_ISREG(st->st_mode)) {
    audit.file(AT_FDCWD, target, target);
  } else {
    walkConfTree(target, audit);
  }
  audit.finish();
  return audit.print(io.console);
}

}  // namespace tunrig
