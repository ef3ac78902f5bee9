// The key table: a rule for every key, where each key belongs, and the opening every key's line
// shares (a repeat, an empty value, a line without "=", what a refusal marks).
#include "conf/keytable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf/wggrammar.h"
#include "conf_fixture.h"

namespace tunrig {
namespace {

using test::Recorder;

// Checks the table of per-key rules and the shared step that applies a rule to a line of the file.
// One test walks the table and compares each rule with what the key helpers say about its key; the
// others open an [Interface] and a [Peer], feed entries through readKeyLine, and compare the
// findings and the marks left in CheckState. The sections have to be opened first, because the
// per-peer marks and values are read back from the state afterwards.
constexpr ConfKey kWgInterfaceKeys[] = {ConfKey::PrivateKey, ConfKey::ListenPort, ConfKey::FwMark};
constexpr ConfKey kWgPeerKeys[] = {ConfKey::PublicKey, ConfKey::PresharedKey, ConfKey::AllowedIPs,
                                   ConfKey::Endpoint, ConfKey::PersistentKeepalive};

TEST(KeyTable, EveryKeyHasItsRule) {
  // Counting starts at 1, so the enum value 0 is not looked up as a key.
  for (size_t i = 1; i < kConfKeyCount; ++i) {
    const auto key = static_cast<ConfKey>(i);
    const KeyRule& rule = keyRule(key);
    // Catches a table whose rows are out of step with the enum, where a lookup would silently
    // return another key's rule.
    EXPECT_EQ(rule.key, key) << keyName(key);
    EXPECT_EQ(rule.scope == KeyScope::WgQuick, isWgQuickKey(key)) << keyName(key);
    // wg refuses a line without a value; wg-quick reads one.
    EXPECT_EQ(rule.emptyRefused, !isWgQuickKey(key)) << keyName(key);
    // A line without "=" never reaches a wg key: wg refuses it as a line.
    if (!isWgQuickKey(key)) {
      EXPECT_EQ(rule.bare, Bare::Ignored) << keyName(key);
    }
  }
  for (ConfKey key : kWgInterfaceKeys) EXPECT_EQ(keyRule(key).scope, KeyScope::Interface);
  for (ConfKey key : kWgPeerKeys) EXPECT_EQ(keyRule(key).scope, KeyScope::Peer);
  // Of the wg keys only AllowedIPs is a list; the others keep one value.
  for (ConfKey key : kWgPeerKeys) {
    // Repeated AllowedIPs lines add up, so a repeat is normal. For the other peer keys a second
    // line replaces the first, which deserves a warning.
    EXPECT_EQ(keyRule(key).repeat, key == ConfKey::AllowedIPs ? Repeat::Silent : Repeat::Warned);
  }
  EXPECT_TRUE(keyRule(ConfKey::PrivateKey).secret);
  EXPECT_TRUE(keyRule(ConfKey::PresharedKey).secret);
  EXPECT_FALSE(keyRule(ConfKey::PublicKey).secret);
}

// The entry's name comes from keyName, and its value is a view, so the text passed in must stay
// alive while the entry is used.
ConfEntry entry(ConfKey key, std::string_view value, int line, bool hasEquals = true) {
  return ConfEntry{key, isWgQuickKey(key), hasEquals, keyName(key), value, line};
}

// The lines read one after the other in one [Peer] (after an [Interface]); the findings.
std::vector<std::string> readLines(CheckState& state, const std::vector<ConfEntry>& entries) {
  openSection(state, ConfSection{SectionKind::Interface, "[Interface]", 1, true});
  openSection(state, ConfSection{SectionKind::Peer, "[Peer]", 2});
  for (const ConfEntry& e : entries) readKeyLine(state, keyRule(e.key), e);
  Recorder r;
  state.out.sendTo(r);
  return r.lines;
}

TEST(KeyTable, ASecondLineOfAKeyThatKeepsOneValueIsAWarning) {
  CheckState state(nullptr);
  EXPECT_EQ(readLines(state, {entry(ConfKey::PersistentKeepalive, "25", 3),
                              entry(ConfKey::AllowedIPs, "10.8.0.0/24", 4),
                              entry(ConfKey::PersistentKeepalive, "x", 5),
                              entry(ConfKey::AllowedIPs, "10.9.0.0/24", 6),
                              entry(ConfKey::PersistentKeepalive, "", 7)}),
            (std::vector<std::string>{
                "5 warning PersistentKeepalive given again: wg takes this one, not line 3's",
                "5 error PersistentKeepalive x: not off or a number 0-65535",
                "7 warning PersistentKeepalive given again: wg takes this one, not line 3's",
                "7 error PersistentKeepalive: no value"}));
  EXPECT_EQ(state.peerKeys.firstLine(ConfKey::PersistentKeepalive), 3);
  EXPECT_EQ(state.peer().allowedIPs.size(), 2u);
}

TEST(KeyTable, ARefusalIsMarkedForItsKey) {
  CheckState state(nullptr);
  EXPECT_EQ(readLines(state, {entry(ConfKey::AllowedIPs, "10.8.0.0/24", 3),
                              entry(ConfKey::PresharedKey, "", 4)}),
            std::vector<std::string>{"4 error PresharedKey: no value"});
  EXPECT_FALSE(state.peerKeys.anyRefused(ConfKey::AllowedIPs));
  EXPECT_TRUE(state.peerKeys.anyRefused(ConfKey::PresharedKey));
  // PresharedKey is marked secret in its rule, so its refused line is also recorded here. Further
  // down, a refused AllowedIPs leaves this field at -1.
  EXPECT_EQ(state.refusedSecretLine, 4);

  CheckState lists(nullptr);
  readLines(lists,
            {entry(ConfKey::AllowedIPs, "10.8.0.0/24,", 3), entry(ConfKey::Endpoint, "h:1", 4)});
  EXPECT_TRUE(lists.peerKeys.anyRefused(ConfKey::AllowedIPs));
  EXPECT_FALSE(lists.peerKeys.anyRefused(ConfKey::Endpoint));
  EXPECT_EQ(lists.refusedSecretLine, -1);
}

TEST(KeyTable, EveryLineOfAKeyThatKeepsOneValueForgetsTheOneBefore) {
  CheckState state(nullptr);
  readLines(state, {entry(ConfKey::Endpoint, "h:1", 3), entry(ConfKey::Endpoint, "", 4)});
  EXPECT_FALSE(state.peer().endpoint.has_value());
  // Read directly, because another call to readLines would open new sections instead of adding to
  // this [Peer].
  readKeyLine(state, keyRule(ConfKey::Endpoint), entry(ConfKey::Endpoint, "h:2", 5));
  ASSERT_TRUE(state.peer().endpoint.has_value());
  EXPECT_EQ(state.peer().endpoint->value.port, "2");
}

TEST(KeyTable, AWgQuickKeyAloneOnItsLine) {
  CheckState state(nullptr);
  // Builds a line that holds only the key: there is no "=", and the key's own name serves as the
  // value, just as the messages below describe it.
  const auto bare = [](ConfKey key, int line) { return entry(key, keyName(key), line, false); };
  EXPECT_EQ(
      readLines(state, {bare(ConfKey::Address, 3), bare(ConfKey::MTU, 4), bare(ConfKey::DNS, 5),
                        bare(ConfKey::SaveConfig, 6), bare(ConfKey::Table, 7)}),
      (std::vector<std::string>{
          "3 error Address without \"= value\": wg-quick reads Address as its value",
          "4 error MTU without \"= value\": wg-quick reads MTU as its value",
          "6 error SaveConfig without \"= value\": wg-quick reads SaveConfig as its value",
          "7 warning Table without \"= value\": wg-quick reads Table as its value"}));
  EXPECT_TRUE(state.interfaceKeys.anyRefused(ConfKey::Address));
  // The line is recorded even though its value was refused, so later checks can still tell that an
  // Address line was there.
  EXPECT_EQ(state.facts.firstAddressLine, 3);
  EXPECT_TRUE(state.interfaceKeys.anyRefused(ConfKey::MTU));
  EXPECT_FALSE(state.interfaceKeys.anyRefused(ConfKey::Table));
}

}  // namespace
}  // namespace tunrig
