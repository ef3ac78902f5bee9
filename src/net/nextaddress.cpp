#include "net/nextaddress.h"

#include <sys/stat.h>

#include <utility>

#include "base/findings.h"
#include "base/quote.h"
#include "conf/wgrules.h"
#include "net/netcheck.h"
#include "sys/fsys.h"
#include "sys/treewalk.h"

namespace tunrig {

namespace {

class AddressCollector final : public TreeVisitor {
 public:
  AddressCollector(const std::string& ownPath, AddressWalk purpose) : purpose_(purpose) {
    // The host's own file is the one this run replaces, wherever a link makes it show up.
    if (auto st = statPath(ownPath)) own_ = std::pair{st->st_dev, st->st_ino};
  }

  void file(const TreeEntry& entry) override {
    if (error_) return;
    // Only a check needs to know its own file before reading; a choice knows it by the status
    // of the file it read.
    if (purpose_ == AddressWalk::Check && isOwn(entry.dirFd, entry.name)) return;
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

  Result<UsedAddresses> result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(result_);
  }

 private:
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
      fault(Error{"read " + std::string(entry.path) + ": file shrank while it was read"});
      return std::nullopt;
    }
    return address;
  }

  std::optional<std::pair<dev_t, ino_t>> own_;
  AddressWalk purpose_;
  HubExpectation hub_ = builtInHub();
  UsedAddresses result_;
  std::optional<Error> error_;
};

}  // namespace

Result<UsedAddresses> findUsedAddresses(const std::string& dir, const std::string& ownPath,
                                        AddressWalk purpose) {
  AddressCollector collector(ownPath, purpose);
  walkConfTree(dir, collector);
  return std::move(collector).result();
}

std::optional<IpAddress> lowestFreeAddress(
    const std::unordered_map<std::uint32_t, std::string>& holders, const HubSettings& hub) {
  std::optional<IpAddress> hubAddress = parseAddress(hub.hubAddress);
  for (std::uint32_t value = kFirstNodeAddress; value <= kLastNodeAddress; ++value) {
    if (holders.contains(value)) continue;
    if (hubAddress && ipv4Value(*hubAddress) == value) continue;
    return ipv4Address(value);
  }
  return std::nullopt;
}

Result<NextAddress> chooseNextAddress(const std::string& dir, const std::string& ownPath) {
  auto found = findUsedAddresses(dir, ownPath);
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
  auto free = lowestFreeAddress(found->holders);
  if (!free) return std::unexpected(Error{"no free address in 10.8.0.2-10.8.0.254"});
  return NextAddress{*free, "address " + formatAddress(*free) + " (" + why + ")"};
}

}  // namespace tunrig
