#include "net/nextaddress.h"

#include "base/findings.h"
#include "conf/wgrules.h"
#include "sys/fsys.h"
#include "sys/treewalk.h"

namespace tunrig {

namespace {

// Only the facts matter here; audit names the faults.
class DiscardFindings final : public LineSink {
 public:
  void report(Severity, int, std::string) override {}
};

class AddressCollector final : public TreeVisitor {
 public:
  explicit AddressCollector(const std::string& ownPath) : ownPath_(ownPath) {}

  void file(int dirFd, const std::string& name, std::string_view path) override {
    if (error_) return;
    auto content = readRegularFile(dirFd, name, path);
    if (!content) {
      error_ = content.error();
      return;
    }
    DiscardFindings discard;
    std::optional<Located<IpAddress>> address;
    {
      MappingGuard guard(*content);
      address = checkNodeConf(content->text(), hub_, discard).meshAddress;
      if (guard.lost()) {
        error_ = Error{"read " + std::string(path) + ": file shrank while it was read"};
        return;
      }
    }
    if (!address) return;
    result_.used.insert(ipv4Value(address->value));
    if (path == ownPath_) result_.kept = address->value;
  }
  void fault(const Error& err) override {
    if (!error_) error_ = err;
  }

  Result<UsedAddresses> result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(result_);
  }

 private:
  const std::string& ownPath_;
  HubExpectation hub_ = builtInHub();
  UsedAddresses result_;
  std::optional<Error> error_;
};

}  // namespace

Result<UsedAddresses> findUsedAddresses(const std::string& dir, const std::string& ownPath) {
  AddressCollector collector(ownPath);
  walkConfTree(dir, collector);
  return std::move(collector).result();
}

std::optional<IpAddress> lowestFreeAddress(const std::unordered_set<std::uint32_t>& used) {
  for (std::uint32_t value = kFirstNodeAddress; value <= kLastNodeAddress; ++value) {
    if (used.contains(value)) continue;
    IpAddress a;
    a.bytes[0] = static_cast<std::uint8_t>(value >> 24);
    a.bytes[1] = static_cast<std::uint8_t>(value >> 16);
    a.bytes[2] = static_cast<std::uint8_t>(value >> 8);
    a.bytes[3] = static_cast<std::uint8_t>(value);
    return a;
  }
  return std::nullopt;
}

}  // namespace tunrig
