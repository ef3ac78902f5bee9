// What a finding is about: one stable word-code per condition, set where the finding is made and
// the same wherever that condition is reported. A command chooses findings by their kind, never by
// their text; the man page lists every code with what it means.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace tunrig {

// One byte: a finding is held by the million.
enum class FindingKind : std::uint8_t {
  // The lines of a file, as wg reads them.
  ByteOrderMark,
  NulByte,
  NotKeyValue,
  UnknownSection,
  UnknownKey,
  KeyBeforeSection,
  WgQuickKeyToWg,
  BareKey,
  EmptyValue,
  KeyRepeated,
  // The values wg and wg-quick read.
  BadPrivateKey,
  ZeroPrivateKey,
  ZeroPresharedKey,
  BadKey,
  BadAddress,
  BadPrefix,
  OctalNumber,
  PrefixZero,
  HostBitsSet,
  EmptyListItem,
  BadPort,
  PortServiceName,
  BadEndpoint,
  EndpointSpelling,
  BadFwMark,
  BadKeepalive,
  BadMtu,
  UnknownTable,
  BadTable,
  BadBoolean,
  AddressTwice,
  RouteInMainTable,
  // The peers of one file.
  PeerWithoutPublicKey,
  OwnPublicKey,
  PublicKeyTwice,
  AllowedIPsShared,
  // What this network needs of a file.
  NoInterface,
  NoPrivateKey,
  NoAddress,
  NoNodeAddress,
  SecondNodeAddress,
  NotHostAddress,
  HubAddressTaken,
  HubNetworkNarrow,
  HeaderMismatch,
  NoHubPeer,
  OtherHub,
  EndpointNotHubHost,
  EndpointNotHubPort,
  HubPeerWithoutHubAddress,
  HubPeerWithoutEndpoint,
  NoListenPort,
  SaveConfig,
  // A file beside its checks: its reading, its mode, its key files.
  UnreadableFile,
  UnreadableHub,
  UnreadableTree,
  FileShrank,
  FindingsLost,
  PrivateKeyReadable,
  OthersMayWrite,
  KeyFileMissing,
  KeyFileMismatch,
  PskMismatch,
  UnreadableKey,
  // Across files.
  AddressUsed,
  KeyUsed,
  NodeNotOnHub,
  HubPeerAllowedIPs,
  StalePeer,
  StaleBlockPeer,
  // The hub file as orvo-sync would rewrite it.
  BadBlockMarkers,
  NodeKeyOutsideBlock,
  NodeAddressOutsideBlock,
  // The running interface beside the hub file.
  WgShowFailed,
  ListenPortDrift,
  PublicKeyDrift,
  PeerNotOnInterface,
  AllowedIPsDrift,
  PeerNotInFile,
  HandshakeInFuture,
  // The command line.
  Usage,
  // A node's state lines.
  StateLineUnreadable,
  NodeDisabled,
  NodeExpired,
  NodeExpiresSoon,
  OffNodeInHub,
  OffNodeOnInterface,
  // The networks behind the nodes.
  RouteOverlap,
  RouteMissing,
  RouteUnheld,
  // status's own.
  StaleUnderRekey,
  PeerWithoutNodeFile,
  AddressHeldByPeer,
};

// The codes, in the order of FindingKind.
inline constexpr std::string_view kFindingKindCodes[] = {
    "byte-order-mark",
    "nul-byte",
    "not-key-value",
    "unknown-section",
    "unknown-key",
    "key-before-section",
    "wg-quick-key-to-wg",
    "bare-key",
    "empty-value",
    "key-repeated",
    "bad-private-key",
    "zero-private-key",
    "zero-preshared-key",
    "bad-key",
    "bad-address",
    "bad-prefix",
    "octal-number",
    "prefix-zero",
    "host-bits-set",
    "empty-list-item",
    "bad-port",
    "port-service-name",
    "bad-endpoint",
    "endpoint-spelling",
    "bad-fwmark",
    "bad-keepalive",
    "bad-mtu",
    "unknown-table",
    "bad-table",
    "bad-boolean",
    "address-twice",
    "route-in-main-table",
    "peer-without-public-key",
    "own-public-key",
    "public-key-twice",
    "allowed-ips-shared",
    "no-interface",
    "no-private-key",
    "no-address",
    "no-node-address",
    "second-node-address",
    "not-host-address",
    "hub-address-taken",
    "hub-network-narrow",
    "header-mismatch",
    "no-hub-peer",
    "other-hub",
    "endpoint-not-hub-host",
    "endpoint-not-hub-port",
    "hub-peer-without-hub-address",
    "hub-peer-without-endpoint",
    "no-listen-port",
    "save-config",
    "unreadable-file",
    "unreadable-hub",
    "unreadable-tree",
    "file-shrank",
    "findings-lost",
    "private-key-readable",
    "others-may-write",
    "key-file-missing",
    "key-file-mismatch",
    "psk-mismatch",
    "unreadable-key",
    "address-used",
    "key-used",
    "node-not-on-hub",
    "hub-peer-allowed-ips",
    "stale-peer",
    "stale-block-peer",
    "bad-block-markers",
    "node-key-outside-block",
    "node-address-outside-block",
    "wg-show-failed",
    "listen-port-drift",
    "public-key-drift",
    "peer-not-on-interface",
    "allowed-ips-drift",
    "peer-not-in-file",
    "handshake-in-future",
    "usage",
    "state-line-unreadable",
    "node-disabled",
    "node-expired",
    "node-expires-soon",
    "off-node-in-hub",
    "off-node-on-interface",
    "route-overlap",
    "route-missing",
    "route-unheld",
    "stale-under-rekey",
    "peer-without-node-file",
    "address-held-by-peer",
};

inline constexpr std::size_t kFindingKindCount = std::size(kFindingKindCodes);
static_assert(static_cast<std::size_t>(FindingKind::AddressHeldByPeer) + 1 == kFindingKindCount);

namespace findingkind_detail {

// The codes as one block of characters and where each starts: a table of pointers would be
// relocated at every start of a static-pie program, this one is not.
constexpr std::size_t kCodeChars = [] {
  std::size_t n = 0;
  for (std::string_view code : kFindingKindCodes) n += code.size();
  return n;
}();

struct PackedCodes {
  std::array<char, kCodeChars> chars{};
  std::array<std::uint16_t, kFindingKindCount + 1> starts{};
};

consteval PackedCodes packCodes() {
  PackedCodes packed;
  std::size_t at = 0;
  for (std::size_t i = 0; i < kFindingKindCount; ++i) {
    packed.starts[i] = static_cast<std::uint16_t>(at);
    for (char c : kFindingKindCodes[i]) packed.chars[at++] = c;
  }
  packed.starts[kFindingKindCount] = static_cast<std::uint16_t>(at);
  return packed;
}

inline constexpr PackedCodes kPackedCodes = packCodes();

}  // namespace findingkind_detail

// "address-used", "stale-block-peer", ...
constexpr std::string_view kindCode(FindingKind kind) {
  using findingkind_detail::kPackedCodes;
  const auto i = static_cast<std::size_t>(kind);
  return {kPackedCodes.chars.data() + kPackedCodes.starts[i],
          static_cast<std::size_t>(kPackedCodes.starts[i + 1] - kPackedCodes.starts[i])};
}

}  // namespace tunrig
