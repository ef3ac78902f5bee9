/*
 * Holds one constant row for each ConfKey and reads a key's line by it. keyRule hands out the row;
 * readKeyLine then picks the scope's KeyLines, notes a repeat, runs the row's start hook and lets
 * readValue judge the value, itself or through the row's reader. Findings go to state.out, and a
 * false result marks the key as refused in that scope for the checks that follow the file.
 */
#include "conf/keytable.h"

#include "base/text.h"
#include "conf/wgkeys.h"
#include "conf/wgquickrules.h"

namespace tunrig {

namespace {

using enum KeyScope;
using enum Repeat;
using enum Bare;

constexpr bool kRefused = true;  // an empty value
constexpr bool kRead = false;
constexpr bool kSecret = true;

// A missing row fails the static_assert below: the rows after it shift, and the last is
// zero-filled with the key Unknown. Rows with kRead pass an empty value on, so their readers have
// to cope with one.
constexpr KeyRule kRules[kConfKeyCount] = {
    {ConfKey::Unknown, Interface, Silent, kRead, Ignored, false, nullptr, nullptr},
    {ConfKey::PrivateKey, Interface, Warned, kRefused, Ignored, kSecret, forgetPrivateKey,
     readPrivateKey},
    {ConfKey::ListenPort, Interface, Warned, kRefused, Ignored, false, forgetListenPort,
     readListenPort},
    {ConfKey::FwMark, Interface, Warned, kRefused, Ignored, false, nullptr, readFwMark},
    {ConfKey::PublicKey, Peer, Warned, kRefused, Ignored, false, nullptr, readPublicKey},
    {ConfKey::PresharedKey, Peer, Warned, kRefused, Ignored, kSecret, nullptr, readPresharedKey},
    {ConfKey::AllowedIPs, Peer, Silent, kRefused, Ignored, false, nullptr, readAllowedIPs},
    {ConfKey::Endpoint, Peer, Warned, kRefused, Ignored, false, forgetEndpoint, readEndpoint},
    {ConfKey::PersistentKeepalive, Peer, Warned, kRefused, Ignored, false, nullptr, readKeepalive},
    {ConfKey::Address, WgQuick, Silent, kRead, Error, false, noteAddressLine, readAddress},
    {ConfKey::MTU, WgQuick, Silent, kRead, Error, false, nullptr, readMtu},
    // wg-quick's own business: it hands it to resolvconf.
    {ConfKey::DNS, WgQuick, Silent, kRead, Ignored, false, nullptr, nullptr},
    {ConfKey::Table, WgQuick, Silent, kRead, Warning, false, nullptr, readTable},
    // wg-quick's own business: it hands them to the shell.
    {ConfKey::PreUp, WgQuick, Silent, kRead, Ignored, false, nullptr, nullptr},
    {ConfKey::PreDown, WgQuick, Silent, kRead, Ignored, false, nullptr, nullptr},
    {ConfKey::PostUp, WgQuick, Silent, kRead, Ignored, false, nullptr, nullptr},
    {ConfKey::PostDown, WgQuick, Silent, kRead, Ignored, false, nullptr, nullptr},
    {ConfKey::SaveConfig, WgQuick, Silent, kRead, Error, false, nullptr, readSaveConfig},
};

// The table is in the order of ConfKey, so that a key is its own index.
constexpr bool inKeyOrder() {
  for (size_t i = 0; i < kConfKeyCount; ++i) {
    if (static_cast<size_t>(kRules[i].key) != i) return false;
  }
  return true;
}
static_assert(inKeyOrder());

void noteRepeat(CheckState& state, KeyLines& lines, const ConfEntry& e) {
  int& first = lines.first[static_cast<size_t>(e.key)];
  if (first == 0) {
    first = e.line;
    return;
  }
  state.out.warning(
      FindingKind::KeyRepeated, e.line,
      fillIn("{} given again: wg takes this one, not {}'s", {nameOf(e), lineRef(first)}));
}

// wg-quick reads a key alone on its line as having its own name for a value.
bool readBare(CheckState& state, Bare bare, const ConfEntry& e) {
  if (bare == Ignored) return true;
  const std::string name = nameOf(e);
  std::string text = fillIn("{} without \"= value\": wg-quick reads {} as its value", {name, name});
  if (bare == Warning) {
    state.out.warning(FindingKind::BareKey, e.line, std::move(text));
    return true;
  }
  state.out.error(refusalKind(e, FindingKind::BareKey), e.line, std::move(text));
  return false;
}

// The missing "=" is looked at first, so a bare key is not reported as an empty value. A row
// without a reader, such as DNS, accepts whatever is left.
bool readValue(CheckState& state, const KeyRule& rule, const ConfEntry& e) {
  if (!e.hasEquals) return readBare(state, rule.bare, e);
  if (e.value.empty() && rule.emptyRefused) {
    state.out.error(refusalKind(e, FindingKind::EmptyValue), e.line,
                    fillIn("{}: no value", {nameOf(e)}));
    return false;
  }
  return rule.read == nullptr || rule.read(state, e);
}

}  // namespace

const KeyRule& keyRule(ConfKey key) {
  return kRules[static_cast<size_t>(key)];
}

void readKeyLine(CheckState& state, const KeyRule& rule, const ConfEntry& e) {
  // The wg-quick keys share the KeyLines of [Interface].
  KeyLines& lines = rule.scope == Peer ? state.peerKeys : state.interfaceKeys;
  if (rule.repeat == Warned) noteRepeat(state, lines, e);
  if (rule.start != nullptr) rule.start(state, e);
  if (readValue(state, rule, e)) return;
  // Not cleared by a later accepted line: one refusal marks the key for its whole scope.
  // checkMeshAddress relies on this for Address.
  lines.refused[static_cast<size_t>(e.key)] = true;
  if (rule.secret) state.refusedSecretLine = e.line;
}

}  // namespace tunrig
