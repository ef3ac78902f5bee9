/*
 * Reads the node tree into SiteFile values and works out from them who holds which route and which
 * files' AllowedIPs are out of step. readSiteFiles runs a SiteCollector over the tree; the
 * functions that take its list as a span work on that list alone and read no disk. wgOnlyAllowed
 * links the two halves: it is set only for a file whose single [Peer] routes the node network but
 * not everything, and staleFiles passes over the files without it.
 */
#include "net/sitefiles.h"

#include <algorithm>

#include "base/quote.h"
#include "base/text.h"
#include "net/nodeconf.h"
#include "net/nodestate.h"
#include "sys/filecontent.h"
#include "sys/treewalk.h"

namespace tunrig {

namespace {

std::string_view trimmedSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The AllowedIPs items of a file's one [Peer], as wg reads the lines (the key in any case, a
// comment cut off); nothing for a file of another shape or an item wg would refuse.
std::optional<std::vector<IpNetwork>> onePeersAllowed(std::string_view text) {
  std::vector<IpNetwork> items;
  int peers = 0;
  bool inPeer = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trimmedSpace(line.substr(0, line.find('#')));
    if (line.starts_with('[')) {
      // Any other section turns inPeer off. `peers` counts the [Peer] headers, so a file with none
      // or with two yields nothing at the end.
      inPeer = equalsNoCase(line, "[Peer]");
      peers += inPeer;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inPeer || eq == std::string_view::npos ||
        !equalsNoCase(trimmedSpace(line.substr(0, eq)), "AllowedIPs"))
      continue;
    std::string_view value = line.substr(eq + 1);
    while (true) {
      const size_t comma = value.find(',');
      std::string_view item = trimmedSpace(value.substr(0, comma));
      // An empty item is passed over: "A,,B" gives two items, and an empty value gives none.
      if (!item.empty()) {
        std::optional<IpNetwork> net = parseNetwork(item);
        if (!net) return std::nullopt;
        items.push_back(*net);
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (peers != 1) return std::nullopt;
  return items;
}

// The one [Peer]'s AllowedIPs when they route the node network and nothing as wide as everything.
std::optional<std::vector<IpNetwork>> wgOnlyOfText(std::string_view text,
                                                   const NodeNetwork& network) {
  std::optional<std::vector<IpNetwork>> items = onePeersAllowed(text);
  if (!items) return std::nullopt;
  std::vector<IpNetwork> held = routedSet(std::move(*items));
  // A [Peer] without any items fails here too, as the node network is not among them.
  const bool meshed = std::find(held.begin(), held.end(), network.network()) != held.end();
  const bool everything =
      std::any_of(held.begin(), held.end(), [](const IpNetwork& n) { return n.prefix == 0; });
  if (!meshed || everything) return std::nullopt;
  return held;
}

class SiteCollector final : public TreeVisitor {
 public:
  SiteCollector(std::string_view skipHost, const NodeNetwork& network)
      : skipHost_(skipHost), network_(network) {}

  void file(const TreeEntry& entry) override {
    const std::string_view host = hostOfConfigFile(entry.name);
    // With an empty skipHost no file is skipped, not even one whose host comes out empty.
    if (!skipHost_.empty() && host == skipHost_) return;
    auto content =
        readRegularFile(entry.dirFd, entry.name, entry.path, nullptr, entry.listedRegular);
    // A file that cannot be read is left out without an error, so its routes are absent from
    // whatever is worked out from the list.
    if (!content) return;
    MappingGuard guard(*content);
    SiteFile site;
    site.host = std::string(host);
    site.path = showValue(entry.path);
    site.dir = std::string(directoryPart(entry.path));
    site.name = entry.name;
    StateLinesRead states = readStateLines(content->text());
    site.routes = std::move(states.state.routes);
    site.routesLine = states.state.routesLine;
    // A fault does not keep the file out of the list; it is only marked.
    site.stateUnreadable = !states.faults.empty();
    site.wgOnlyAllowed = wgOnlyOfText(content->text(), network_);
    // Asked after the last look at `content`: the routes and AllowedIPs in `site` were worked out
    // from its text, so the whole entry is dropped when the mapping was lost meanwhile.
    if (guard.lost()) return;
    files_.push_back(std::move(site));
  }
  void fault(const Error&) override {}

  // Callable on an rvalue only, since it empties the collector.
  std::vector<SiteFile> files() && { return std::move(files_); }

 private:
  std::string_view skipHost_;
  NodeNetwork network_;
  std::vector<SiteFile> files_;
};

}  // namespace

Result<std::vector<SiteFile>> readSiteFiles(const std::string& dir, std::string_view skipHost,
                                            const NodeNetwork& network) {
  SiteCollector collector(skipHost, network);
  // A walk that fails gives an empty list, not an error.
  if (!walkConfTree(dir, collector)) return std::vector<SiteFile>{};
  return std::move(collector).files();
}

std::vector<RouteHolder> routeHolders(std::span<const SiteFile> files, std::string_view host) {
  std::vector<RouteHolder> holders;
  for (const SiteFile& f : files) {
    // The host's own routes are left out, so that new routes for it do not clash with the ones
    // they replace.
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
    // Both sides have been through routedSet, so they are compared in the same form. With node
    // network N, other nodes' routes A and B, and a file that holds N, A and C, the sets differ: B
    // is lacking and C is extra.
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
    // The entry points into `files`, so the caller must keep that storage alive and in place while
    // it uses the result.
    stale.push_back({&f, std::move(reach), std::move(lacking), std::move(extra)});
  }
  return stale;
}

std::optional<std::vector<IpNetwork>> wgOnlyAllowedOf(std::string_view text,
                                                      const NodeNetwork& network) {
  return wgOnlyOfText(text, network);
}

std::optional<RouteRefusal> refuseRoutes(std::span<const IpNetwork> routes, std::string_view host,
                                         std::span<const SiteFile> files,
                                         const NodeNetwork& network, std::string_view hubHost) {
  // The list is checked against itself first, because the loop below compares each route only with
  // the network, the hub and other nodes' routes.
  if (auto own = ownRouteClash(routes)) return RouteRefusal{2, std::move(*own)};
  const std::vector<RouteHolder> holders = routeHolders(files, host);
  for (const IpNetwork& route : routes) {
    if (auto clash = routeClash(route, network, hubHost, holders)) {
      // The first clash in the order of `routes` decides. 1 is given only for a clash with another
      // node's route; every other clash gives 2, like one within the list.
      return RouteRefusal{clash->with == RouteClashWith::OtherNode ? 1 : 2, std::move(clash->text)};
    }
  }
  return std::nullopt;
}

}  // namespace tunrig
