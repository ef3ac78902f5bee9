// What the checks of one WireGuard file share while they read it: the findings so far, the facts,
// and what the rules must remember across lines. The rules themselves are by authority: what wg
// refuses (conf/wggrammar.h, conf/wgkeys.h, conf/wgpeers.h), what wg-quick and ip refuse
// (conf/wgquickrules.h) and what this network needs (conf/netpolicy.h); conf/keytable.h reads each
// key.
#pragma once

#include <sodium.h>

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/findings.h"
#include "conf/facts.h"
#include "conf/services.h"
#include "conf/wgconf.h"

namespace tunrig {

// The findings, kept until the file is done so that they go out in line order; those on one
// line in the order they were found. Past the budget of `spill`, they are kept in its store.
// The file's path is the sink's to add.
class HeldFindings {
 public:
  HeldFindings() = default;
  explicit HeldFindings(FindingSpill spill) : list_(spill) {}
  void error(FindingKind kind, int line, std::string text) {
    list_.add({Severity::Error, kind, {}, line, std::move(text)});
  }
  void warning(FindingKind kind, int line, std::string text) {
    list_.add({Severity::Warning, kind, {}, line, std::move(text)});
  }
  void sendTo(LineSink& sink);

 private:
  LineOrderedFindings list_;
};

// `pattern` with each "{}" replaced by the next of `words`: a message is written out whole, its
// values filled in.
std::string fillIn(std::string_view pattern, std::initializer_list<std::string_view> words);

// A value of a known key that is not a secret, as a message shows it: quoted where it needs it,
// and only its length when it looks like a key.
std::string shown(std::string_view value);

// True for a short name of letters, digits, "_", "-", brackets and blanks: an unknown key or
// section name that may be shown (a key pasted without its name is not one).
bool isShowableName(std::string_view s);

// The name of a key as written, for a message.
std::string nameOf(const ConfEntry& e);

// The kind of a refused line: a PrivateKey line refused for any reason is its own kind, as it
// leaves the interface without a key.
inline FindingKind refusalKind(const ConfEntry& e, FindingKind kind) {
  return e.key == ConfKey::PrivateKey ? FindingKind::BadPrivateKey : kind;
}

constexpr size_t kConfKeyCount = static_cast<size_t>(ConfKey::SaveConfig) + 1;

// Of each key within one scope: its first line, and whether a line of it was refused.
struct KeyLines {
  std::array<int, kConfKeyCount> first{};  // 0 before the key's first line
  std::array<bool, kConfKeyCount> refused{};

  int firstLine(ConfKey key) const { return first[static_cast<size_t>(key)]; }
  bool anyRefused(ConfKey key) const { return refused[static_cast<size_t>(key)]; }
};

// What the checks after the file need of one [Peer] beside its facts.
struct PeerMarks {
  bool hasEndpointLine : 1 = false;
  bool endpointBracketed : 1 = false;  // its accepted Endpoint was written "[host]:port"
  bool refusedAllowedIPs : 1 = false;  // an AllowedIPs item or line was refused
  bool dropped : 1 = false;            // its key is the file's own: wg ignores it
};

// The private key wg will use, wiped when the checks are done.
struct KeptPrivateKey {
  KeyBytes bytes{};
  int line = 0;  // 0 when the last PrivateKey line was refused
  ~KeptPrivateKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

struct CheckState {
  explicit CheckState(const UdpServices* udpServices, FindingSpill spill = {})
      : services(udpServices), out(spill) {}
  CheckState(const CheckState&) = delete;
  CheckState& operator=(const CheckState&) = delete;

  const UdpServices* services;
  HeldFindings out;
  ConfFacts facts;                   // its peers include the dropped ones until the checks are done
  std::vector<PeerMarks> peerMarks;  // one for each of facts.peers
  ConfSection section;               // the section being read
  int firstInterfaceLine = 0;        // 0 without an [Interface]
  KeyLines interfaceKeys;            // of every [Interface]: wg reads them as one
  KeyLines peerKeys;                 // of the [Peer] being read
  KeptPrivateKey privateKey;
  // The last PrivateKey or PresharedKey line that was refused: the line after it may hold the
  // rest of a key broken in two.
  int refusedSecretLine = -1;
  // The line of a Table that names the main table (main, 254), where the kernel has put the
  // Address's own route already; 0 without one.
  int mainTableLine = 0;
  std::vector<CommentLine> header;  // the comment lines before the first section

  PeerFacts& peer() { return facts.peers.back(); }
  PeerMarks& marks() { return peerMarks.back(); }
};

}  // namespace tunrig
