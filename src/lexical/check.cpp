#include "lexical/check.h"

#include <fcntl.h>
#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/keys.h"
#include "base/quote.h"
#include "base/secret.h"
#include "base/text.h"
#include "lexical/validators.h"
#include "sys/filecontent.h"

namespace tunrig {

namespace {

// What follows "<key>=" or "<key> =" at the front of `line`; nothing when it begins with
// neither. Any other spacing or letter case is not the key.
std::optional<std::string_view> afterKey(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  if (line.starts_with('=')) return line.substr(1);
  if (line.starts_with(" =")) return line.substr(2);
  return std::nullopt;
}

// The value is the line with every blank (U+0020 only) deleted, less its "<key>=", trimmed. The
// key names hold no blank, so deleting the blanks of what follows the key comes to the same.
// A value with no blank left inside is a view of `rest` itself; any other is put together in
// `scratch`, which only grows and is wiped before it is given back (the value may be a key).
std::string_view extractValue(std::string_view rest, std::string& scratch) {
  // Blanks at the ends go either way.
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  while (rest.ends_with(' ')) rest.remove_suffix(1);
  if (rest.find(' ') == std::string_view::npos) return trimSpace(rest);
  if (scratch.size() < rest.size()) {
    sodium_memzero(scratch.data(), scratch.size());
    scratch = std::string();
    scratch.resize(rest.size());
  }
  char* out = scratch.data();
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    std::string_view run = rest.substr(0, blank);
    std::memcpy(out, run.data(), run.size());
    out += run.size();
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return trimSpace(std::string_view(scratch.data(), static_cast<size_t>(out - scratch.data())));
}

// The values of a file's private key lines, gathered the first time a value that was rejected
// is to be shown. Every line whose name is PrivateKey counts, in whatever section or letter case:
// a secret is a secret even where the checker does not take it as one.
class PrivateKeys {
 public:
  explicit PrivateKeys(std::string_view content) : content_(content) {}

  // `value` equals one of them, or holds one that is a well-formed key: a key pasted where an
  // address belongs, that must not be printed.
  bool hiddenIn(std::string_view value) {
    if (!gathered_) gather();
    for (const SecretText& key : keys_) {
      if (key.view() == value) return true;
      if (key.size() == kKeyTextSize && value.find(key.view()) != std::string_view::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  void gather() {
    gathered_ = true;
    std::string scratch;
    for (std::string_view rest = content_;;) {
      size_t feed = rest.find('\n');
      std::string_view line = trimSpace(rest.substr(0, feed));
      size_t equals = line.find('=');
      // "PrivateKey" in any letter case, as wg reads the names of a file.
      if (equals != std::string_view::npos &&
          equalsNoCase(trimSpace(line.substr(0, equals)), "PrivateKey")) {
        std::string_view value = extractValue(line.substr(equals + 1), scratch);
        if (!value.empty()) keys_.emplace_back(value.size()).append(value);
      }
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }
    sodium_memzero(scratch.data(), scratch.size());
  }

  std::string_view content_;
  bool gathered_ = false;
  std::vector<SecretText> keys_;
};

// The state of one file's examination. The line views point into the file's buffer; the only
// memory of its own is two scratch buffers that are reused from line to line, and the private
// keys once a rejected value is to be shown.
class LineChecker {
 public:
  LineChecker(std::string_view content, Console& console)
      : console_(console), privateKeys_(content) {}
  LineChecker(const LineChecker&) = delete;
  LineChecker& operator=(const LineChecker&) = delete;
  // The values may be private keys.
  ~LineChecker() { sodium_memzero(value_.data(), value_.size()); }

  void checkLine(std::string_view line);
  // The file was cut shorter while it was read: what was checked is not the file.
  void contentLost(std::string_view path);
  CheckCounts finish();

 private:
  void checkPrivateKey(std::string_view rest);
  void checkAddress(std::string_view rest);
  void checkPublicKey(std::string_view rest);
  void checkAllowedIPs(std::string_view rest);
  // Reports `value` as "invalid <what> <value>" or "valid <what> <value>", given the first text
  // up to the value, "invalid <what> "; true when accepted.
  bool reportCIDR(std::string_view invalidWhat, std::string_view value);
  // A rejected value as its message shows it: as audit shows a value that looks like a key,
  // "(<n> characters)", when it is or holds a private key of the file.
  std::string_view shownRejected(std::string_view value);
  // Reports a key as "valid <what>" or "invalid <what>", without the key; true when accepted.
  bool reportKey(std::string_view invalidWhat, std::string_view value);

  Console& console_;
  PrivateKeys privateKeys_;
  bool inInterface_ = false;
  bool inPeer_ = false;
  bool hasInterface_ = false;
  bool hasPriv_ = false;
  bool hasAddr_ = false;
  CheckCounts counts_;
  // Holds the current value from its front; only grows, and is wiped before it is given back.
  std::string value_;
  // The quoted form of a value that cannot be shown as it stands, or the stand-in for a key.
  std::string shown_;
};

void LineChecker::checkLine(std::string_view line) {
  line = trimSpace(line);
  if (line.empty() || line.front() == '#') return;
  if (line == "[Interface]") {
    inInterface_ = true;
    hasInterface_ = true;
    inPeer_ = false;
    return;
  }
  if (line == "[Peer]") {
    inPeer_ = true;
    inInterface_ = false;
    return;
  }
  if (inInterface_) {
    if (auto rest = afterKey(line, "PrivateKey")) {
      checkPrivateKey(*rest);
    } else if (auto rest = afterKey(line, "Address")) {
      checkAddress(*rest);
    }
  } else if (inPeer_) {
    if (auto rest = afterKey(line, "PublicKey")) {
      checkPublicKey(*rest);
    } else if (auto rest = afterKey(line, "AllowedIPs")) {
      checkAllowedIPs(*rest);
    }
  }
}

void LineChecker::checkPrivateKey(std::string_view rest) {
  if (reportKey("invalid private key", extractValue(rest, value_))) hasPriv_ = true;
}

void LineChecker::checkAddress(std::string_view rest) {
  if (reportCIDR("invalid address ", extractValue(rest, value_))) hasAddr_ = true;
}

void LineChecker::checkPublicKey(std::string_view rest) {
  reportKey("invalid peer public key", extractValue(rest, value_));
}

// Every comma separates two items, so "a," and "" hold an empty item, which is rejected.
void LineChecker::checkAllowedIPs(std::string_view rest) {
  std::string_view value = extractValue(rest, value_);
  for (;;) {
    size_t comma = value.find(',');
    reportCIDR("invalid allowed IP ", trimSpace(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

bool LineChecker::reportKey(std::string_view invalidWhat, std::string_view value) {
  if (validateWGKey(value)) {
    console_.fail(invalidWhat);
    ++counts_.errs;
    return false;
  }
  // Without its first two letters, "invalid ..." is "valid ..."; the key itself is never shown.
  console_.info(invalidWhat.substr(2));
  return true;
}

bool LineChecker::reportCIDR(std::string_view invalidWhat, std::string_view value) {
  if (validateCIDR(value)) {
    console_.fail(invalidWhat, shownRejected(value));
    ++counts_.errs;
    return false;
  }
  // Without its first two letters, "invalid ..." is "valid ...". An accepted value is made of
  // ASCII digits, hex letters, ".", ":" and "/" alone, so it is shown as it stands.
  console_.info(invalidWhat.substr(2), value);
  return true;
}

std::string_view LineChecker::shownRejected(std::string_view value) {
  if (!privateKeys_.hiddenIn(value)) return showValue(value, shown_);
  shown_ = "(" + std::to_string(value.size()) + " characters)";
  return shown_;
}

void LineChecker::contentLost(std::string_view path) {
  console_.fail(showValue(path) + ": " + fileShrank(path).message);
  ++counts_.errs;
}

CheckCounts LineChecker::finish() {
  if (!hasInterface_) {
    console_.fail("missing [Interface] section");
    ++counts_.errs;
  }
  if (!hasPriv_) {
    console_.fail("missing PrivateKey in [Interface]");
    ++counts_.errs;
  }
  if (!hasAddr_) {
    console_.warn("missing Address in [Interface]");
    ++counts_.warns;
  }
  if (counts_.errs == 0 && counts_.warns == 0) console_.info("file is valid");
  return counts_;
}

CheckCounts checkRead(Result<FileContent> content, std::string_view displayPath, Console& console) {
  if (!content) {
    std::string scratch;
    std::string_view shown = showValue(displayPath, scratch);
    std::string text;
    text.reserve(shown.size() + 2 + content.error().message.size());
    text.append(shown).append(": ").append(content.error().message);
    console.fail(text);
    return {.errs = 1, .warns = 0};
  }
  // The content wipes its own buffer, if it has one, when it goes.
  MappingGuard guard(*content);
  return checkConfigText(content->text(), displayPath, console, &guard);
}

}  // namespace

CheckCounts checkConfigText(std::string_view content, std::string_view displayPath,
                            Console& console, const MappingGuard* guard) {
  std::string scratch;
  std::string_view shown = showValue(displayPath, scratch);
  std::string title;
  title.reserve(12 + shown.size());
  title.append("Validating: ").append(shown);
  console.head(title);

  LineChecker checker(content, console);
  // Every line feed ends a line, so content ending in one has a last, empty line.
  for (;;) {
    size_t feed = content.find('\n');
    checker.checkLine(content.substr(0, feed));
    if (feed == std::string_view::npos) break;
    content.remove_prefix(feed + 1);
  }
  if (guard != nullptr && guard->lost()) checker.contentLost(displayPath);
  return checker.finish();
}

CheckCounts validateConfigFile(const std::string& path, Console& console) {
  return checkRead(readRegularFile(AT_FDCWD, path, path), path, console);
}

CheckCounts validateConfigFileAt(int dirFd, const std::string& name, std::string_view displayPath,
                                 Console& console, bool listedRegular) {
  return checkRead(readRegularFile(dirFd, name, displayPath, nullptr, listedRegular), displayPath,
                   console);
}

}  // namespace tunrig
