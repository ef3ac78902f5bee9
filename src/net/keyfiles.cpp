/*
 * Compares a node's configuration with the private, public and preshared key files beside it and
 * reports where they disagree to a LineSink. checkKeyFiles takes the host from the node file's
 * name, words the repair commands and hands both to a KeyFileCheck, which looks at the three files
 * in turn. Secret keys are compared as fingerprints, and the decoded bytes are wiped once the
 * fingerprint is made. A missing or broken file does not stop the checks of the others. What was
 * learnt of the preshared key file goes back to the caller, and the private key file's fingerprint
 * too when asked for.
 */
#include "net/keyfiles.h"

#include <dirent.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/keys.h"
#include "base/quote.h"
#include "base/text.h"
#include "net/nodecommand.h"
#include "sys/filecontent.h"
#include "sys/fsys.h"

namespace tunrig {

void checkSecretMode(mode_t mode, std::string_view what, int line, LineSink& sink,
                     std::string_view secret) {
  std::string subject = what.empty() ? std::string("mode ") : std::string(what) + ": mode ";
  // At most one finding comes out, the graver one: 0644 has both read bits and gives the error
  // alone, 0640 gives the warning, 0600 nothing. Write and execute bits are not looked at.
  if (mode & S_IROTH) {
    sink.report(Severity::Error, FindingKind::PrivateKeyReadable, line,
                subject + octalMode(mode) + " lets others read the " + std::string(secret));
  } else if (mode & S_IRGRP) {
    sink.report(Severity::Warning, FindingKind::PrivateKeyReadable, line,
                subject + octalMode(mode) + " lets the group read the " + std::string(secret));
  }
}

// The pointer leads into `facts`, so it is good only while those facts live unchanged. A first
// peer without a key gives null even when a later peer has one.
const Located<KeyBytes>* nodePresharedKey(const ConfFacts& facts) {
  if (facts.peers.empty() || !facts.peers.front().presharedKey) return nullptr;
  return &*facts.peers.front().presharedKey;
}

std::string writtenLast(std::string_view first, const struct timespec& firstTime,
                        std::string_view second, const struct timespec& secondTime) {
  // Nanoseconds count only within the same second: 100 s + 900 ns is before 101 s + 5 ns. Equal
  // times are before each other in neither direction and so reach the last return.
  auto before = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
  };
  if (before(firstTime, secondTime))
    return std::string(second) + " was written after " + std::string(first);
  if (before(secondTime, firstTime))
    return std::string(first) + " was written after " + std::string(second);
  return "both were written at one time";
}

// Default values are left out: "wireguard_configs/pi_wg0.conf" gives "tunrig rotate pi", while
// "lab/pi_wg1.conf" gives "tunrig rotate pi --interface wg1 --out lab". A name without an
// underscore is taken whole as the host.
std::string rotateCommand(std::string_view path, std::string_view more) {
  std::string_view name = fileNameOf(path);
  size_t underscore = name.find('_');
  std::string command = "tunrig rotate " + std::string(name.substr(0, underscore));
  if (underscore != std::string_view::npos && endsWithIgnoreCase(name, ".conf")) {
    // The 5 is the length of ".conf". That ending has no underscore, so the one found stands
    // before it and the count cannot wrap below zero: "pi_wg1.conf" gives 11 - 2 - 1 - 5 = 3.
    std::string_view iface = name.substr(underscore + 1, name.size() - underscore - 1 - 5);
    if (iface != "wg0") command += " --interface " + std::string(iface);
  }
  std::string dir = cleanPath(directoryPart(path));
  if (dir != "wireguard_configs") command += " --out " + dir;
  return command + std::string(more);
}

namespace {

// The bytes of a key file: one key text and at most one final line feed.
std::string_view keyFileText(std::string_view content) {
  // A second line feed, or a carriage return before the first, stays in the text that decodeKey
  // gets.
  if (content.ends_with('\n')) content.remove_suffix(1);
  return content;
}

// Which of a node file and a key file beside it was written last, for a pair that disagrees.
std::string newerOfTwo(const struct timespec& conf, const struct timespec& key) {
  return writtenLast("this file", conf, "the key file", key);
}

// Serves one node file. It keeps views, references and a descriptor it does not close, so the
// name, path, sink, listing and directory given to it must outlast it.
class KeyFileCheck {
 public:
  KeyFileCheck(int dirFd, std::string_view name, std::string_view path, int line,
               const struct timespec& written, std::string remake, LineSink& sink,
               const std::vector<DirEntry>* siblings)
      : dirFd_(dirFd),
        name_(name),
        path_(path),
        line_(line),
        written_(written),
        remake_(std::move(remake)),
        sink_(sink),
        siblings_(siblings) {}
  std::optional<KeyBytes> checkPrivate(std::string_view host, const KeyBytes& fingerprint);
  void checkPublic(std::string_view host, const KeyBytes& pub);
  PskFile checkPreshared(std::string_view host, const Located<KeyBytes>* psk,
                         const std::string& fix);

 private:
  // The name of "<host><suffix>" beside the node file for the system, and as shown.
  std::pair<std::string, std::string> sibling(std::string_view host, std::string_view suffix) const;
  // The file's content, or nothing with the finding made (missing: a warning).
  // `status`, when given, receives the file's status.
  std::optional<FileContent> read(const std::string& name, const std::string& shown,
                                  struct stat* status);

  // The finding about a key file that does not hold what the node file says.
  void disagrees(const std::string& text, const struct stat& keyFile);

  int dirFd_;
  std::string_view name_;
  std::string_view path_;
  int line_;
  struct timespec written_;
  std::string remake_;  // the command that makes a fresh set
  LineSink& sink_;
  // Null when the caller has no listing; then opening a file is what tells whether it is there.
  const std::vector<DirEntry>* siblings_;
};

void KeyFileCheck::disagrees(const std::string& text, const struct stat& keyFile) {
  sink_.report(
      Severity::Error, FindingKind::KeyFileMismatch, line_,
      text + "; " + newerOfTwo(written_, keyFile.st_mtim) + "; make a fresh set with " + remake_);
}

std::pair<std::string, std::string> KeyFileCheck::sibling(std::string_view host,
                                                          std::string_view suffix) const {
  std::string file = std::string(host) + std::string(suffix);
  // The first name keeps the directory part of the node file's name, because it is opened relative
  // to dirFd_; the second is for messages only.
  return {std::string(directoryPart(name_)) + file,
          showValue(std::string(directoryPart(path_)) + file)};
}

std::optional<FileContent> KeyFileCheck::read(const std::string& name, const std::string& shown,
                                              struct stat* status) {
  const DirEntry* listed = siblings_ != nullptr ? findEntry(*siblings_, name) : nullptr;
  if (siblings_ != nullptr && listed == nullptr) {
    sink_.report(Severity::Warning, FindingKind::KeyFileMissing, line_, shown + " is missing");
    return std::nullopt;
  }
  // The last argument is true only where the listing calls the entry regular; without a listing,
  // or for a link or an unknown type, it is false.
  auto content =
      readRegularFile(dirFd_, name, shown, status, listed != nullptr && listed->type == DT_REG);
  if (!content) {
    // A listed file may have been removed since the listing was made, so ENOENT gets the same
    // warning as an unlisted name.
    if (content.error().code == ENOENT) {
      sink_.report(Severity::Warning, FindingKind::KeyFileMissing, line_, shown + " is missing");
    } else {
      sink_.report(Severity::Error, FindingKind::UnreadableKey, line_, content.error().message);
    }
    return std::nullopt;
  }
  return std::move(*content);
}

std::optional<KeyBytes> KeyFileCheck::checkPrivate(std::string_view host,
                                                   const KeyBytes& fingerprint) {
  auto [name, shown] = sibling(host, "_private.key");
  // Filled by read(), and used below only once read() has returned content.
  struct stat st;
  auto content = read(name, shown, &st);
  if (!content) return std::nullopt;
  auto priv = decodeKey(keyFileText(content->text()));
  std::optional<KeyBytes> theirs;
  if (priv) {
    theirs = privateKeyFingerprint(*priv);
    sodium_memzero(priv->data(), priv->size());
  }
  // The node file's key is known here only by its fingerprint, so fingerprints are compared. Text
  // that is no key leaves `theirs` empty and counts as a disagreement.
  if (!theirs || sodium_memcmp(theirs->data(), fingerprint.data(), fingerprint.size()) != 0)
    disagrees(shown + " does not hold this file's PrivateKey", st);
  // The mode is judged even when the key is the wrong one, so one file can give two findings.
  checkSecretMode(st.st_mode, shown, line_, sink_);
  return theirs;
}

// A public key is no secret: the bytes are compared directly, nothing is wiped and the mode is not
// checked.
void KeyFileCheck::checkPublic(std::string_view host, const KeyBytes& pub) {
  auto [name, shown] = sibling(host, "_public.key");
  struct stat st;
  auto content = read(name, shown, &st);
  if (!content) return;
  auto key = decodeKey(keyFileText(content->text()));
  if (!key || *key != pub)
    disagrees(shown + " does not hold the public key of this file's PrivateKey", st);
}

// The finding of a psk file that disagrees with the node file: `what`, and how to mend it.
PskFile KeyFileCheck::checkPreshared(std::string_view host, const Located<KeyBytes>* psk,
                                     const std::string& fix) {
  auto [name, shown] = sibling(host, "_psk.key");
  // Early returns below hand this back as it stands, which tells the caller that the file was
  // looked for but not read.
  PskFile found{.looked = true, .present = false, .fingerprint = {}, .written = {}, .shown = shown};
  const int line = psk != nullptr ? psk->line : line_;
  // Silent when the node file has no PresharedKey either, since the two sides then agree.
  auto missing = [&] {
    if (psk == nullptr) return;
    sink_.report(Severity::Error, FindingKind::PskMismatch, line,
                 shown + " is missing, but this file has a PresharedKey; " + fix);
  };
  // read() is not used here: it warns about every missing file, while a missing psk file is an
  // error or nothing, depending on `psk`.
  const DirEntry* listed = siblings_ != nullptr ? findEntry(*siblings_, name) : nullptr;
  if (siblings_ != nullptr && listed == nullptr) {
    missing();
    return found;
  }
  struct stat st;
  auto content =
      readRegularFile(dirFd_, name, shown, &st, listed != nullptr && listed->type == DT_REG);
  if (!content) {
    if (content.error().code != ENOENT) {
      sink_.report(Severity::Error, FindingKind::UnreadableKey, line, content.error().message);
    } else {
      missing();
    }
    return found;
  }
  // Set before the key is decoded, so a file with unusable text is present without a fingerprint.
  found.present = true;
  found.written = st.st_mtim;
  if (auto key = decodeKey(keyFileText(content->text()))) {
    found.fingerprint = privateKeyFingerprint(*key);
    sodium_memzero(key->data(), key->size());
  }
  const std::string when = newerOfTwo(written_, st.st_mtim);
  // A file that stands there is an error when the node file has no PresharedKey, whatever its text
  // holds. Otherwise `psk->value` is compared as a fingerprint, like the one made above.
  if (psk == nullptr) {
    sink_.report(
        Severity::Error, FindingKind::PskMismatch, line,
        shown + " holds a preshared key, but this file has no PresharedKey; " + when + "; " + fix);
  } else if (!found.fingerprint || *found.fingerprint != psk->value) {
    sink_.report(Severity::Error, FindingKind::PskMismatch, line,
                 shown + " does not hold this file's PresharedKey; " + when + "; " + fix);
  }
  checkSecretMode(st.st_mode, shown, line, sink_, "preshared key");
  return found;
}

}  // namespace

PskFile checkKeyFiles(int dirFd, const std::string& name, std::string_view path,
                      const ConfFacts& facts, const struct timespec& written, LineSink& sink,
                      const std::vector<DirEntry>* siblings,
                      std::optional<KeyBytes>* privateKeyFile) {
  std::string_view base = fileNameOf(name);
  size_t underscore = base.find('_');
  // This return leaves `privateKeyFile` untouched, and the default PskFile says that nothing was
  // looked for.
  if (underscore == std::string_view::npos || !facts.publicKey) return {};
  std::string_view host = base.substr(0, underscore);
  // A name that generate cannot have written still gets its key files checked; the fresh set
  // is then made by hand.
  std::string remake =
      regenerateCommand(showValue(path), facts).value_or("tunrig generate --ip next --force");
  KeyFileCheck check(dirFd, name, path, facts.publicKey->line, written, std::move(remake), sink,
                     siblings);
  std::optional<KeyBytes> secret = check.checkPrivate(host, facts.privateKeyFingerprint);
  // Also overwrites an earlier value with nothing when the file could not be read or held no key.
  if (privateKeyFile != nullptr) *privateKeyFile = secret;
  check.checkPublic(host, facts.publicKey->value);
  const Located<KeyBytes>* psk = nodePresharedKey(facts);
  const std::string rotate = showValue(rotateCommand(path, ""));
  // With a key in the node file the remedy is one rotation; without one, the extra psk file can be
  // matched by adding the key or removed, so both commands are offered.
  const std::string fix = psk != nullptr
                              ? "make a fresh one with " + rotate
                              : "add it to this file with " + rotate +
                                    " --psk, or take it away with " + rotate + " --no-psk";
  return check.checkPreshared(host, psk, fix);
}

}  // namespace tunrig
