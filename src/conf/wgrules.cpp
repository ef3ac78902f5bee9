// The checks of one file, in the order their findings were always made: what wg refuses line by
// line, then across the file (the peers and the Address items), then what this network needs.
#include "conf/wgrules.h"

#include <functional>

#include "conf/checkstate.h"
#include "conf/netpolicy.h"
#include "conf/wggrammar.h"
#include "conf/wgpeers.h"
#include "conf/wgquickrules.h"

namespace tunrig {

namespace {

// The rules of wg's grammar, told each line as it is read: nothing of a line is kept but what
// the checks after the file need.
class LineChecker final : public ConfVisitor {
 public:
  LineChecker(CheckState& state, std::string_view text, ReadBehind* behind)
      : state_(state), text_(text), behind_(behind) {}
  void section(const ConfSection& section) override {
    if (behind_ != nullptr) tellReadBehind(section);
    openSection(state_, section);
  }
  void entry(const ConfEntry& entry) override { checkEntry(state_, entry); }
  void refused(const RefusedLine& line) override { checkRefusedLine(state_, line); }
  void headerComment(const CommentLine& comment) override { state_.header.push_back(comment); }

 private:
  // A section line ends what the checks look at of the lines before it, but for the comments
  // before the first section, which are kept to be compared with the keys at the end.
  void tellReadBehind(const ConfSection& section) {
    const auto at = static_cast<size_t>(section.header.data() - text_.data());
    if (firstSection_ == std::string_view::npos) {
      firstSection_ = at;
    } else {
      behind_->doneWith(firstSection_, at);
    }
  }

  CheckState& state_;
  std::string_view text_;
  ReadBehind* behind_;
  size_t firstSection_ = std::string_view::npos;
};

// The same rules told only the lines that can give an Address item: the sections, the refused
// lines and the Address entries. No key is read, so none is derived.
class AddressLineChecker final : public ConfVisitor {
 public:
  explicit AddressLineChecker(CheckState& state) : state_(state) {}
  void section(const ConfSection& section) override { openSection(state_, section); }
  void entry(const ConfEntry& entry) override {
    if (entry.key == ConfKey::Address) checkEntry(state_, entry);
  }
  void refused(const RefusedLine& line) override { checkRefusedLine(state_, line); }
  void headerComment(const CommentLine&) override {}

 private:
  CheckState& state_;
};

void readFile(CheckState& state, std::string_view text, ReadBehind* behind) {
  LineChecker checker(state, text, behind);
  const size_t peers = countPeerLines(text);
  state.facts.peers.reserve(peers);
  state.peerMarks.reserve(peers);
  readConf(text, checker);
  finishSections(state);
}

void checkAcrossLines(CheckState& state) {
  const std::vector<std::uint32_t> owners = checkPeerKeys(state);
  checkAddressRepeats(state);
  checkMainTableRoutes(state);
  checkPeerRoutes(state, owners);
}

ConfFacts finish(CheckState& state, LineSink& sink) {
  state.out.sendTo(sink);
  dropIgnoredPeers(state);
  return std::move(state.facts);
}

// Every rule over the whole file, with those of what the file is for (`policy`) last.
ConfFacts checkWhole(std::string_view text, LineSink& sink, const UdpServices* services,
                     ReadBehind* behind, const std::function<void(CheckState&)>& policy) {
  CheckState state(services, sink.spill());
  readFile(state, text, behind);
  checkAcrossLines(state);
  policy(state);
  return finish(state, sink);
}

}  // namespace

HubExpectation builtInHub(const HubSettings& settings) {
  HubExpectation hub;
  if (std::optional<KeyBytes> key = decodeKey(settings.orvoPublicKey)) {
    hub.publicKey = *key;
  } else {
    hub.hasPublicKey = false;
  }
  hub.network = settings.network.network();
  hub.address = settings.network.hubAddress();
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
                        const UdpServices* services, ReadBehind* behind) {
  return checkWhole(text, sink, services, behind,
                    [&](CheckState& state) { checkNodePolicy(state, hub); });
}

std::optional<Located<IpAddress>> nodeAddressOf(std::string_view text, const HubExpectation& hub) {
  CheckState state(nullptr);
  AddressLineChecker checker(state);
  readConf(text, checker);
  finishSections(state);
  checkAcrossLines(state);
  checkNodePolicy(state, hub);
  return state.facts.meshAddress;
}

ConfFacts checkHubConf(std::string_view text, const IpNetwork& network, LineSink& sink,
                       const UdpServices* services, ReadBehind* behind) {
  return checkWhole(text, sink, services, behind,
                    [&](CheckState& state) { checkHubPolicy(state, network); });
}

}  // namespace tunrig
