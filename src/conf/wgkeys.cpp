/*
 * Reads the values of wg's own keys, storing what is accepted in the facts, the current peer or
 * the private key slot, and adding a finding for what is refused. Each read function returns
 * whether the line's value is taken, which a warning does not prevent. The forget functions clear
 * what an earlier line stored, since a refused value here mostly leaves the stored one alone. Keys
 * of a peer go to state.peer(), so a [Peer] must have been opened before they are read.
 */
#include "conf/wgkeys.h"

#include "base/netaddr.h"
#include "base/text.h"
#include "conf/wgvalues.h"

namespace tunrig {

namespace {

// --- values ------------------------------------------------------------------------------------

bool refuseKey(CheckState& state, const ConfEntry& e) {
  const FindingKind kind = refusalKind(e, FindingKind::BadKey);
  // A 44-character key has 43 characters of data and a final "=", so index 42 is the last that
  // carries bits. 43 times 6 is 258 bits, 2 more than the 32 bytes need: a key ending in "B="
  // (000001) must end in "A=" (000000). Only this one character is shown, not the key. Both
  // branches return false, so a caller can return the result directly.
  if (const char canonical = canonicalKeyEnd(e.value)) {
    const char written[] = {e.value[42], '\0'};
    const char wanted[] = {canonical, '\0'};
    state.out.error(kind, e.line,
                    fillIn("{}: not a valid key: its last character before \"=\" is \"{}\", "
                           "which must be \"{}\" (its 2 bits past the 32 bytes must be 0)",
                           {nameOf(e), written, wanted}));
    return false;
  }
  state.out.error(
      kind, e.line,
      fillIn("{}: not a valid key (44 base64 characters decoding to 32 bytes)", {nameOf(e)}));
  return false;
}

// Looks at every byte without stopping early, so the time taken does not tell where a secret's
// first nonzero byte is.
bool isAllZero(const KeyBytes& key) {
  unsigned char any = 0;
  for (unsigned char b : key) any |= b;
  return any == 0;
}

// What is said of a port; each text is filled with the key's name and its value as written.
struct PortTexts {
  const char* zero;  // nullptr: 0 is taken
  const char* negative;
  const char* overMax;
  const char* serviceName;  // and the port the name stands for
  const char* unknown;
};

// The null first text is what lets ListenPort 0 pass, while an Endpoint with port 0 is refused.
constexpr PortTexts kListenPortTexts = {nullptr, "{} {}: negative: wg reads it as port {}",
                                        "{} {}: over 65535", "{} {}: a service name ({})",
                                        "{} {}: not a port number or known service name"};
constexpr PortTexts kEndpointPortTexts = {
    "{} {}: port 0", "{} {}: port is negative: wg reads it as port {}", "{} {}: port over 65535",
    "{} {}: port is a service name ({})", "{} {}: port is not a number or known service name"};

// A ListenPort or an Endpoint's port; the port wg uses when it takes it.
std::optional<int> readPortOf(CheckState& state, const ConfEntry& e, std::string_view port,
                              const PortTexts& texts) {
  const std::string name = nameOf(e);
  // Messages show the whole value, not just the port: for an Endpoint, port is only the part after
  // the host.
  const std::string value = shown(e.value);
  const PortReading r = readPort(port, state.services);
  switch (r.kind) {
    case PortReading::Number:
      if (r.port != 0 || texts.zero == nullptr) return r.port;
      state.out.error(FindingKind::BadPort, e.line, fillIn(texts.zero, {name, value}));
      return std::nullopt;
    // A known service name is only warned about, and its port is returned as if written as a
    // number. A negative port is refused even though wg would read some port from it.
    case PortReading::ServiceName:
      state.out.warning(FindingKind::PortServiceName, e.line,
                        fillIn(texts.serviceName, {name, value, std::to_string(r.port)}));
      return r.port;
    case PortReading::Negative:
      state.out.error(FindingKind::BadPort, e.line,
                      fillIn(texts.negative, {name, value, std::to_string(r.port)}));
      return std::nullopt;
    case PortReading::OverMax:
      state.out.error(FindingKind::BadPort, e.line, fillIn(texts.overMax, {name, value}));
      return std::nullopt;
    case PortReading::Unknown:
      break;
  }
  state.out.error(FindingKind::BadPort, e.line, fillIn(texts.unknown, {name, value}));
  return std::nullopt;
}

std::optional<IpNetwork> readAllowedIP(CheckState& state, const ConfEntry& e,
                                       std::string_view item) {
  if (std::optional<IpNetwork> net = parseNetwork(item)) return net;
  const size_t slash = item.find('/');
  const std::string_view address = item.substr(0, slash);
  const std::string_view fault = addressFault(address);
  const char* text = "{} {}: prefix is not a number";
  FindingKind kind = FindingKind::BadPrefix;
  if (!fault.empty()) {
    kind = FindingKind::BadAddress;
    text = "{} {}: not an address wg takes ({})";
  } else if (allDigits(item.substr(slash + 1))) {
    const bool v6 = address.find(':') != std::string_view::npos;
    text = v6 ? "{} {}: prefix over 128" : "{} {}: prefix over 32";
  }
  state.out.error(kind, e.line, fillIn(text, {nameOf(e), shown(item), fault}));
  return std::nullopt;
}

// How an IPv4 address inet_aton reads is spelt other than in four decimal parts.
std::string otherSpelling(const Ipv4Reading& r) {
  static constexpr const char* kParts[] = {"", "one number", "two parts", "three parts"};
  std::string how = r.parts < 4 ? kParts[r.parts] : "";
  if (r.octal) how += how.empty() ? "octal" : ", octal";
  if (r.hex) how += how.empty() ? "hexadecimal" : ", hexadecimal";
  return how;
}

// A host wg reads as an IPv4 address written another way: what it reads and why.
void reportOtherSpelling(CheckState& state, const ConfEntry& e, std::string_view host,
                         const Ipv4Reading& r) {
  state.out.error(
      FindingKind::EndpointSpelling, e.line,
      fillIn("{} {}: wg reads {} as {}: {}; write it in plain decimal",
             {nameOf(e), shown(e.value), host, formatIpv4(r.address), otherSpelling(r)}));
}

// The Endpoint's host as wg would resolve it; false, and said, when wg refuses it.
bool checkEndpointHost(CheckState& state, const ConfEntry& e, const EndpointParts& parts) {
  // Stays null when the host is accepted. fault is filled in only where the text has a third {};
  // another spelling is reported on its own and returns early, so a line does not get two findings
  // here.
  const char* text = nullptr;
  std::string_view fault;
  switch (parts.fault) {
    case EndpointParts::NoClosingBracket:
      text = "{} {}: no closing ]";
      break;
    case EndpointParts::NoPort:
      text = "{} {}: no port";
      break;
    case EndpointParts::None: {
      const HostReading host = readHost(parts.host);
      if (host.kind == HostReading::Empty) text = "{} {}: no host";
      if (host.kind == HostReading::BadAddress) text = "{} {}: host is not an address ({})";
      if (host.kind == HostReading::BadName) text = "{} {}: host is not a host name or address";
      if (host.kind == HostReading::NumericName) {
        text = "{} {}: an address with a final dot: wg looks it up as a name, which fails";
      }
      if (host.kind == HostReading::OtherSpelling) {
        reportOtherSpelling(state, e, parts.host, host.ipv4);
        return false;
      }
      fault = host.fault;
      break;
    }
  }
  if (text == nullptr) return true;
  state.out.error(FindingKind::BadEndpoint, e.line,
                  fillIn(text, {nameOf(e), shown(e.value), fault}));
  return false;
}

}  // namespace

// --- wg's keys ---------------------------------------------------------------------------------

void forgetPrivateKey(CheckState& state, const ConfEntry&) {
  state.privateKey.line = 0;  // wg uses the last one, or refuses the file
}

void forgetListenPort(CheckState& state, const ConfEntry&) {
  state.facts.listenPort.reset();
}

void forgetEndpoint(CheckState& state, const ConfEntry&) {
  state.peer().endpoint.reset();
}

bool readPrivateKey(CheckState& state, const ConfEntry& e) {
  std::optional<KeyBytes> key = decodeKey(e.value);
  if (!key) return refuseKey(state, e);
  if (isAllZero(*key)) {
    state.out.error(
        FindingKind::ZeroPrivateKey, e.line,
        fillIn("{}: all 32 bytes 0: wg takes it as no private key at all", {nameOf(e)}));
    return false;
  }
  // Stored only after both checks. The local copy is then wiped with sodium_memzero, which the
  // compiler may not drop as it may a plain memset, and the line number marks the slot as filled.
  state.privateKey.bytes = *key;
  sodium_memzero(key->data(), key->size());
  state.privateKey.line = e.line;
  return true;
}

bool readListenPort(CheckState& state, const ConfEntry& e) {
  std::optional<int> port = readPortOf(state, e, e.value, kListenPortTexts);
  // A refused port leaves the fact as it was; clearing it is up to forgetListenPort.
  if (port) state.facts.listenPort = Located<int>{*port, e.line};
  return port.has_value();
}

bool readFwMark(CheckState& state, const ConfEntry& e) {
  if (isFwMark(e.value)) return true;
  state.out.error(FindingKind::BadFwMark, e.line,
                  fillIn("{} {}: not off or a number 0-0xffffffff", {nameOf(e), shown(e.value)}));
  return false;
}

bool readPublicKey(CheckState& state, const ConfEntry& e) {
  std::optional<Located<KeyBytes>>& kept = state.peer().publicKey;
  if (std::optional<KeyBytes> key = decodeKey(e.value)) {
    kept = Located<KeyBytes>{*key, e.line};
    return true;
  }
  // Clears the key itself, so after a good PublicKey line and then a bad one the peer has none,
  // not the first.
  kept.reset();
  return refuseKey(state, e);
}

bool readPresharedKey(CheckState& state, const ConfEntry& e) {
  std::optional<KeyBytes> key = decodeKey(e.value);
  if (!key) return refuseKey(state, e);
  // The fingerprint and the zero test need the key, so both come before the wipe. Only the
  // fingerprint is kept: the peer's presharedKey field holds that, not the key.
  const KeyBytes fingerprint = privateKeyFingerprint(*key);
  const bool zero = isAllZero(*key);
  sodium_memzero(key->data(), key->size());
  state.facts.presharedKeyFingerprints.push_back(fingerprint);
  if (zero) {
    state.out.error(
        FindingKind::ZeroPresharedKey, e.line,
        fillIn("{}: all 32 bytes 0: wg takes it as no preshared key at all", {nameOf(e)}));
    // Unlike a zero PrivateKey, the line counts as read despite the error, and it also cancels a
    // preshared key from an earlier line.
    state.peer().presharedKey.reset();  // wg reads it, as none
    return true;
  }
  state.peer().presharedKey = Located<KeyBytes>{fingerprint, e.line};
  return true;
}

bool readAllowedIPs(CheckState& state, const ConfEntry& e) {
  bool emptyItem = false;
  bool refused = false;
  std::string_view rest = e.value;
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    if (item.empty()) {
      emptyItem = refused = true;
    } else if (std::optional<IpNetwork> net = readAllowedIP(state, e, item)) {
      if (hasHostBits(*net)) {
        state.out.warning(FindingKind::HostBitsSet, e.line,
                          fillIn("{} {} has host bits set", {nameOf(e), shown(item)}));
      }
      // Networks add up over several AllowedIPs lines, and good items stay even when another item
      // gets the line refused.
      state.peer().allowedIPs.push_back({*net, e.line});
    } else {
      refused = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (emptyItem)
    state.out.error(FindingKind::EmptyListItem, e.line,
                    fillIn("{}: empty item in the list", {nameOf(e)}));
  return !refused;
}

bool readEndpoint(CheckState& state, const ConfEntry& e) {
  if (const std::string_view scheme = urlScheme(e.value); !scheme.empty()) {
    state.out.error(FindingKind::BadEndpoint, e.line,
                    fillIn("{} {}: a URL: wg takes host:port, with no scheme ({}://), and fails "
                           "to resolve it",
                           {nameOf(e), shown(e.value), shown(scheme)}));
    return false;
  }
  const EndpointParts parts = splitEndpoint(e.value);
  if (!checkEndpointHost(state, e, parts)) return false;
  if (!readPortOf(state, e, parts.port, kEndpointPortTexts)) return false;
  // Reached only when host and port both pass. The parts are copied into strings because the value
  // may live in the reader's buffer, which lasts only for this call. The port is kept as written,
  // so a service name stays a name.
  state.peer().endpoint =
      Located<Endpoint>{Endpoint{std::string(parts.host), std::string(parts.port)}, e.line};
  state.marks().endpointBracketed = e.value.starts_with('[');
  return true;
}

bool readKeepalive(CheckState& state, const ConfEntry& e) {
  if (isKeepalive(e.value)) return true;
  state.out.error(FindingKind::BadKeepalive, e.line,
                  fillIn("{} {}: not off or a number 0-65535", {nameOf(e), shown(e.value)}));
  return false;
}

}  // namespace tunrig
