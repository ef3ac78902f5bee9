/*
 * Judges sections, refused lines and entries in line order, adding findings and facts to the
 * shared CheckState. openSection ends the section before it and starts a new peer record for a
 * [Peer]; checkEntry then sends each entry to its key's rule or reports it, by the section now
 * open. What depends on a whole section, such as a missing PublicKey, is settled only when that
 * section closes. So finishSections has to follow the last line, or the last peer goes unchecked
 * and no public key is derived.
 */
#include "conf/wggrammar.h"

#include "base/netaddr.h"
#include "base/quote.h"
#include "base/text.h"
#include "conf/keytable.h"

namespace tunrig {

namespace {

// --- unknown keys ------------------------------------------------------------------------------

// What is said of an unknown key in one place of the file.
struct UnknownKeyTexts {
  const char* noName;  // nothing before the "="
  const char* named;   // its name, safe to show, fills the {}
  const char* hidden;  // a name that may be part of a key
};

constexpr UnknownKeyTexts kBeforeAnySection = {
    "no key before \"=\" before any section", "unknown key {} before any section",
    "unknown key before any section (its name is not shown)"};
constexpr UnknownKeyTexts kInInterface = {"no key before \"=\" in [Interface]",
                                          "unknown key {} in [Interface]",
                                          "unknown key in [Interface] (its name is not shown)"};
constexpr UnknownKeyTexts kInPeer = {"no key before \"=\" in [Peer]", "unknown key {} in [Peer]",
                                     "unknown key in [Peer] (its name is not shown)"};

// A key broken over two lines leaves a tail such as "abc=" that reads as a name before "=". A name
// on the line right after a refused secret is therefore hidden even when it looks showable. The
// test for a line above 1 keeps the first line from matching a refusedSecretLine of 0.
void reportUnknownKey(CheckState& state, const ConfEntry& e, const UnknownKeyTexts& texts) {
  // The line after a refused PrivateKey or PresharedKey may hold the rest of the key.
  const bool afterRefusedSecret = e.line > 1 && e.line - 1 == state.refusedSecretLine;
  if (e.name.empty()) {
    state.out.error(FindingKind::UnknownKey, e.line, texts.noName);
  } else if (isShowableName(e.name) && !afterRefusedSecret) {
    state.out.error(FindingKind::UnknownKey, e.line, fillIn(texts.named, {showValue(e.name)}));
  } else {
    state.out.error(FindingKind::UnknownKey, e.line, texts.hidden);
  }
}

// A key wg-quick takes out of [Interface] that reached wg instead.
void wgQuickKeyMissed(CheckState& state, const ConfEntry& e) {
  // Only [Interface] and [Peer] get here, since checkEntry settles the other kinds first. In
  // order, the [Interface] cases are a header like "[Inter face]", a name like "M TU", and a plain
  // "MTU" after a stray "[x" line, which ends [Interface] for wg-quick but not for wg.
  const ConfSection& section = state.section;
  if (section.kind == SectionKind::Peer) return reportUnknownKey(state, e, kInPeer);
  const std::string name = nameOf(e);
  if (!section.wgQuickInterface) {
    state.out.error(FindingKind::WgQuickKeyToWg, e.line,
                    fillIn("{}: wg-quick does not read {} as [Interface], so wg gets the "
                           "line and refuses it",
                           {name, showValue(section.header)}));
  } else if (!equalsNoCase(e.name, keyName(e.key))) {  // it matched with blanks deleted
    state.out.error(FindingKind::WgQuickKeyToWg, e.line,
                    fillIn("{}: wg-quick takes {} only without blanks inside; wg refuses it",
                           {name, keyName(e.key)}));
  } else {
    state.out.error(FindingKind::WgQuickKeyToWg, e.line,
                    fillIn("{}: wg-quick did not take it out; wg refuses it", {name}));
  }
}

}  // namespace

// --- lines and sections ----------------------------------------------------------------------

namespace {

// Reads the section, key lines and peer of the part that ends, so it must run before openSection
// replaces them. The marks are set here because a peer's lines may come in any order.
void closeSection(CheckState& state) {
  if (state.section.kind != SectionKind::Peer) return;
  const KeyLines& keys = state.peerKeys;
  if (keys.firstLine(ConfKey::PublicKey) == 0) {
    state.out.error(FindingKind::PeerWithoutPublicKey, state.peer().line,
                    "[Peer] without PublicKey");
  }
  state.marks().hasEndpointLine = keys.firstLine(ConfKey::Endpoint) != 0;
  state.marks().refusedAllowedIPs = keys.anyRefused(ConfKey::AllowedIPs);
}

}  // namespace

void openSection(CheckState& state, const ConfSection& section) {
  closeSection(state);
  state.section = section;
  if (section.kind == SectionKind::Interface && state.firstInterfaceLine == 0) {
    state.firstInterfaceLine = section.line;
  }
  if (section.kind == SectionKind::Peer) {
    // peers and peerMarks grow together, so that one index fits both. peerKeys starts afresh, or
    // the PublicKey of one peer would hide that the next has none.
    state.facts.peers.emplace_back().line = section.line;
    state.peerMarks.emplace_back();
    state.peerKeys = KeyLines{};
  }
}

void finishSections(CheckState& state) {
  closeSection(state);
  state.section = ConfSection{};
  if (state.privateKey.line != 0) {
    state.facts.publicKey =
        Located<KeyBytes>{derivePublicKey(state.privateKey.bytes), state.privateKey.line};
    state.facts.privateKeyFingerprint = privateKeyFingerprint(state.privateKey.bytes);
  }
}

void checkRefusedLine(CheckState& state, const RefusedLine& r) {
  switch (r.fault) {
    case LineFault::ByteOrderMark:
      return state.out.error(FindingKind::ByteOrderMark, r.line,
                             "UTF-8 byte-order mark at the start of the file: wg refuses the line");
    case LineFault::NulByte:
      return state.out.error(FindingKind::NulByte, r.line, "NUL byte in the line");
    case LineFault::NoEquals:
      return state.out.error(FindingKind::NotKeyValue, r.line, "neither a section nor key = value");
    case LineFault::UnknownSection:
      // readConf gives this fault only to text that starts with "[" and ends with "]", so the size
      // is at least 2 and the subtraction cannot wrap; "[]" gives an empty name.
      if (isShowableName(r.text.substr(1, r.text.size() - 2))) {
        return state.out.error(FindingKind::UnknownSection, r.line,
                               fillIn("unknown section {}", {showValue(r.text)}));
      }
      return state.out.error(FindingKind::UnknownSection, r.line, "unknown section");
  }
}

void checkEntry(CheckState& state, const ConfEntry& e) {
  // Set before any check, so a secret that is refused or stands in the wrong section counts too.
  if (e.key == ConfKey::PrivateKey || e.key == ConfKey::PresharedKey) {
    state.facts.holdsPrivateKey = true;
  }
  if (e.byWgQuick) return readKeyLine(state, keyRule(e.key), e);
  KeyScope scope = KeyScope::Interface;
  const UnknownKeyTexts* unknown = &kInInterface;
  switch (state.section.kind) {
    case SectionKind::None:
      if (e.key == ConfKey::Unknown) return reportUnknownKey(state, e, kBeforeAnySection);
      return state.out.error(FindingKind::KeyBeforeSection, e.line,
                             fillIn("{} before any section", {nameOf(e)}));
    case SectionKind::Other:
      return;  // the section line is refused; what it holds is not wg's
    case SectionKind::Interface:
      break;
    case SectionKind::Peer:
      scope = KeyScope::Peer;
      unknown = &kInPeer;
      break;
  }
  if (e.key == ConfKey::Unknown) return reportUnknownKey(state, e, *unknown);
  const KeyRule& rule = keyRule(e.key);
  // PublicKey in [Interface] has the scope Peer, fits neither this test nor the next, and is
  // reported as an unknown key there.
  if (rule.scope == scope) return readKeyLine(state, rule, e);
  if (rule.scope == KeyScope::WgQuick) return wgQuickKeyMissed(state, e);
  reportUnknownKey(state, e, *unknown);
}

}  // namespace tunrig
