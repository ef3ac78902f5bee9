// The checks of one file, in the order their findings were always made: what wg refuses line by
// line, then across the file (the peers and the Address items), then what this network needs.
#include "conf/wgrules.h"

#include "conf/checkstate.h"
#include "conf/netpolicy.h"
#include "conf/wggrammar.h"
#include "conf/wgpeers.h"
#include "conf/wgquickrules.h"

namespace tunrig {

namespace {

void readFile(CheckState& state, std::string_view text) {
  const ConfDoc doc = parseConf(text);
  for (const RefusedLine& r : doc.refused()) checkRefusedLine(state, r);
  state.header.assign(doc.header().begin(), doc.header().end());
  for (const ConfSection& section : doc.sections()) {
    openSection(state, section);
    for (const ConfEntry& e : doc.entries(section)) checkEntry(state, e);
  }
  finishSections(state);
}

void checkAcrossLines(CheckState& state) {
  const std::vector<std::uint32_t> owners = checkPeerKeys(state);
  checkAddressRepeats(state);
  checkPeerRoutes(state, owners);
}

ConfFacts finish(CheckState& state, LineSink& sink) {
  state.out.sendTo(sink);
  dropIgnoredPeers(state);
  return std::move(state.facts);
}

}  // namespace

HubExpectation builtInHub(const HubSettings& settings) {
  HubExpectation hub;
  if (std::optional<KeyBytes> key = decodeKey(settings.orvoPublicKey)) {
    hub.publicKey = *key;
  } else {
    hub.hasPublicKey = false;
  }
  if (std::optional<IpNetwork> network = parseNetwork(settings.network)) hub.network = *network;
  if (std::optional<IpAddress> address = parseAddress(settings.hubAddress)) {
    hub.address = *address;
  } else {
    hub.hasAddress = false;
  }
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
                        const UdpServices* services) {
  CheckState state(services);
  readFile(state, text);
  checkAcrossLines(state);
  checkNodePolicy(state, hub);
  return finish(state, sink);
}

ConfFacts checkHubConf(std::string_view text, const IpNetwork& network, LineSink& sink,
                       const UdpServices* services) {
  CheckState state(services);
  readFile(state, text);
  checkAcrossLines(state);
  checkHubPolicy(state, network);
  return finish(state, sink);
}

}  // namespace tunrig
