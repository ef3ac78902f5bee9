// Which address a node may take, in the node network (base/nodenetwork): one that wg and ip read
// as it is written, a host of the network and not the hub's, held by no other node file; and
// for `generate --ip next`, the lowest free one, or the one the host's own file already has.
// Every function takes the network as a value; the program's is the one it was built with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/netaddr.h"
#include "base/nodenetwork.h"

namespace tunrig {

// The address of a text validateIPHost has taken. Refusals: "IP must be a host address: 10.8.0.1
// to 10.8.0.254, written without leading zeros" (an octet over 255 or with a leading zero, which
// ip reads as octal; an address outside the network; the network's own address; its broadcast
// address), "IP 10.8.0.1 is the hub's address".
Result<IpAddress> checkNodeAddress(std::string_view text,
                                   const NodeNetwork& network = kBuiltInNetwork);

// The addresses `next` may pick, as a message names them: "10.8.0.2-10.8.0.254".
std::string nodeRangeText(const NodeNetwork& network);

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
  // unknown, and is the walk's error; the host's own file is read for `kept`. So is a directory
  // or file that audit and orvo-sync refuse because another user could have put it there
  // ("<path>: owned by uid 65534, in a directory others can write: its peer would reach the
  // hub"): counted, it would let that user steer the choice or use up the range; passed over, its
  // address would go to a second node. Either way silently; refused, the operator sees it.
  Choose,
  // Checking a given one: what cannot be read holds no address, and the host's own file, which
  // this run replaces, is not read at all.
  Check,
};

// Walks `dir` as audit walks a tree. `ownPath` is the host's own file, "<dir>/<host>_<iface>.conf":
// the file it names (a link followed) is the host's wherever the walk meets it.
Result<UsedAddresses> findUsedAddresses(const std::string& dir, const std::string& ownPath,
                                        AddressWalk purpose = AddressWalk::Choose,
                                        const NodeNetwork& network = kBuiltInNetwork);

// Refuses `address` when a node file under `dir` other than the one `ownPath` names (the file
// this run replaces, a link followed) holds it, in audit's words: "address 10.8.0.4 already used
// by <path>:<line>". The tree is walked as `--ip next` walks it; a file that cannot be read, or
// that holds no address audit takes, is passed over: it takes no address from anyone, and
// audit reports it.
MaybeError checkAddressFree(const std::string& dir, const std::string& ownPath,
                            const IpAddress& address, const NodeNetwork& network = kBuiltInNetwork);

// The lowest node address, from the network's second host to the one before its broadcast
// address, that no file holds.
std::optional<IpAddress> lowestFreeAddress(
    const std::unordered_map<std::uint32_t, std::string>& holders,
    const NodeNetwork& network = kBuiltInNetwork);

// The address `next` gives a host, and the line that says how it was chosen.
struct NextAddress {
  IpAddress address;
  std::string said;
};

// The host's own file's address when no other file holds it: "address 10.8.0.3 (kept from
// <own>)". Otherwise the lowest free one: "address 10.8.0.5 (next free)", or, when the own file's
// address is another's too, "address 10.8.0.5 (next free; <own> had address 10.8.0.3 already
// used by <path>:<line>)". Errors: a file that cannot be read, a file or directory of the tree
// that another user could have put there, "no free address in 10.8.0.2-10.8.0.254".
Result<NextAddress> chooseNextAddress(const std::string& dir, const std::string& ownPath,
                                      const NodeNetwork& network = kBuiltInNetwork);

}  // namespace tunrig
