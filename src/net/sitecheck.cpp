/*
 * Gathers routes and AllowedIPs file by file in addNode and compares them across files in finish.
 * Overlaps are reported at once against the holders seen so far, so of two clashing files the
 * later one gets the error. The index of a file in paths_ ties the lists together: wgOnly_, sites_
 * and holderFiles_ are filled in rising index order, which finish relies on.
 */
#include "net/sitecheck.h"

#include <algorithm>

namespace tunrig {

namespace {

// The file's one [Peer] routes the node network and nothing as wide as everything: its items
// beyond the node network, and the line of its first item.
std::optional<std::pair<int, std::vector<IpNetwork>>> wgOnlyItems(const ConfFacts& facts,
                                                                  const IpNetwork& network) {
  if (facts.peers.size() != 1 || facts.peers.front().allowedIPs.empty()) return std::nullopt;
  std::vector<IpNetwork> items;
  for (const auto& item : facts.peers.front().allowedIPs) items.push_back(item.value);
  items = routedSet(std::move(items));
  if (std::find(items.begin(), items.end(), network) == items.end()) return std::nullopt;
  if (std::any_of(items.begin(), items.end(), [](const IpNetwork& n) { return n.prefix == 0; }))
    return std::nullopt;
  // The node network was required above, so it tells nothing more; what is left is what finish
  // compares with the holders.
  std::erase(items, network);
  return std::pair{facts.peers.front().allowedIPs.begin()->line, std::move(items)};
}

bool holds(std::span<const IpNetwork> items, const IpNetwork& n) {
  return std::find(items.begin(), items.end(), n) != items.end();
}

}  // namespace

void SiteCheck::addNode(std::string_view path, std::string_view name,
                        std::span<const IpNetwork> routes, int routesLine, const ConfFacts& facts,
                        LineSink& sink) {
  const auto file = static_cast<std::uint32_t>(paths_.size());
  paths_.emplace_back(path);
  if (auto items = wgOnlyItems(facts, network_.network())) {
    wgOnly_.push_back({file, items->first, std::move(items->second)});
  }
  if (routes.empty()) return;
  Site site{file, {}};
  const std::string place = std::string(path) + ":" + std::to_string(routesLine);
  for (const IpNetwork& route : routes) {
    if (auto clash = routeClash(route, network_, hubHost_, holders_)) {
      sink.report(Severity::Error, FindingKind::RouteOverlap, routesLine, clash->text);
    }
    // A clashing route is kept all the same, so later files are checked against it too and finish
    // counts it as held.
    site.routes.push_back({std::string(name), place, route});
  }
  // Added after the loop, so a file's routes are not checked against each other here.
  holders_.insert(holders_.end(), site.routes.begin(), site.routes.end());
  // Only the new entries get this file's index: growing from 2 to 5 holders sets entries 2, 3 and
  // 4.
  holderFiles_.resize(holders_.size(), file);
  sites_.push_back(std::move(site));
}

std::vector<Finding> SiteCheck::finish() const {
  std::vector<Finding> out;
  auto site = sites_.begin();
  for (const WgOnlyFile& f : wgOnly_) {
    while (site != sites_.end() && site->file < f.file) ++site;
    // sites_ has only files with routes, so `site` may already be past this file. Both lists rise,
    // so it never has to go back.
    const bool ownSite = site != sites_.end() && site->file == f.file;
    for (size_t i = 0; i < holders_.size(); ++i) {
      const RouteHolder& r = holders_[i];
      // A node is not warned that it lacks its own networks.
      if (ownSite && holderFiles_[i] == f.file) continue;
      if (holds(f.allowed, r.route)) continue;
      out.push_back({Severity::Warning, FindingKind::RouteMissing, paths_[f.file], f.line,
                     "cannot reach " + formatNetwork(r.route) + " behind " + r.node +
                         "; run tunrig route --update-nodes"});
    }
    for (const IpNetwork& item : f.allowed) {
      const bool held = std::any_of(holders_.begin(), holders_.end(),
                                    [&](const RouteHolder& r) { return r.route == item; });
      if (held) continue;
      out.push_back({Severity::Warning, FindingKind::RouteUnheld, paths_[f.file], f.line,
                     "routes " + formatNetwork(item) +
                         " to the hub, which no node holds; run tunrig route --update-nodes"});
    }
  }
  return out;
}

}  // namespace tunrig
