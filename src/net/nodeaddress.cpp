#include "net/nodeaddress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/findings.h"
#include "base/hubsettings.h"
#include "base/quote.h"
#include "conf/wgrules.h"
#include "net/netcheck.h"
#include "net/nodetree.h"
#include "sys/filecontent.h"
#include "sys/fsys.h"
#include "sys/treewalk.h"

namespace tunrig {

namespace {

std::string addressText(std::uint32_t value) {
  return formatAddress(ipv4Address(value));
}

// The addresses a host of the network may have: all but the network's own and its broadcast.
Error notAHost(const NodeNetwork& network) {
  return Error{"IP must be a host address: " + addressText(network.hub()) + " to " +
               addressText(network.lastNode()) + ", written without leading zeros"};
}

class AddressCollector final : public TreeVisitor {
 public:
  AddressCollector(const std::string& ownPath, AddressWalk purpose, const NodeNetwork& network)
      : purpose_(purpose), hub_(builtInHub(HubSettings{.network = network})) {
    // The host's own file is the one this run replaces, wherever a link makes it show up.
    if (auto st = statPath(ownPath)) own_ = std::pair{st->st_dev, st->st_ino};
  }

  void file(const TreeEntry& entry) override {
    if (error_) return;
    // Only a check needs to know its own file before reading; a choice knows it by the status
    // of the file it read.
    if (purpose_ == AddressWalk::Check && isOwn(entry.dirFd, entry.name)) return;
    if (purpose_ == AddressWalk::Choose) {
      if (auto foreign = foreignNodeFile(entry.dirFd, entry.name, entry.dirStatus, self_)) {
        return refuse(entry.path, *foreign);
      }
    }
    struct stat st;
    std::optional<Located<IpAddress>> address = readAddress(entry, st);
    if (!address) return;
    if (own_ && std::pair{st.st_dev, st.st_ino} == *own_) {
      result_.kept = address->value;
    } else {
      result_.holders.try_emplace(ipv4Value(address->value),
                                  showValue(entry.path) + ":" + std::to_string(address->line));
    }
  }
  void fault(const Error& err) override {
    if (purpose_ == AddressWalk::Choose && !error_) error_ = err;
  }
  // A choice takes no address from a tree where others could have put files: the first
  // directory or file that audit and orvo-sync would refuse ends it, named.
  void directory(std::string_view path, const struct stat& st) override {
    if (purpose_ != AddressWalk::Choose || error_) return;
    if (auto untrusted = untrustedDirectory(st, self_)) refuse(path, *untrusted);
  }

  Result<UsedAddresses> result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(result_);
  }

 private:
  void refuse(std::string_view path, const std::string& why) {
    error_ = Error{showValue(path) + ": " + why};
  }

  bool isOwn(int dirFd, const std::string& name) const {
    struct stat st;
    return own_ && ::fstatat(dirFd, name.c_str(), &st, 0) == 0 &&
           std::pair{st.st_dev, st.st_ino} == *own_;
  }

  // The file's node address as audit reads it; none when audit refuses it or the file cannot
  // be read (then a fault).
  // `st` receives the status of the file read.
  std::optional<Located<IpAddress>> readAddress(const TreeEntry& entry, struct stat& st) {
    auto content = readRegularFile(entry.dirFd, entry.name, entry.path, &st, entry.listedRegular);
    if (!content) {
      fault(content.error());
      return std::nullopt;
    }
    MappingGuard guard(*content);
    std::optional<Located<IpAddress>> address = nodeAddressOf(content->text(), hub_);
    if (guard.lost()) {
      fault(fileShrank(entry.path));
      return std::nullopt;
    }
    return address;
  }

  std::optional<std::pair<dev_t, ino_t>> own_;
  AddressWalk purpose_;
  HubExpectation hub_;
  UsedAddresses result_;
  std::optional<Error> error_;
  uid_t self_ = ::geteuid();
};

}  // namespace

Result<IpAddress> checkNodeAddress(std::string_view text, const NodeNetwork& network) {
  // inet_pton's reading is the one wg and ip use: no octet over 255, no leading zero.
  std::optional<IpAddress> address = parseAddress(text);
  const std::uint32_t value = address && !address->v6 ? ipv4Value(*address) : 0;
  if (!address || address->v6 || value < network.hub() || value > network.lastNode()) {
    return std::unexpected(notAHost(network));
  }
  if (value == network.hub()) {
    return std::unexpected(Error{"IP " + addressText(value) + " is the hub's address"});
  }
  return *address;
}

std::string nodeRangeText(const NodeNetwork& network) {
  return addressText(network.firstNode()) + "-" + addressText(network.lastNode());
}

Result<UsedAddresses> findUsedAddresses(const std::string& dir, const std::string& ownPath,
                                        AddressWalk purpose, const NodeNetwork& network) {
  AddressCollector collector(ownPath, purpose, network);
  walkConfTree(dir, collector);
  return std::move(collector).result();
}

MaybeError checkAddressFree(const std::string& dir, const std::string& ownPath,
                            const IpAddress& address, const NodeNetwork& network) {
  auto found = findUsedAddresses(dir, ownPath, AddressWalk::Check, network);
  if (!found) return std::move(found.error());  // not reached: nothing fails the walk
  auto holder = found->holders.find(ipv4Value(address));
  if (holder == found->holders.end()) return std::nullopt;
  return Error{addressUsedText(address, holder->second)};
}

std::optional<IpAddress> lowestFreeAddress(
    const std::unordered_map<std::uint32_t, std::string>& holders, const NodeNetwork& network) {
  for (std::uint32_t value = network.firstNode(); value <= network.lastNode(); ++value) {
    if (!holders.contains(value)) return ipv4Address(value);
  }
  return std::nullopt;
}

Result<NextAddress> chooseNextAddress(const std::string& dir, const std::string& ownPath,
                                      const NodeNetwork& network) {
  auto found = findUsedAddresses(dir, ownPath, AddressWalk::Choose, network);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::string own = showValue(ownPath);
  std::string why = "next free";
  if (found->kept) {
    auto other = found->holders.find(ipv4Value(*found->kept));
    if (other == found->holders.end()) {
      return NextAddress{*found->kept,
                         "address " + formatAddress(*found->kept) + " (kept from " + own + ")"};
    }
    // Keeping it would keep the conflict; the node moves instead.
    why += "; " + own + " had " + addressUsedText(*found->kept, other->second);
  }
  auto free = lowestFreeAddress(found->holders, network);
  if (!free) return std::unexpected(Error{"no free address in " + nodeRangeText(network)});
  return NextAddress{*free, "address " + formatAddress(*free) + " (" + why + ")"};
}

}  // namespace tunrig
