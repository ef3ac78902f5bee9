// Picking a node's address for `generate --ip next`: the lowest address of the node range that no
// node file in the output directory has, or the address the host's own file already has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "base/hubsettings.h"
#include "base/netaddr.h"

namespace tunrig {

// The addresses `next` may pick: 10.8.0.2 to 10.8.0.254 (10.8.0.1 is kept for the hub).
inline constexpr std::uint32_t kFirstNodeAddress = (10u << 24) | (8u << 16) | 2u;
inline constexpr std::uint32_t kLastNodeAddress = (10u << 24) | (8u << 16) | 254u;

// The addresses the node files of a directory tree use, read as audit reads them: a file whose
// Address audit refuses uses none.
struct UsedAddresses {
  // Each address a file other than the host's own holds, and where the first of them in walk
  // order holds it: "<path>:<line>", the path shown as audit shows it.
  std::unordered_map<std::uint32_t, std::string> holders;
  // The address of the host's own file, if it is there and has one.
  std::optional<IpAddress> kept;
};

// What a walk is for.
enum class AddressWalk {
  // Choosing an address: a file or directory that cannot be read leaves the addresses in use
  // unknown, and is the walk's error; the host's own file is read for `kept`.
  Choose,
  // Checking a given one: what cannot be read holds no address, and the host's own file, which
  // this run replaces, is not read at all.
  Check,
};

// Walks `dir` as audit walks a tree. `ownPath` is the host's own file, "<dir>/<host>_<iface>.conf":
// the file it names (a link followed) is the host's wherever the walk meets it.
Result<UsedAddresses> findUsedAddresses(const std::string& dir, const std::string& ownPath,
                                        AddressWalk purpose = AddressWalk::Choose);

// The lowest address from kFirstNodeAddress to kLastNodeAddress that no file holds and that is
// not the hub's.
std::optional<IpAddress> lowestFreeAddress(
    const std::unordered_map<std::uint32_t, std::string>& holders, const HubSettings& hub = {});

// The address `next` gives a host, and the line that says how it was chosen.
struct NextAddress {
  IpAddress address;
  std::string said;
};

// The host's own file's address when no other file holds it: "address 10.8.0.3 (kept from
// <own>)". Otherwise the lowest free one: "address 10.8.0.5 (next free)", or, when the own file's
// address is another's too, "address 10.8.0.5 (next free; <own> had address 10.8.0.3 already
// used by <path>:<line>)". Errors: a file that cannot be read, "no free address in
// 10.8.0.2-10.8.0.254".
Result<NextAddress> chooseNextAddress(const std::string& dir, const std::string& ownPath);

}  // namespace tunrig
