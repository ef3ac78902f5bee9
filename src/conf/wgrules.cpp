#include "conf/wgrules.h"

#include <sodium.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "conf/wgconf.h"
#include "conf/wgvalues.h"

namespace tunrig {

namespace {

// ---------------------------------------------------------------------------------------------
// Findings, kept until the file is done so that they go out in line order.

struct Finding {
  Severity severity;
  int line;
  std::string text;
};

class FindingList {
 public:
  void error(int line, std::string text) {
    list_.push_back({Severity::Error, line, std::move(text)});
  }
  void warning(int line, std::string text) {
    list_.push_back({Severity::Warning, line, std::move(text)});
  }
  void sendTo(LineSink& sink) {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    for (Finding& f : list_) sink.report(f.severity, f.line, std::move(f.text));
  }

 private:
  std::vector<Finding> list_;
};

std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  out.reserve(n);
  for (std::string_view p : pieces) out.append(p);
  return out;
}

// ---------------------------------------------------------------------------------------------
// What may be shown of a text that is not the value of a known key: a key name written wrong may
// be a key text pasted without its name, or the rest of a key broken over two lines.

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// True when `s` holds 20 or more base64 characters in a row: too much like part of a key.
bool looksLikeKeyMaterial(std::string_view s) {
  int run = 0;
  for (char c : s) {
    run = isBase64Char(c) ? run + 1 : 0;
    if (run >= 20) return true;
  }
  return false;
}

// A name shown in a message: short, of letters, digits, "_", "-", brackets and blanks.
bool isShowableName(std::string_view s) {
  if (s.empty() || s.size() > 24) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '[' || c == ']' || c == ' ' || c == '\t';
  });
}

// A value of a known key that is not a secret, shown unless it looks like a key.
std::string shown(std::string_view value) {
  if (looksLikeKeyMaterial(value)) return "(" + std::to_string(value.size()) + " characters)";
  return showValue(value);
}

// ---------------------------------------------------------------------------------------------
// One file's checks.

// What is known of one [Peer] while it is read.
struct PeerState {
  const ConfSection* section = nullptr;
  PeerFacts facts;
  int publicKeyLines = 0;  // PublicKey lines, accepted or not
  // The first line of each key wg keeps one value of.
  int publicKeyLine = 0, presharedKeyLine = 0, endpointLine = 0, keepaliveLine = 0;
  int endpointPort = -1;          // the accepted Endpoint's port, -1 without
  std::string_view endpointText;  // the accepted Endpoint as wg reads it
  int refusedAllowedIPs = 0;      // AllowedIPs items or lines refused
  bool dropped = false;           // its key is the file's own: wg ignores it
  int sameKeyAs = -1;             // the index of the first [Peer] with its key
};

class ConfChecker {
 public:
  ConfChecker(std::string_view text, const UdpServices* services)
      : doc_(parseConf(text)), services_(services) {}
  ~ConfChecker() { sodium_memzero(privateKey_.data(), privateKey_.size()); }

  // The checks every file gets, hub's or node's.
  void checkCommon() {
    checkRefusedLines();
    for (const ConfSection& section : doc_.sections()) {
      if (section.kind == SectionKind::Interface && firstInterface_ == nullptr) {
        firstInterface_ = &section;
      }
      if (section.kind == SectionKind::Peer) {
        PeerState& peer = peers_.emplace_back();
        peer.section = &section;
        peer.facts.line = section.line;
      }
      for (const ConfEntry& e : doc_.entries(section)) checkEntry(section, e);
    }
    finishInterface();
    finishPeers();
    checkAddressRepeats();
    checkPeerOverlaps();
  }

  void checkNode(const HubExpectation& hub) {
    checkInterfacePresence();
    mesh_ = meshAddressOf(hub.network, /*forHub=*/false, hub);
    checkHeader();
    checkHubPeer(hub);
  }

  void checkHub(const IpNetwork& network) {
    checkInterfacePresence();
    HubExpectation none;
    none.hasAddress = false;
    mesh_ = meshAddressOf(network, /*forHub=*/true, none);
    checkHeader();
    if (firstInterface_ != nullptr) {
      if (!facts_.listenPort) {
        if (listenPortLines_ == 0) {
          out_.error(firstInterface_->line,
                     "[Interface] without ListenPort: nodes cannot reach the hub");
        }
      } else if (facts_.listenPort->value == 0) {
        out_.error(facts_.listenPort->line,
                   "ListenPort 0: a random port, nodes cannot reach the hub");
      }
    }
    if (facts_.saveConfigLine) {
      out_.warning(*facts_.saveConfigLine,
                   "SaveConfig true: wg-quick rewrites this file on down and drops its comments");
    }
  }

  ConfFacts finish(LineSink& sink) {
    out_.sendTo(sink);
    for (PeerState& p : peers_) {
      if (!p.dropped) facts_.peers.push_back(std::move(p.facts));
    }
    return std::move(facts_);
  }

 private:
  // --- lines and entries ---------------------------------------------------------------------

  void checkRefusedLines() {
    for (const RefusedLine& r : doc_.refused()) {
      switch (r.fault) {
        case LineFault::ByteOrderMark:
          out_.error(r.line, "UTF-8 byte-order mark at the start of the file: wg refuses the line");
          break;
        case LineFault::NulByte:
          out_.error(r.line, "NUL byte in the line");
          break;
        case LineFault::NoEquals:
          out_.error(r.line, "neither a section nor key = value");
          break;
        case LineFault::UnknownSection:
          out_.error(r.line, isShowableName(r.text.substr(1, r.text.size() - 2))
                                 ? "unknown section " + showValue(r.text)
                                 : std::string("unknown section"));
          break;
      }
    }
  }

  // The name of a known key as written; unknown names only when safe to show.
  static std::string nameOf(const ConfEntry& e) { return showValue(e.name); }

  std::string unknownKey(const ConfEntry& e, std::string_view where) {
    if (e.name.empty()) return cat({"no key before \"=\" ", where});
    if (isShowableName(e.name) && !afterRefusedSecret(e.line)) {
      return cat({"unknown key ", showValue(e.name), " ", where});
    }
    return cat({"unknown key ", where, " (its name is not shown)"});
  }

  // True when the line before `line` is a PrivateKey or PresharedKey that was refused: the line
  // may hold the rest of a key broken in two.
  bool afterRefusedSecret(int line) const { return line - 1 == refusedSecretLine_ && line > 1; }

  void checkEntry(const ConfSection& section, const ConfEntry& e) {
    if (e.key == ConfKey::PrivateKey || e.key == ConfKey::PresharedKey)
      facts_.holdsPrivateKey = true;
    if (e.byWgQuick) return checkWgQuickEntry(e);
    switch (section.kind) {
      case SectionKind::None:
        if (e.key == ConfKey::Unknown) {
          out_.error(e.line, unknownKey(e, "before any section"));
        } else {
          out_.error(e.line, nameOf(e) + " before any section");
        }
        return;
      case SectionKind::Other:
        return;  // the section line is refused; what it holds is not wg's
      case SectionKind::Interface:
        return checkInterfaceEntry(section, e);
      case SectionKind::Peer:
        return checkPeerEntry(peers_.back(), e);
    }
  }

  // A key wg-quick takes out of [Interface] that reached wg instead.
  void wgQuickKeyMissed(const ConfSection& section, const ConfEntry& e) {
    if (section.kind == SectionKind::Peer) {
      out_.error(e.line, unknownKey(e, "in [Peer]"));
    } else if (!section.wgQuickInterface) {
      out_.error(e.line, cat({nameOf(e), ": wg-quick does not read ", showValue(section.header),
                              " as [Interface], so wg gets the line and refuses it"}));
    } else if (!equalsNoCase(e.name, keyName(e.key))) {  // it matched with blanks deleted
      out_.error(e.line, cat({nameOf(e), ": wg-quick takes ", keyName(e.key),
                              " only without blanks inside; wg refuses it"}));
    } else {
      out_.error(e.line, cat({nameOf(e), ": wg-quick did not take it out; wg refuses it"}));
    }
  }

  bool refuseEmpty(const ConfEntry& e) {
    if (!e.value.empty()) return false;
    out_.error(e.line, nameOf(e) + ": no value");
    if (e.key == ConfKey::PrivateKey || e.key == ConfKey::PresharedKey) refusedSecretLine_ = e.line;
    return true;
  }

  // A key given twice where wg keeps one value.
  void noteRepeat(int& firstLine, const ConfEntry& e) {
    if (firstLine != 0) {
      out_.warning(e.line, cat({nameOf(e), " given again: wg takes this one, not ",
                                lineRef(firstLine), "'s"}));
    } else {
      firstLine = e.line;
    }
  }

  void checkInterfaceEntry(const ConfSection& section, const ConfEntry& e) {
    switch (e.key) {
      case ConfKey::PrivateKey:
        noteRepeat(privateKeyLine_, e);
        acceptedPrivateKeyLine_ = 0;  // wg uses the last one, or refuses the file
        if (refuseEmpty(e)) return;
        if (std::optional<KeyBytes> key = decodeKey(e.value)) {
          sodium_memzero(privateKey_.data(), privateKey_.size());
          privateKey_ = *key;
          sodium_memzero(key->data(), key->size());
          acceptedPrivateKeyLine_ = e.line;
        } else {
          refuseKey(e);
        }
        return;
      case ConfKey::ListenPort:
        ++listenPortLines_;
        noteRepeat(listenPortLine_, e);
        facts_.listenPort.reset();
        if (refuseEmpty(e)) return;
        if (std::optional<int> port = checkPort(e, e.value, /*endpoint=*/false)) {
          facts_.listenPort = Located<int>{*port, e.line};
        }
        return;
      case ConfKey::FwMark:
        noteRepeat(fwMarkLine_, e);
        if (refuseEmpty(e)) return;
        if (!isFwMark(e.value)) {
          out_.error(e.line,
                     cat({nameOf(e), " ", shown(e.value), ": not off or a number 0-0xffffffff"}));
        }
        return;
      case ConfKey::Unknown:
        out_.error(e.line, unknownKey(e, "in [Interface]"));
        return;
      default:
        if (isWgQuickKey(e.key)) return wgQuickKeyMissed(section, e);
        out_.error(e.line, unknownKey(e, "in [Interface]"));
        return;
    }
  }

  void checkPeerEntry(PeerState& peer, const ConfEntry& e) {
    switch (e.key) {
      case ConfKey::PublicKey:
        ++peer.publicKeyLines;
        noteRepeat(peer.publicKeyLine, e);
        if (refuseEmpty(e)) return;
        if (std::optional<KeyBytes> key = decodeKey(e.value)) {
          peer.facts.publicKey = Located<KeyBytes>{*key, e.line};
        } else {
          peer.facts.publicKey.reset();
          refuseKey(e);
        }
        return;
      case ConfKey::PresharedKey:
        noteRepeat(peer.presharedKeyLine, e);
        if (refuseEmpty(e)) return;
        if (std::optional<KeyBytes> key = decodeKey(e.value)) {
          sodium_memzero(key->data(), key->size());
        } else {
          refuseKey(e);
        }
        return;
      case ConfKey::AllowedIPs:
        if (refuseEmpty(e)) {
          ++peer.refusedAllowedIPs;
          return;
        }
        checkAllowedIPs(peer, e);
        return;
      case ConfKey::Endpoint:
        noteRepeat(peer.endpointLine, e);
        peer.facts.endpoint.reset();
        peer.endpointPort = -1;
        if (refuseEmpty(e)) return;
        checkEndpoint(peer, e);
        return;
      case ConfKey::PersistentKeepalive:
        noteRepeat(peer.keepaliveLine, e);
        if (refuseEmpty(e)) return;
        if (!isKeepalive(e.value)) {
          out_.error(e.line,
                     cat({nameOf(e), " ", shown(e.value), ": not off or a number 0-65535"}));
        }
        return;
      default:
        if (isWgQuickKey(e.key)) return wgQuickKeyMissed(*peer.section, e);
        out_.error(e.line, unknownKey(e, "in [Peer]"));
        return;
    }
  }

  void refuseKey(const ConfEntry& e) {
    if (e.key == ConfKey::PrivateKey || e.key == ConfKey::PresharedKey) refusedSecretLine_ = e.line;
    out_.error(e.line, nameOf(e) + ": not a valid key (44 base64 characters decoding to 32 bytes)");
  }

  // A ListenPort or Endpoint port; the port wg uses when it takes it.
  std::optional<int> checkPort(const ConfEntry& e, std::string_view port, bool endpoint) {
    const std::string subject = endpoint ? cat({nameOf(e), " ", shown(e.value), ": port"})
                                         : cat({nameOf(e), " ", shown(port)});
    const PortReading r = readPort(port, services_);
    switch (r.kind) {
      case PortReading::Number:
        if (endpoint && r.port == 0) {
          out_.error(e.line, subject + " 0");
          return std::nullopt;
        }
        return r.port;
      case PortReading::Negative:
        out_.error(e.line, subject + (endpoint ? " is negative" : ": negative"));
        return std::nullopt;
      case PortReading::OverMax:
        out_.error(e.line, subject + (endpoint ? " over 65535" : ": over 65535"));
        return std::nullopt;
      case PortReading::ServiceName:
        out_.warning(e.line, cat({subject, endpoint ? " is" : ":", " a service name (",
                                  std::to_string(r.port), ")"}));
        return r.port;
      case PortReading::Unknown:
        break;
    }
    out_.error(e.line, subject + (endpoint ? " is not a number or known service name"
                                           : ": not a port number or known service name"));
    return std::nullopt;
  }

  void checkAllowedIPs(PeerState& peer, const ConfEntry& e) {
    bool emptyItem = false;
    std::string_view rest = e.value;
    while (true) {
      const size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      if (item.empty()) {
        emptyItem = true;
        ++peer.refusedAllowedIPs;
      } else if (std::optional<IpNetwork> net = readAllowedIP(e, item)) {
        if (hasHostBits(*net)) {
          out_.warning(e.line, cat({nameOf(e), " ", shown(item), " has host bits set"}));
        }
        peer.facts.allowedIPs.push_back({*net, e.line});
      } else {
        ++peer.refusedAllowedIPs;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (emptyItem) out_.error(e.line, nameOf(e) + ": empty item in the list");
  }

  std::optional<IpNetwork> readAllowedIP(const ConfEntry& e, std::string_view item) {
    if (std::optional<IpNetwork> net = parseNetwork(item)) return net;
    const size_t slash = item.find('/');
    const std::string_view fault = addressFault(item.substr(0, slash));
    if (!fault.empty()) {
      out_.error(e.line,
                 cat({nameOf(e), " ", shown(item), ": not an address wg takes (", fault, ")"}));
    } else {
      const bool v6 = item.substr(0, slash).find(':') != std::string_view::npos;
      out_.error(e.line, cat({nameOf(e), " ", shown(item),
                              allDigits(item.substr(slash + 1))
                                  ? (v6 ? ": prefix over 128" : ": prefix over 32")
                                  : ": prefix is not a number"}));
    }
    return std::nullopt;
  }

  void checkEndpoint(PeerState& peer, const ConfEntry& e) {
    const std::string subject = cat({nameOf(e), " ", shown(e.value), ": "});
    const EndpointParts parts = splitEndpoint(e.value);
    switch (parts.fault) {
      case EndpointParts::NoClosingBracket:
        return out_.error(e.line, subject + "no closing ]");
      case EndpointParts::NoPort:
        return out_.error(e.line, subject + "no port");
      case EndpointParts::None:
        break;
    }
    const HostReading host = readHost(parts.host);
    switch (host.kind) {
      case HostReading::Empty:
        return out_.error(e.line, subject + "no host");
      case HostReading::BadAddress:
        return out_.error(e.line, cat({subject, "host is not an address (", host.fault, ")"}));
      case HostReading::BadName:
        return out_.error(e.line, subject + "host is not a host name or address");
      case HostReading::Address:
      case HostReading::Name:
        break;
    }
    std::optional<int> port = checkPort(e, parts.port, /*endpoint=*/true);
    if (!port) return;
    peer.facts.endpoint =
        Located<Endpoint>{Endpoint{std::string(parts.host), std::string(parts.port)}, e.line};
    peer.endpointPort = *port;
    peer.endpointText = e.value;
  }

  void checkWgQuickEntry(const ConfEntry& e) {
    if (!e.hasEquals) return checkBareWgQuickEntry(e);
    switch (e.key) {
      case ConfKey::Address:
        if (facts_.firstAddressLine == 0) facts_.firstAddressLine = e.line;
        checkAddressList(e);
        return;
      case ConfKey::MTU:
        if (!e.value.empty() && !allDigits(e.value)) {
          out_.warning(e.line, cat({nameOf(e), " ", shown(e.value), ": not a number"}));
        }
        return;
      case ConfKey::SaveConfig:
        if (equalsNoCase(e.value, "true")) {
          facts_.saveConfigLine = e.line;
        } else if (equalsNoCase(e.value, "false")) {
          facts_.saveConfigLine.reset();
        } else {
          out_.error(e.line, cat({nameOf(e), " ", shown(e.value), ": neither true nor false"}));
        }
        return;
      default:
        return;  // DNS, Table and the hooks are wg-quick's own business
    }
  }

  // wg-quick reads a key alone on its line as having its own name for a value.
  void checkBareWgQuickEntry(const ConfEntry& e) {
    const std::string text =
        cat({nameOf(e), " without \"= value\": wg-quick reads ", nameOf(e), " as its value"});
    switch (e.key) {
      case ConfKey::Address:
        if (facts_.firstAddressLine == 0) facts_.firstAddressLine = e.line;
        refuseAddressItem();
        return out_.error(e.line, text);
      case ConfKey::SaveConfig:
        return out_.error(e.line, text);
      case ConfKey::MTU:
        return out_.warning(e.line, text);
      default:
        return;
    }
  }

  // wg-quick splits the value at commas and blanks and hands each item to `ip address add`.
  void checkAddressList(const ConfEntry& e) {
    std::string_view rest = e.value;
    while (!rest.empty()) {
      const size_t cut = rest.find_first_of(", \t");
      std::string_view item = rest.substr(0, cut);
      if (!item.empty()) checkAddressItem(e, item);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }

  void checkAddressItem(const ConfEntry& e, std::string_view item) {
    const std::string subject = cat({nameOf(e), " ", shown(item), ": "});
    const size_t slash = item.find('/');
    const std::string_view addressText = item.substr(0, slash);
    std::optional<IpAddress> address = parseAddress(addressText);
    if (!address) {
      out_.error(e.line,
                 cat({subject, "not an address wg takes (", addressFault(addressText), ")"}));
      return refuseAddressItem();
    }
    IpNetwork net{*address, address->v6 ? 128 : 32};
    if (slash != std::string_view::npos) {
      std::string_view prefix = item.substr(slash + 1);
      if (!allDigits(prefix)) {
        out_.error(e.line, subject + "prefix is not a number");
        return refuseAddressItem();
      }
      // ip reads the prefix as a C number: 024 is octal, /20. It takes that without a word,
      // which is rarely what was meant, so it is said; an 8 or 9 after the 0 it refuses.
      const bool octal = prefix.size() > 1 && prefix.front() == '0';
      if (octal && prefix.find_first_of("89") != std::string_view::npos) {
        out_.error(e.line, subject + "prefix with a leading zero and an 8 or 9 (ip refuses it)");
        return refuseAddressItem();
      }
      const auto value = digitsValue(prefix, octal ? 8 : 10, 1000);
      if (octal && value <= static_cast<unsigned>(net.prefix)) {
        out_.warning(e.line, cat({subject, "prefix with a leading zero: ip reads it as octal, /",
                                  std::to_string(value)}));
      }
      if (value > static_cast<unsigned>(net.prefix)) {
        out_.error(e.line, subject + (address->v6 ? "prefix over 128" : "prefix over 32"));
        return refuseAddressItem();
      }
      net.prefix = static_cast<int>(value);
    }
    if (address->v6) {
      // The kernel refuses these on an interface.
      static const IpAddress kUnspecified{true, {}};
      IpAddress loopback{true, {}};
      loopback.bytes[15] = 1;
      if (*address == kUnspecified) {
        out_.error(e.line, subject + "the unspecified address (ip refuses it)");
        return refuseAddressItem();
      }
      if (*address == loopback) {
        out_.error(e.line, subject + "the loopback address (ip refuses it)");
        return refuseAddressItem();
      }
      if (address->bytes[0] == 0xFF) {
        out_.error(e.line, subject + "a multicast address (ip refuses it)");
        return refuseAddressItem();
      }
    }
    if (net.prefix == 0)
      out_.warning(e.line, subject + "prefix 0 puts every address on the tunnel");
    facts_.addresses.push_back({net, e.line});
  }

  void refuseAddressItem() { ++refusedAddressItems_; }

  // --- after the entries ---------------------------------------------------------------------

  void finishInterface() {
    if (acceptedPrivateKeyLine_ != 0) {
      facts_.publicKey = Located<KeyBytes>{derivePublicKey(privateKey_), acceptedPrivateKeyLine_};
      facts_.privateKeyFingerprint = tunrig::privateKeyFingerprint(privateKey_);
    }
  }

  void finishPeers() {
    std::unordered_map<std::string_view, int> byKey;
    for (size_t i = 0; i < peers_.size(); ++i) {
      PeerState& p = peers_[i];
      if (p.publicKeyLines == 0) out_.error(p.facts.line, "[Peer] without PublicKey");
      if (!p.facts.publicKey) continue;
      const Located<KeyBytes>& key = *p.facts.publicKey;
      if (facts_.publicKey && key.value == facts_.publicKey->value) {
        out_.warning(key.line, "PublicKey is this file's own public key: wg ignores this [Peer]");
        p.dropped = true;
        continue;
      }
      std::string_view keyView(reinterpret_cast<const char*>(key.value.data()), key.value.size());
      auto [it, fresh] = byKey.try_emplace(keyView, static_cast<int>(i));
      if (!fresh) {
        const PeerState& first = peers_[static_cast<size_t>(it->second)];
        p.sameKeyAs = it->second;
        out_.error(key.line, cat({"PublicKey also on ", lineRef(first.facts.publicKey->line),
                                  ": wg makes the two [Peer] one, with this one's AllowedIPs"}));
      }
    }
  }

  // Two accepted Address items ip would be asked to add twice: IPv4 with the same prefix, IPv6
  // at all (its addresses carry no prefix of their own).
  void checkAddressRepeats() {
    std::vector<const Located<IpNetwork>*> sorted;
    sorted.reserve(facts_.addresses.size());
    for (const Located<IpNetwork>& a : facts_.addresses) sorted.push_back(&a);
    auto keyOf = [](const Located<IpNetwork>* a) {
      return std::make_tuple(a->value.addr.v6, a->value.addr.bytes,
                             a->value.addr.v6 ? 0 : a->value.prefix, a->line);
    };
    std::sort(sorted.begin(), sorted.end(), [&](auto* a, auto* b) { return keyOf(a) < keyOf(b); });
    for (size_t i = 1; i < sorted.size(); ++i) {
      const auto& prev = *sorted[i - 1];
      const auto& cur = *sorted[i];
      if (prev.value.addr != cur.value.addr) continue;
      if (!cur.value.addr.v6 && prev.value.prefix != cur.value.prefix) continue;
      out_.error(cur.line, cat({"Address ", formatNetwork(cur.value), ": already on ",
                                lineRef(prev.line), " (ip refuses to add it twice)"}));
    }
  }

  // One AllowedIPs item of a [Peer], for the overlap sweep.
  struct Span {
    IpNetwork net;  // host bits cleared
    IpNetwork asWritten;
    int line;
    int owner;  // the [Peer] wg makes of it: peers with one key are one
  };

  void checkPeerOverlaps() {
    std::vector<Span> spans;
    for (size_t i = 0; i < peers_.size(); ++i) {
      const PeerState& p = peers_[i];
      if (p.dropped) continue;
      const int owner = p.sameKeyAs >= 0 ? p.sameKeyAs : static_cast<int>(i);
      for (const Located<IpNetwork>& a : p.facts.allowedIPs) {
        spans.push_back({networkOf(a.value), a.value, a.line, owner});
      }
    }
    // Networks are nested or apart, never partly overlapping: in address order with the wider
    // first, each one's nearest enclosing network is the top of a stack of open ones.
    auto order = [](const Span& a, const Span& b) {
      return std::tie(a.net.addr.v6, a.net.addr.bytes, a.net.prefix, a.line) <
             std::tie(b.net.addr.v6, b.net.addr.bytes, b.net.prefix, b.line);
    };
    std::sort(spans.begin(), spans.end(), order);
    std::vector<const Span*> open;  // for each open network, the item wg routes it to
    size_t i = 0;
    while (i < spans.size()) {
      size_t end = i + 1;
      while (end < spans.size() && spans[end].net == spans[i].net) ++end;
      reportSameNetwork(spans, i, end);
      const Span& routed = spans[end - 1];  // the last one listed takes the route
      while (!open.empty() && !contains(open.back()->net, routed.net.addr)) open.pop_back();
      if (!open.empty() && open.back()->owner != routed.owner) reportNested(*open.back(), routed);
      open.push_back(&routed);
      i = end;
    }
  }

  // Items [from, to) are one network, in line order.
  void reportSameNetwork(const std::vector<Span>& spans, size_t from, size_t to) {
    for (size_t k = from + 1; k < to; ++k) {
      if (spans[k].owner == spans[k - 1].owner) continue;
      out_.error(spans[k].line,
                 cat({"AllowedIPs ", formatNetwork(spans[k].asWritten), " also on ",
                      lineRef(spans[k - 1].line),
                      ", in another [Peer]: wg routes it only to the last [Peer] that lists it"}));
    }
  }

  void reportNested(const Span& outer, const Span& inner) {
    const bool innerLater = inner.line > outer.line;
    const Span& later = innerLater ? inner : outer;
    const Span& earlier = innerLater ? outer : inner;
    out_.error(later.line, cat({"AllowedIPs ", formatNetwork(later.asWritten), " overlaps ",
                                formatNetwork(earlier.asWritten), " on ", lineRef(earlier.line),
                                ", in another [Peer]: wg routes ", formatNetwork(inner.net),
                                innerLater ? " to this [Peer]" : " to that [Peer]"}));
  }

  void checkInterfacePresence() {
    if (firstInterface_ == nullptr) {
      out_.error(0, "no [Interface] section");
      return;
    }
    if (privateKeyLine_ == 0) out_.error(firstInterface_->line, "[Interface] without PrivateKey");
    if (facts_.firstAddressLine == 0)
      out_.error(firstInterface_->line, "[Interface] without Address");
  }

  // The one Address item in the node network; for a node it must be a node's address, for the
  // hub one that holds the whole network.
  std::optional<Located<IpNetwork>> meshAddressOf(const IpNetwork& network, bool forHub,
                                                  const HubExpectation& hub) {
    if (facts_.firstAddressLine == 0) return std::nullopt;
    const Located<IpNetwork>* found = nullptr;
    bool several = false;
    const std::string networkText = formatNetwork(network);
    for (const Located<IpNetwork>& a : facts_.addresses) {
      if (!contains(network, a.value.addr)) continue;
      if (found != nullptr && a.value.addr == found->value.addr) continue;  // a repeat: said above
      if (found != nullptr) {
        out_.error(a.line, cat({"Address ", formatNetwork(a.value), ": a second address in ",
                                networkText, " (", lineRef(found->line), " has one)"}));
        several = true;
        continue;
      }
      found = &a;
    }
    if (found == nullptr) {
      // A refused item may be the address meant, and has its finding; an empty Address has none.
      if (refusedAddressItems_ > 0) return std::nullopt;
      out_.error(facts_.firstAddressLine,
                 forHub ? cat({"Address: none holds the node network ", networkText})
                        : cat({"Address: none in ", networkText}));
      return std::nullopt;
    }
    const std::string subject = "Address " + formatNetwork(found->value) + ": ";
    const IpAddress& addr = found->value.addr;
    if (addr == networkOf(network).addr) {
      out_.error(found->line, subject + "the network's own address");
    } else if (addr == lastAddress(network)) {
      out_.error(found->line, subject + "the broadcast address of " + networkText);
    } else if (!forHub && hub.hasAddress && addr == hub.address) {
      out_.error(found->line, subject + "the hub's address");
    } else if (forHub && found->value.prefix > network.prefix) {
      out_.error(found->line, subject + "does not hold the node network " + networkText);
    } else if (!several) {
      facts_.meshAddress = Located<IpAddress>{addr, found->line};
      return *found;
    }
    return std::nullopt;
  }

  // The header generate writes: "# PublicKey: <key>", "# PublicKey = <key>" and
  // "# AllowedIPs = <address>/32".
  void checkHeader() {
    for (const CommentLine& c : doc_.header()) {
      std::string_view t = trimBlanks(c.text);
      std::string_view value;
      if (headerValue(t, "PublicKey", value)) {
        if (!facts_.publicKey) continue;
        std::optional<KeyBytes> key = decodeKey(value);
        if (!key || *key != facts_.publicKey->value) {
          out_.error(
              facts_.publicKey->line,
              cat({"PrivateKey does not match the header's PublicKey on ", lineRef(c.line)}));
        }
      } else if (headerValue(t, "AllowedIPs", value)) {
        if (!mesh_) continue;
        std::optional<IpNetwork> net = parseNetwork(value);
        const IpNetwork expected{mesh_->value.addr, mesh_->value.addr.v6 ? 128 : 32};
        if (!net || *net != expected) {
          out_.error(mesh_->line, cat({"Address ", formatNetwork(mesh_->value),
                                       " does not match the header's AllowedIPs ", shown(value),
                                       " on ", lineRef(c.line)}));
        }
      }
    }
  }

  // "<key>:" or "<key> =" at the start of `t`; `value` is what follows, trimmed.
  static bool headerValue(std::string_view t, std::string_view key, std::string_view& value) {
    if (t.size() < key.size() || !equalsNoCase(t.substr(0, key.size()), key)) return false;
    std::string_view rest = trimBlanks(t.substr(key.size()));
    if (rest.empty() || (rest.front() != ':' && rest.front() != '=')) return false;
    value = trimBlanks(rest.substr(1));
    return true;
  }

  // The node's [Peer] for the hub: found by the hub's key, else by AllowedIPs that hold the
  // hub's address (then it was made for another hub).
  void checkHubPeer(const HubExpectation& hub) {
    if (!hub.hasPublicKey && !hub.hasAddress) return;  // nothing to know it by
    const PeerState* byKey = nullptr;
    const PeerState* byRoute = nullptr;
    for (const PeerState& p : peers_) {
      if (p.dropped) continue;
      if (hub.hasPublicKey && p.facts.publicKey && p.facts.publicKey->value == hub.publicKey) {
        if (byKey != nullptr) return;  // wg makes them one; that finding is enough
        byKey = &p;
      }
      if (byRoute == nullptr && hub.hasAddress && routesTo(p, hub.address)) byRoute = &p;
    }
    if (byKey == nullptr) {
      if (byRoute == nullptr) {
        out_.error(0, "no [Peer] for the hub");
      } else if (hub.hasPublicKey && byRoute->facts.publicKey) {
        out_.error(byRoute->facts.publicKey->line,
                   "made for another hub: the hub's [Peer] has another PublicKey");
      }
      if (byRoute == nullptr || hub.hasPublicKey) return;
      byKey = byRoute;
    }
    const PeerState& p = *byKey;
    if (hub.hasAddress && p.refusedAllowedIPs == 0 && !routesTo(p, hub.address)) {
      out_.error(p.facts.line, cat({"the hub's [Peer] has no AllowedIPs holding the hub's address ",
                                    formatAddress(hub.address)}));
    }
    if (!p.facts.endpoint) {
      if (!hasEndpointLine(p)) out_.error(p.facts.line, "the hub's [Peer] has no Endpoint");
      return;
    }
    const Located<Endpoint>& ep = *p.facts.endpoint;
    const std::string subject = "Endpoint " + shown(p.endpointText) + ": ";
    if (!hub.host.empty() && !sameHost(ep.value.host, hub.host)) {
      out_.warning(ep.line, subject + "not the hub's host " + showValue(hub.host));
    }
    if (hub.port != 0 && p.endpointPort != hub.port) {
      std::string text = subject + "not the hub's port " + std::to_string(hub.port);
      if (hub.fromFile) {
        out_.error(ep.line, text + " (its ListenPort)");
      } else {
        out_.warning(ep.line, std::move(text));
      }
    }
  }

  bool hasEndpointLine(const PeerState& p) const {
    for (const ConfEntry& e : doc_.entries(*p.section)) {
      if (e.key == ConfKey::Endpoint && !e.byWgQuick) return true;
    }
    return false;
  }

  static bool sameHost(std::string_view written, std::string_view expected) {
    std::optional<IpAddress> a = parseAddress(written);
    std::optional<IpAddress> b = parseAddress(expected);
    if (a || b) return a && b && *a == *b;
    if (written.ends_with('.')) written.remove_suffix(1);
    if (expected.ends_with('.')) expected.remove_suffix(1);
    return equalsNoCase(written, expected);
  }

  static bool routesTo(const PeerState& p, const IpAddress& a) {
    return std::any_of(p.facts.allowedIPs.begin(), p.facts.allowedIPs.end(),
                       [&](const Located<IpNetwork>& n) { return contains(n.value, a); });
  }

  ConfDoc doc_;
  const UdpServices* services_;
  FindingList out_;
  ConfFacts facts_;
  std::vector<PeerState> peers_;
  const ConfSection* firstInterface_ = nullptr;
  KeyBytes privateKey_{};
  int acceptedPrivateKeyLine_ = 0;
  int privateKeyLine_ = 0;  // the first PrivateKey line, accepted or not
  int listenPortLine_ = 0;
  int listenPortLines_ = 0;
  int fwMarkLine_ = 0;
  int refusedSecretLine_ = -1;
  int refusedAddressItems_ = 0;
  std::optional<Located<IpNetwork>> mesh_;
};

}  // namespace

HubExpectation builtInHub(const HubSettings& settings) {
  HubExpectation hub;
  if (std::optional<KeyBytes> key = decodeKey(settings.orvoPublicKey)) {
    hub.publicKey = *key;
  } else {
    hub.hasPublicKey = false;
  }
  if (std::optional<IpNetwork> network = parseNetwork(settings.network)) hub.network = *network;
  if (std::optional<IpAddress> address = parseAddress(settings.hubAddress)) {
    hub.address = *address;
  } else {
    hub.hasAddress = false;
  }
  hub.host = std::string(settings.orvoHost);
  hub.port = settings.port;
  return hub;
}

HubExpectation hubExpectationFrom(const ConfFacts& hubFacts, const IpNetwork& network) {
  HubExpectation hub;
  hub.network = network;
  hub.fromFile = true;
  hub.hasPublicKey = hubFacts.publicKey.has_value();
  if (hubFacts.publicKey) hub.publicKey = hubFacts.publicKey->value;
  hub.hasAddress = hubFacts.meshAddress.has_value();
  if (hubFacts.meshAddress) hub.address = hubFacts.meshAddress->value;
  hub.port = hubFacts.listenPort ? hubFacts.listenPort->value : 0;
  return hub;
}

ConfFacts checkNodeConf(std::string_view text, const HubExpectation& hub, LineSink& sink,
                        const UdpServices* services) {
  ConfChecker checker(text, services);
  checker.checkCommon();
  checker.checkNode(hub);
  return checker.finish(sink);
}

ConfFacts checkHubConf(std::string_view text, const IpNetwork& network, LineSink& sink,
                       const UdpServices* services) {
  ConfChecker checker(text, services);
  checker.checkCommon();
  checker.checkHub(network);
  return checker.finish(sink);
}

}  // namespace tunrig
