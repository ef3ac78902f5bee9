// The node files of a directory tree as the routes of the network see them: which routes each
// holds on its state line, and, for a wg_only node, which networks its [Peer] routes through the
// hub. A wg_only node reaches the sites only if its AllowedIPs holds the node network and then
// every other node's routes, in address order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/netaddr.h"
#include "base/nodenetwork.h"
#include "net/siteroutes.h"

namespace tunrig {

struct SiteFile {
  std::string host;               // of its file's name
  std::string path;               // as shown
  std::string dir;                // its directory, as walked
  std::string name;               // its name there
  std::vector<IpNetwork> routes;  // its state line's
  int routesLine = 0;
  bool stateUnreadable = false;  // a state line it cannot read: its routes are unknown
  // Its one [Peer]'s AllowedIPs, as wg holds them, when that routes the node network and not
  // everything: a wg_only node. Nothing for any other file.
  std::optional<std::vector<IpNetwork>> wgOnlyAllowed;
};

// Every node file under `dir`, in walk order, but those of `skipHost`, which are not opened (the
// files a run is about to replace); a file that cannot be read is passed over. The walk fails
// only when `dir` cannot be opened.
Result<std::vector<SiteFile>> readSiteFiles(const std::string& dir, std::string_view skipHost = {},
                                            const NodeNetwork& network = kBuiltInNetwork);

// The routes of every file but those of `host`, with who holds them.
std::vector<RouteHolder> routeHolders(std::span<const SiteFile> files, std::string_view host);

// What a wg_only node of `host` must route: every other node's routes, in address order.
std::vector<IpNetwork> reachOf(std::span<const SiteFile> files, std::string_view host);

// The value of a wg_only node's AllowedIPs: "10.8.0.0/24, 192.168.10.0/24".
std::string wgOnlyAllowedIPs(const NodeNetwork& network, std::span<const IpNetwork> reach);

// Each wg_only file whose AllowedIPs is not the node network and its reach, with the routes it
// lacks and the networks it routes that are neither.
struct StaleFile {
  const SiteFile* file;
  std::vector<IpNetwork> reach;
  std::vector<IpNetwork> lacking;
  std::vector<IpNetwork> extra;
};
std::vector<StaleFile> staleFiles(std::span<const SiteFile> files, const NodeNetwork& network);

// The AllowedIPs of a node file's text as wg holds them, when it is wg_only (see SiteFile).
std::optional<std::vector<IpNetwork>> wgOnlyAllowedOf(std::string_view text,
                                                      const NodeNetwork& network = kBuiltInNetwork);

// Why `host` may not route `routes` (each in route form) beside what the files hold, and the
// status that says so: 2 for routes that overlap each other, the node network or the hub's
// address `hubHost`; 1 for one that overlaps another node's route.
struct RouteRefusal {
  int status;
  std::string text;
};
std::optional<RouteRefusal> refuseRoutes(std::span<const IpNetwork> routes, std::string_view host,
                                         std::span<const SiteFile> files,
                                         const NodeNetwork& network, std::string_view hubHost);

}  // namespace tunrig
