#include "net/sitefiles.h"

#include <algorithm>

#include "base/findings.h"
#include "base/hubsettings.h"
#include "base/quote.h"
#include "base/text.h"
#include "conf/wgrules.h"
#include "net/nodeconf.h"
#include "net/nodestate.h"
#include "sys/filecontent.h"
#include "sys/treewalk.h"

namespace tunrig {

namespace {

class Unheard final : public LineSink {
 public:
  void report(Severity, FindingKind, int, std::string) override {}
};

// The one [Peer]'s AllowedIPs when they route the node network and nothing as wide as everything.
std::optional<std::vector<IpNetwork>> wgOnlyOfFacts(const ConfFacts& facts,
                                                    const NodeNetwork& network) {
  if (facts.peers.size() != 1) return std::nullopt;
  std::vector<IpNetwork> items;
  for (const auto& item : facts.peers.front().allowedIPs) items.push_back(item.value);
  items = routedSet(std::move(items));
  const bool meshed = std::find(items.begin(), items.end(), network.network()) != items.end();
  const bool everything =
      std::any_of(items.begin(), items.end(), [](const IpNetwork& n) { return n.prefix == 0; });
  if (!meshed || everything) return std::nullopt;
  return items;
}

class SiteCollector final : public TreeVisitor {
 public:
  explicit SiteCollector(const NodeNetwork& network)
      : network_(network), hub_(builtInHub(HubSettings{.network = network})) {}

  void file(const TreeEntry& entry) override {
    auto content =
        readRegularFile(entry.dirFd, entry.name, entry.path, nullptr, entry.listedRegular);
    if (!content) return;
    MappingGuard guard(*content);
    SiteFile site;
    site.host = std::string(hostOfConfigFile(entry.name));
    site.path = showValue(entry.path);
    site.dir = std::string(directoryPart(entry.path));
    site.name = entry.name;
    StateLinesRead states = readStateLines(content->text());
    site.routes = std::move(states.state.routes);
    site.routesLine = states.state.routesLine;
    site.stateUnreadable = !states.faults.empty();
    Unheard unheard;
    ConfFacts facts = checkNodeConf(content->text(), hub_, unheard);
    if (guard.lost()) return;
    site.wgOnlyAllowed = wgOnlyOfFacts(facts, network_);
    files_.push_back(std::move(site));
  }
  void fault(const Error&) override {}

  std::vector<SiteFile> files() && { return std::move(files_); }

 private:
  NodeNetwork network_;
  HubExpectation hub_;
  std::vector<SiteFile> files_;
};

}  // namespace

Result<std::vector<SiteFile>> readSiteFiles(const std::string& dir, const NodeNetwork& network) {
  SiteCollector collector(network);
  if (!walkConfTree(dir, collector)) return std::vector<SiteFile>{};
  return std::move(collector).files();
}

std::vector<RouteHolder> routeHolders(std::span<const SiteFile> files, std::string_view host) {
  std::vector<RouteHolder> holders;
  for (const SiteFile& f : files) {
    if (f.host == host) continue;
    for (const IpNetwork& r : f.routes) {
      holders.push_back({f.host, f.path + ":" + std::to_string(f.routesLine), r});
    }
  }
  return holders;
}

std::vector<IpNetwork> reachOf(std::span<const SiteFile> files, std::string_view host) {
  std::vector<IpNetwork> reach;
  for (const SiteFile& f : files) {
    if (f.host != host) reach.insert(reach.end(), f.routes.begin(), f.routes.end());
  }
  sortRoutes(reach);
  return reach;
}

std::string wgOnlyAllowedIPs(const NodeNetwork& network, std::span<const IpNetwork> reach) {
  std::string value = formatNetwork(network.network());
  if (!reach.empty()) value.append(", ").append(routesText(reach));
  return value;
}

std::vector<StaleFile> staleFiles(std::span<const SiteFile> files, const NodeNetwork& network) {
  std::vector<StaleFile> stale;
  for (const SiteFile& f : files) {
    if (!f.wgOnlyAllowed) continue;
    std::vector<IpNetwork> reach = reachOf(files, f.host);
    std::vector<IpNetwork> wanted = reach;
    wanted.push_back(network.network());
    if (routedSet(wanted) == *f.wgOnlyAllowed) continue;
    const std::vector<IpNetwork>& held = *f.wgOnlyAllowed;
    wanted = routedSet(std::move(wanted));
    std::vector<IpNetwork> lacking, extra;
    for (const IpNetwork& r : reach) {
      if (std::find(held.begin(), held.end(), r) == held.end()) lacking.push_back(r);
    }
    for (const IpNetwork& r : held) {
      if (std::find(wanted.begin(), wanted.end(), r) == wanted.end()) extra.push_back(r);
    }
    stale.push_back({&f, std::move(reach), std::move(lacking), std::move(extra)});
  }
  return stale;
}

std::optional<std::vector<IpNetwork>> wgOnlyAllowedOf(std::string_view text,
                                                      const NodeNetwork& network) {
  Unheard unheard;
  return wgOnlyOfFacts(checkNodeConf(text, builtInHub(HubSettings{.network = network}), unheard),
                       network);
}

std::optional<RouteRefusal> refuseRoutes(std::span<const IpNetwork> routes, std::string_view host,
                                         std::span<const SiteFile> files,
                                         const NodeNetwork& network, std::string_view hubHost) {
  if (auto own = ownRouteClash(routes)) return RouteRefusal{2, std::move(*own)};
  const std::vector<RouteHolder> holders = routeHolders(files, host);
  for (const IpNetwork& route : routes) {
    if (auto clash = routeClash(route, network, hubHost, holders)) {
      return RouteRefusal{clash->with == RouteClashWith::OtherNode ? 1 : 2, std::move(clash->text)};
    }
  }
  return std::nullopt;
}

}  // namespace tunrig
