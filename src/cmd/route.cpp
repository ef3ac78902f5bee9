// The route command: the networks behind a node (a site) recorded on its routes line, one added
// or taken out at a time, checked against the node network, the hub's address and every other
// node's routes; and --update-nodes, which rewrites the AllowedIPs of each wg_only node file
// that no longer routes every site, keys and every other byte kept.
#include <fcntl.h>

#include <memory>

#include "base/hubsettings.h"
#include "base/quote.h"
#include "base/text.h"
#include "cmd/commands.h"
#include "cmd/nodecmd.h"
#include "cmd/routecmd.h"
#include "net/nodestate.h"
#include "net/rotatekey.h"
#include "net/sitefiles.h"
#include "sys/filecontent.h"
#include "sys/lock.h"
#include "sys/safewrite.h"

namespace tunrig {

namespace {

constexpr HubSettings kHub{};

// Writes one file as a set of one, through the same check and write steps as a set of several;
// nothing is written unless the check passes.
MaybeError writeOne(const std::string& dir, const std::string& name, const std::string& shown,
                    std::string_view text, Console& console) {
  // An empty `dir` stands for the current directory, spelled "." so that there is a name to open.
  auto out = OutputDir::open(dir.empty() ? std::string(".") : dir);
  if (!out) return std::move(out.error());
  // The last member marks the file secret: a node's configuration file holds its private key.
  const SetFile files[] = {{name, shown, text, true}};
  auto checked = out->check(files);
  if (!checked) return std::move(checked.error());
  return writeCheckedSet(*out, files, *checked, console);
}

// One route added to the node's line or taken out of it.
int changeRoute(const Call& call, const IpNetwork& route, bool add) {
  auto node = openNodeCommand(call, "route");
  if (!node) return node.error();
  auto file = readNodeFile(call, *node);
  if (!file) return file.error();
  const std::string& shown = file->shown;
  const std::string_view text = file->content.text();
  std::vector<IpNetwork> routes = file->state.routes;
  const auto at = std::find(routes.begin(), routes.end(), route);
  const std::string what = node->host + " routes " + formatNetwork(route);
  // True in the two cases with nothing to do: adding a route that is there (true == true) and
  // removing one that is not (false == false). Both succeed without a write. Past this point a
  // removal has `at` on a real element.
  if ((at != routes.end()) == add) {
    call.console().info(add ? node->host + " already routes " + formatNetwork(route)
                            : node->host + " has no route " + formatNetwork(route));
    return 0;
  }
  if (add) {
    auto files = readSiteFiles(node->dir, node->host);
    if (!files) return call.fail(files.error().message);
    // The route joins the list before the check, so the node's routes are judged together as they
    // would stand. `routes` is a copy, so a refusal leaves the file as it was.
    routes.push_back(route);
    if (auto refusal = refuseRoutes(routes, node->host, *files, kHub.network, kHub.orvoHost)) {
      return refusal->status == 1 ? call.fail(refusal->text) : call.reject(refusal->text);
    }
  } else {
    // `at` is still valid here: only the other branch grows the vector.
    routes.erase(at);
  }
  SecretText next = withRoutesLine(text, routes);
  if (auto err = writeOne(node->dir, node->confName, node->confPath, next.view(), call.console()))
    return call.fail(err->message);
  call.console().info((add ? what : node->host + " no longer routes " + formatNetwork(route)) +
                      ": " + shown);
  // After the write, since it reads the directory again and must see the new routes line.
  sayStaleNodeFiles(node->dir, call.console());
  call.console().line(std::string("run tunrig orvo-sync --apply to ") +
                      (add ? "route it through the hub" : "take it off the hub"));
  return 0;
}

// The new text of each stale file, all made before any is written.
struct Rewrite {
  // Borrowed from the site files read in updateNodes, which must outlive this.
  const SiteFile* file;
  std::string value;
  SecretText text;
};

// Works in two passes under one lock: every new text is made first, then the files are written one
// by one. A failed read or edit therefore changes nothing, while a failed write stops the run with
// the earlier files already updated.
int updateNodes(const Call& call) {
  if (!call.options.remaining().empty()) {
    return call.reject("route --update-nodes names no node: tunrig route --update-nodes");
  }
  const std::string dir = cleanPath(call.options.text("out"));
  // Taken before the files are read and held until return, so that the texts are made and written
  // under the same lock.
  auto lock = lockOutputDir(dir, false, call.io.lockWait, call.console());
  if (!lock) return call.fail(lock.error().message);
  auto files = readSiteFiles(dir);
  if (!files) return call.fail(files.error().message);
  std::vector<Rewrite> rewrites;
  for (const StaleFile& stale : staleFiles(*files, kHub.network)) {
    const SiteFile& f = *stale.file;
    // The joined path opens the file; `f.path` is the form used in messages.
    auto content = readRegularFile(AT_FDCWD, joinPath(f.dir, f.name), f.path);
    if (!content) return call.fail(content.error().message);
    std::string value = wgOnlyAllowedIPs(kHub.network, stale.reach);
    auto next = withPeerAllowedIPs(content->text(), value);
    if (!next) return call.fail(f.path + ": " + next.error().message);
    rewrites.push_back({&f, std::move(value), std::move(*next)});
  }
  if (rewrites.empty()) {
    call.console().info("every wg_only node file routes every site's networks");
    return 0;
  }
  for (const Rewrite& r : rewrites) {
    const std::string path = joinPath(r.file->dir, r.file->name);
    if (auto err = writeOne(r.file->dir, r.file->name, path, r.text.view(), call.console()))
      return call.fail(err->message);
    call.console().info("updated " + r.file->path + ": AllowedIPs = " + r.value);
  }
  call.console().line(
      "copy each updated file to its node again; it takes effect there at the "
      "next wg-quick up");
  return 0;
}

}  // namespace

Result<std::vector<IpNetwork>> routesOfWord(std::string_view word) {
  std::vector<IpNetwork> routes;
  while (true) {
    const size_t comma = word.find(',');
    auto route = parseRoute(trimBlanks(word.substr(0, comma)));
    if (!route) return std::unexpected(std::move(route.error()));
    routes.push_back(*route);
    // With no comma left, substr above took the whole rest, so this was the last piece.
    if (comma == std::string_view::npos) return routes;
    word.remove_prefix(comma + 1);
  }
}

void sayStaleNodeFiles(const std::string& dir, Console& console) {
  auto files = readSiteFiles(dir);
  // Only a hint after the command's own work, so an unreadable directory is passed over in
  // silence.
  if (!files) return;
  for (const StaleFile& stale : staleFiles(*files, kHub.network)) {
    const std::string& path = stale.file->path;
    // One warning per file: when a file both lacks routes and has extra ones, only the lacking
    // ones are named.
    if (!stale.lacking.empty()) {
      console.warn(path + " lacks " + routesText(stale.lacking) +
                   "; run tunrig route --update-nodes");
    } else {
      console.warn(path + " routes " + routesText(stale.extra) +
                   ", which no node holds; run tunrig route --update-nodes");
    }
  }
}

MaybeError routeValues(const ParsedOptions& parsed) {
  const std::string_view add = parsed.text("add"), remove = parsed.text("remove");
  // Each term counts as 0 or 1, so none gives 0 and --add with --remove gives 2; both are refused.
  const int asked = !add.empty() + !remove.empty() + parsed.flag("update-nodes");
  if (asked != 1) {
    return Error{"route takes one of --add CIDR, --remove CIDR or --update-nodes"};
  }
  // With --update-nodes both texts are empty, and the next line returns before this result is
  // looked at.
  auto route = parseRoute(add.empty() ? remove : add);
  if (parsed.flag("update-nodes")) return std::nullopt;
  if (!route) return std::move(route.error());
  // A removal skips the clash check, so a route that clashes can still be taken out.
  if (add.empty()) return std::nullopt;
  // No other node's routes are passed, as no file is read here; changeRoute checks against those.
  if (auto clash = routeClash(*route, kHub.network, kHub.orvoHost, {})) {
    return Error{std::move(clash->text)};
  }
  return std::nullopt;
}

int runRoute(const Call& call) {
  if (call.options.flag("update-nodes")) return updateNodes(call);
  const std::string_view add = call.options.text("add");
  const bool adding = !add.empty();
  // The dereference relies on routeValues having accepted these same options first.
  return changeRoute(call, *parseRoute(adding ? add : call.options.text("remove")), adding);
}

}  // namespace tunrig
