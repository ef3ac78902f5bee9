// Which of audit's findings status shows, by kind and by the file they stand at.
#include "net/statusfindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunrig {
namespace {

constexpr const char* kHub = "hub.conf";
constexpr const char* kInTable = "in_wg0.conf";     // a node with a public key: a row of the table
constexpr const char* kKeyless = "nokey_wg0.conf";  // read, but without a usable key
constexpr const char* kUnread = "unread_wg0.conf";  // not among audit's nodes at all

std::vector<Node> nodes() {
  std::vector<Node> out(2);
  out[0].path = kInTable;
  out[0].publicKey = KeyBytes{1};
  out[1].path = kKeyless;
  return out;
}

std::vector<std::string> shownOf(std::vector<Finding> audit, bool hubRead) {
  const std::vector<Node> audited = nodes();
  std::vector<std::string> out;
  for (const Finding& f : statusFindings(std::move(audit), audited, kHub, hubRead)) {
    out.push_back(f.path + ":" + std::to_string(f.line) + " " + std::string(kindCode(f.kind)));
  }
  return out;
}

TEST(StatusFindings, ShownByKindAndPlace) {
  struct Case {
    const char* path;
    Severity severity;
    FindingKind kind;
    bool hubRead;
    bool shown;
  };
  constexpr Severity E = Severity::Error, W = Severity::Warning;
  const Case cases[] = {
      // The hub file read: its errors and its SaveConfig warning; the drift says the rest.
      {kHub, W, FindingKind::SaveConfig, true, true},
      {kHub, W, FindingKind::KeyRepeated, true, false},
      {kHub, E, FindingKind::NoListenPort, true, true},
      {kHub, E, FindingKind::BadPrivateKey, true, true},
      {kHub, E, FindingKind::OthersMayWrite, true, true},
      // The hub file not read: why not, and who else may write it.
      {kHub, E, FindingKind::UnreadableHub, false, true},
      {kHub, E, FindingKind::OthersMayWrite, false, true},
      {kHub, W, FindingKind::PrivateKeyReadable, false, false},
      // At no file: the walk's faults.
      {"", E, FindingKind::UnreadableTree, true, true},
      // A node of the table: its row says what status knows of it.
      {kInTable, E, FindingKind::AddressUsed, true, false},
      {kInTable, E, FindingKind::KeyFileMismatch, true, false},
      // A node left out of the table: why, by an error.
      {kKeyless, E, FindingKind::BadPrivateKey, true, true},
      {kKeyless, E, FindingKind::BadAddress, true, true},
      {kKeyless, W, FindingKind::KeyRepeated, true, false},
      {kUnread, E, FindingKind::UnreadableFile, true, true},
      {kUnread, W, FindingKind::KeyFileMissing, true, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    if (c.shown) expected.push_back(std::string(c.path) + ":3 " + std::string(kindCode(c.kind)));
    EXPECT_EQ(shownOf({Finding{c.severity, c.kind, c.path, 3, "text"}}, c.hubRead), expected)
        << c.path << " " << kindCode(c.kind);
  }
}

// One error for a node file left out of the table: of one without a key the last about its
// PrivateKey (the one wg takes), else its first; the order is audit's.
TEST(StatusFindings, OneErrorPerFileLeftOut) {
  auto at = [](const char* path, int line, FindingKind kind) {
    return Finding{Severity::Error, kind, path, line, "text"};
  };
  std::vector<Finding> audit = {
      at(kKeyless, 2, FindingKind::UnknownKey),
      at(kKeyless, 3, FindingKind::BadPrivateKey),
      at(kUnread, 0, FindingKind::UnreadableFile),
      at(kUnread, 0, FindingKind::OthersMayWrite),
      at(kKeyless, 5, FindingKind::ZeroPrivateKey),
      at(kKeyless, 6, FindingKind::BadAddress),
      at("other_wg0.conf", 1, FindingKind::NotKeyValue),
      at("other_wg0.conf", 4, FindingKind::BadPrivateKey),
  };
  EXPECT_EQ(shownOf(std::move(audit), true),
            (std::vector<std::string>{"nokey_wg0.conf:5 zero-private-key",
                                      "unread_wg0.conf:0 unreadable-file",
                                      "other_wg0.conf:1 not-key-value"}));
}

// Who else may change the hub file is told by its own kind at the hub file; the same kind at a
// node file, or another error of the hub file, leaves the file to be loaded.
TEST(StatusFindings, OthersMayChangeHubByKindAtTheHubFile) {
  auto at = [](const char* path, FindingKind kind) {
    return Finding{Severity::Error, kind, path, 0, "text"};
  };
  const std::vector<Finding> none = {at(kHub, FindingKind::NoListenPort),
                                     at(kKeyless, FindingKind::OthersMayWrite)};
  EXPECT_FALSE(othersMayChangeHub(none, kHub));
  EXPECT_FALSE(othersMayChangeHub({}, kHub));
  const std::vector<Finding> hub = {at(kKeyless, FindingKind::BadAddress),
                                    at(kHub, FindingKind::OthersMayWrite)};
  EXPECT_TRUE(othersMayChangeHub(hub, kHub));
}

}  // namespace
}  // namespace tunrig
