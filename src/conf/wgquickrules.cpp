#include "conf/wgquickrules.h"

#include <algorithm>
#include <tuple>

#include "base/netaddr.h"
#include "base/text.h"
#include "conf/wgvalues.h"

namespace tunrig {

namespace {

// What ip refuses of an IPv6 address on an interface, as a message; nullptr for none.
const char* refusedIpv6(const IpAddress& address) {
  static const IpAddress kUnspecified{true, {}};
  IpAddress loopback{true, {}};
  loopback.bytes[15] = 1;
  if (address == kUnspecified) return "{} {}: the unspecified address (ip refuses it)";
  if (address == loopback) return "{} {}: the loopback address (ip refuses it)";
  if (address.bytes[0] == 0xFF) return "{} {}: a multicast address (ip refuses it)";
  return nullptr;
}

// The prefix of an Address item as ip reads it: a C number, so that 024 is octal (/20). It takes
// that without a word, which is rarely what was meant, so it is said; an 8 or 9 after the 0 it
// refuses. False, and said, when ip refuses the prefix.
bool readAddressPrefix(CheckState& state, const ConfEntry& e, std::string_view item,
                       std::string_view prefix, IpNetwork& net) {
  const std::string name = nameOf(e);
  const std::string value = shown(item);
  if (!allDigits(prefix)) {
    state.out.error(FindingKind::BadPrefix, e.line,
                    fillIn("{} {}: prefix is not a number", {name, value}));
    return false;
  }
  const bool octal = prefix.size() > 1 && prefix.front() == '0';
  if (octal && prefix.find_first_of("89") != std::string_view::npos) {
    state.out.error(
        FindingKind::BadPrefix, e.line,
        fillIn("{} {}: prefix with a leading zero and an 8 or 9 (ip refuses it)", {name, value}));
    return false;
  }
  const auto bits = digitsValue(prefix, octal ? 8 : 10, 1000);
  if (octal && bits <= static_cast<unsigned>(net.prefix)) {
    state.out.warning(FindingKind::OctalNumber, e.line,
                      fillIn("{} {}: prefix with a leading zero: ip reads it as octal, /{}",
                             {name, value, std::to_string(bits)}));
  }
  if (bits > static_cast<unsigned>(net.prefix)) {
    state.out.error(
        FindingKind::BadPrefix, e.line,
        fillIn(net.addr.v6 ? "{} {}: prefix over 128" : "{} {}: prefix over 32", {name, value}));
    return false;
  }
  net.prefix = static_cast<int>(bits);
  return true;
}

// One item of an Address list, as `ip address add` takes it; false, and said, when refused.
bool readAddressItem(CheckState& state, const ConfEntry& e, std::string_view item) {
  const size_t slash = item.find('/');
  const std::string_view addressText = item.substr(0, slash);
  std::optional<IpAddress> address = parseAddress(addressText);
  if (!address) {
    state.out.error(FindingKind::BadAddress, e.line,
                    fillIn("{} {}: not an address wg takes ({})",
                           {nameOf(e), shown(item), addressFault(addressText)}));
    return false;
  }
  IpNetwork net{*address, address->v6 ? 128 : 32};
  if (slash != std::string_view::npos &&
      !readAddressPrefix(state, e, item, item.substr(slash + 1), net)) {
    return false;
  }
  if (const char* refused = address->v6 ? refusedIpv6(*address) : nullptr) {
    state.out.error(FindingKind::BadAddress, e.line, fillIn(refused, {nameOf(e), shown(item)}));
    return false;
  }
  if (net.prefix == 0) {
    state.out.warning(
        FindingKind::PrefixZero, e.line,
        fillIn("{} {}: prefix 0 puts every address on the tunnel", {nameOf(e), shown(item)}));
  }
  state.facts.addresses.push_back({net, e.line});
  return true;
}

}  // namespace

void noteAddressLine(CheckState& state, const ConfEntry& e) {
  if (state.facts.firstAddressLine == 0) state.facts.firstAddressLine = e.line;
}

// wg-quick splits the value at commas and blanks and hands each item to `ip address add`.
bool readAddress(CheckState& state, const ConfEntry& e) {
  bool taken = true;
  std::string_view rest = e.value;
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of(", \t");
    std::string_view item = rest.substr(0, cut);
    if (!item.empty() && !readAddressItem(state, e, item)) taken = false;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return taken;
}

// wg-quick hands a value to `ip link set mtu`, which reads it as a C number; the interface
// (a tun device under wireguard-go) takes 68 to 65535. Without a value wg-quick works one out.
bool readMtu(CheckState& state, const ConfEntry& e) {
  constexpr long long kLeast = 68;
  constexpr long long kMost = 65535;
  if (e.value.empty()) return true;
  const std::optional<CNumber> mtu = readCNumber(e.value);
  const char* text = nullptr;
  if (!mtu) {
    text = "{} {}: not a number (wg-quick up fails)";
  } else if (mtu->value < kLeast) {
    text = "{} {}: under 68, the least the interface takes (wg-quick up fails)";
  } else if (mtu->value > kMost) {
    text = "{} {}: over 65535, the most the interface takes (wg-quick up fails)";
  }
  if (text != nullptr) {
    state.out.error(FindingKind::BadMtu, e.line, fillIn(text, {nameOf(e), shown(e.value)}));
    return false;
  }
  if (mtu->octal) {
    state.out.warning(FindingKind::OctalNumber, e.line,
                      fillIn("{} {}: a leading zero: ip reads it as octal, {}",
                             {nameOf(e), shown(e.value), std::to_string(mtu->value)}));
  }
  return true;
}

namespace {

// What ip refuses of a Table that no rt_tables could define in its place: one of wg-quick's and
// ip's own words in another case, or a number past the largest table. nullptr for none.
const char* refusedTable(std::string_view table, const std::optional<std::uint64_t>& number) {
  static constexpr std::string_view kWords[] = {"off", "auto", "main"};
  for (std::string_view word : kWords) {
    if (table != word && equalsNoCase(table, word)) {
      return "{} {}: \"off\", \"auto\" and \"main\" only in lower case: wg-quick and ip "
             "compare them exactly, and ip refuses this table (wg-quick up fails)";
    }
  }
  const std::string_view digits = table.substr(table.starts_with('-') || table.starts_with('+'));
  if (!number && allDigits(digits) && digits.front() == '0') {
    return "{} {}: a leading zero and an 8 or 9: ip reads it as octal and refuses it (wg-quick up "
           "fails)";
  }
  if (!number || *number <= 0xFFFFFFFFULL) return nullptr;
  return table.starts_with('-') ? "{} {}: negative, and ip refuses it (wg-quick up fails)"
                                : "{} {}: over 4294967295, and ip refuses it (wg-quick up fails)";
}

}  // namespace

// wg-quick adds each route to the table named, unless it is off or auto (or none is given);
// ip reads a name from its own list (main, local, default) or from rt_tables, else a number as
// strtoul does. The kernel puts a route for table 0 in the main table (254); the rt_tables that
// ip comes with names 0 "unspec".
bool readTable(CheckState& state, const ConfEntry& e) {
  static constexpr std::string_view kKnown[] = {"off",   "auto",    "main",
                                                "local", "default", "unspec"};
  const std::string_view table = e.value;
  const std::optional<std::uint64_t> number = readCUnsigned(table);
  const bool main =
      table == "main" || table == "unspec" || (number && (*number == 254 || *number == 0));
  state.mainTableLine = main ? e.line : 0;
  if (table.empty() || std::find(std::begin(kKnown), std::end(kKnown), table) != std::end(kKnown)) {
    return true;
  }
  if (const char* refused = refusedTable(table, number)) {
    state.out.error(FindingKind::BadTable, e.line, fillIn(refused, {nameOf(e), shown(e.value)}));
    return false;
  }
  if (number) return true;
  state.out.warning(FindingKind::UnknownTable, e.line,
                    fillIn("{} {}: not a number or a table every system knows; the node "
                           "must define it in /etc/iproute2/rt_tables",
                           {nameOf(e), shown(e.value)}));
  return true;
}

bool readSaveConfig(CheckState& state, const ConfEntry& e) {
  if (equalsNoCase(e.value, "true")) {
    state.facts.saveConfigLine = e.line;
  } else if (equalsNoCase(e.value, "false")) {
    state.facts.saveConfigLine.reset();
  } else {
    state.out.error(FindingKind::BadBoolean, e.line,
                    fillIn("{} {}: neither true nor false", {nameOf(e), shown(e.value)}));
    return false;
  }
  return true;
}

// IPv4 items with the same address and prefix, IPv6 items with the same address at all (its
// addresses carry no prefix of their own).
void checkAddressRepeats(CheckState& state) {
  std::vector<const Located<IpNetwork>*> sorted;
  sorted.reserve(state.facts.addresses.size());
  for (const Located<IpNetwork>& a : state.facts.addresses) sorted.push_back(&a);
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
    state.out.error(FindingKind::AddressTwice, cur.line,
                    fillIn("Address {}: already on {} (ip refuses to add it twice)",
                           {formatNetwork(cur.value), lineRef(prev.line)}));
  }
}

// With a table named, wg-quick adds a route for every AllowedIPs item with `ip route add`, which
// fails on a route that is there already; in the main table the kernel has put the route of
// each Address's own network (not of a single address).
void checkMainTableRoutes(CheckState& state) {
  if (state.mainTableLine == 0) return;
  for (const Located<IpNetwork>& address : state.facts.addresses) {
    if (address.value.prefix == (address.value.addr.v6 ? 128 : 32)) continue;
    const IpNetwork own = networkOf(address.value);
    for (const PeerFacts& peer : state.facts.peers) {
      for (const Located<IpNetwork>& item : peer.allowedIPs) {
        if (networkOf(item.value) != own) continue;
        state.out.error(FindingKind::RouteInMainTable, item.line,
                        fillIn("AllowedIPs {}: the Address {} put this route in the main table "
                               "already, and with the Table on {} wg-quick up fails adding it",
                               {formatNetwork(item.value), formatNetwork(address.value),
                                lineRef(state.mainTableLine)}));
      }
    }
  }
}

}  // namespace tunrig
