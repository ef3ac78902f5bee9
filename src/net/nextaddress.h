// Picking a node's address for `generate --ip next`: the lowest address of the node range that no
// node file in the output directory has, or the address the host's own file already has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/error.h"
#include "base/netaddr.h"

namespace tunrig {

// The addresses `next` may pick: 10.8.0.2 to 10.8.0.254 (10.8.0.1 is kept for the hub).
inline constexpr std::uint32_t kFirstNodeAddress = (10u << 24) | (8u << 16) | 2u;
inline constexpr std::uint32_t kLastNodeAddress = (10u << 24) | (8u << 16) | 254u;

// The addresses the node files of a directory tree use, read as audit reads them: a file whose
// Address audit refuses uses none.
struct UsedAddresses {
  std::unordered_set<std::uint32_t> used;
  // The address of the file at the path asked for, if it is there and has one.
  std::optional<IpAddress> kept;
};

// Walks `dir` as audit walks a tree. `ownPath` is the host's own file as the walk shows it
// ("<dir>/<host>_<iface>.conf"). A file or directory that cannot be read is an error: the
// addresses in use are then not known.
Result<UsedAddresses> findUsedAddresses(const std::string& dir, const std::string& ownPath);

// The lowest address from kFirstNodeAddress to kLastNodeAddress not in `used`.
std::optional<IpAddress> lowestFreeAddress(const std::unordered_set<std::uint32_t>& used);

}  // namespace tunrig
