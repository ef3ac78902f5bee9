// audit's checks of the sites across files: a routes line that overlaps the node network, the
// hub's address or another node's route is an error at that line; a wg_only node file that lacks
// another node's route, or routes a network no node holds, is a warning at its AllowedIPs. Fed
// one node file at a time, in walk order; the warnings, which need every file's routes, come at
// the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/findings.h"
#include "base/netaddr.h"
#include "base/nodenetwork.h"
#include "conf/facts.h"
#include "net/siteroutes.h"

namespace tunrig {

class SiteCheck {
 public:
  // `hubHost`: the hub built in, whose address (where it is one) no route may hold.
  SiteCheck(const NodeNetwork& network, std::string hubHost)
      : network_(network), hubHost_(std::move(hubHost)) {}

  // One node file `path` of the node `name`: its routes line's networks at `routesLine`, its
  // facts. An overlap goes to `sink` at once.
  void addNode(std::string_view path, std::string_view name, std::span<const IpNetwork> routes,
               int routesLine, const ConfFacts& facts, LineSink& sink);

  // After the last node: the warnings of the wg_only files, in walk order, each at its path.
  std::vector<Finding> finish() const;

 private:
  struct WgOnlyFile {
    std::uint32_t file;
    int line;                        // of its first AllowedIPs item
    std::vector<IpNetwork> allowed;  // beyond the node network; nearly always none
  };
  struct Site {
    std::uint32_t file;
    std::vector<RouteHolder> routes;
  };

  NodeNetwork network_;
  std::string hubHost_;
  std::vector<std::string> paths_;
  std::vector<WgOnlyFile> wgOnly_;
  std::vector<Site> sites_;
  std::vector<RouteHolder> holders_;        // every site's routes so far
  std::vector<std::uint32_t> holderFiles_;  // the file of each
};

}  // namespace tunrig
