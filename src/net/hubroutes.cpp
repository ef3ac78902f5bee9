/*
 * Brings the kernel's routes in line with two lists of networks by running ip and reading its text
 * output. The table setting is parsed out of the hub's text first, since it decides whether ip
 * runs at all and which table it is told to use. For each network the current routes are then
 * listed and judged, and a change is run only if that judgement allows it. A failure is recorded
 * as text and the next network is still tried.
 */
#include "net/hubroutes.h"

#include <vector>

#include "base/quote.h"
#include "base/text.h"
#include "sys/runprogram.h"

namespace tunrig {

namespace {

// Where iproute2 puts ip; the first that exists is run.
constexpr std::string_view kIpPaths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};

// The result is a view into the argument. An all-blank text returns early, because substr would
// throw at npos.
std::string_view trimmedSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it: npos is clamped to the line's size, which also ends the
    // loop.
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// A network as ip shows a route's destination: "192.168.10.0/24", a /32 as its address alone.
bool isDestination(std::string_view word, const IpNetwork& route) {
  return word == formatNetwork(route) || (route.prefix == 32 && word == formatAddress(route.addr));
}

struct IpRun {
  bool ok = false;
  std::string out;
  std::string failure;  // ip's first line of error text, or how it ended
};

IpRun runIp(std::span<const std::string_view> argv, std::chrono::milliseconds limit) {
  auto ip = firstExistingPath(kIpPaths);
  if (!ip) {
    std::string tried;
    for (std::string_view path : kIpPaths) tried.append(tried.empty() ? "" : ", ").append(path);
    return {false, {}, "none of " + tried + " exists"};
  }
  std::string errors;
  auto run = runProgram(std::string(*ip), argv, errors, limit);
  if (!run) return {false, {}, run.error().message};
  if (run->timedOut) return {false, {}, "did not finish in " + limitText(limit)};
  // A non-zero exit or a signal ends here; ip's own first error line, cut to 200 bytes, is
  // preferred to the bare status.
  if (!run->succeeded()) {
    std::string_view first = errors.substr(0, errors.find('\n'));
    if (!first.empty()) return {false, {}, quoteValue(first.substr(0, 200))};
    return {false,
            {},
            run->signal != 0 ? "killed by signal " + std::to_string(run->signal)
                             : "exit status " + std::to_string(run->exitStatus)};
  }
  // The output is copied because the view points into the run result, which ends with this
  // function.
  return {true, std::string(run->out.view()), {}};
}

// ip's words for one route: "ip -4 route <verb> <network> [dev <iface>] [table <name>]".
std::vector<std::string_view> ipWords(std::string_view verb, const std::string& network,
                                      const std::string& iface, const RouteTable& table) {
  // The words are views into the arguments, so the network, interface and table strings must
  // outlive the returned vector.
  std::vector<std::string_view> argv = {"ip", "-4", "route", verb};
  if (verb == "show") argv.push_back("match");
  argv.push_back(network);
  // A show names no device, so that routes through other interfaces are listed too and a conflict
  // can be seen.
  if (verb != "show") argv.insert(argv.end(), {"dev", iface});
  if (!table.name.empty()) argv.insert(argv.end(), {"table", table.name});
  return argv;
}

}  // namespace

RouteTable routeTableOf(std::string_view text) {
  RouteTable table;
  bool inInterface = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Comments go before the "=" is looked for, so "# Table = off" sets nothing.
    line = line.substr(0, line.find('#'));
    const size_t eq = line.find('=');
    std::string_view key = trimmedSpace(line.substr(0, eq));
    if (key.starts_with('[')) inInterface = equalsNoCase(key, "[Interface]");
    if (!inInterface || eq == std::string_view::npos || !equalsNoCase(key, "Table")) continue;
    const std::string_view value = trimmedSpace(line.substr(eq + 1));
    // Both fields are set anew by each Table line, so the last one in an [Interface] section wins.
    table.off = value == "off";
    table.name = value == "off" || value == "auto" ? std::string() : std::string(value);
  }
  return table;
}

RouteLook lookAtRoutes(std::string_view shown, const IpNetwork& route, std::string_view iface) {
  RouteLook look;
  while (!shown.empty()) {
    const size_t end = shown.find('\n');
    const std::string_view line = trimmedSpace(shown.substr(0, end));
    shown = end == std::string_view::npos ? std::string_view() : shown.substr(end + 1);
    const std::vector<std::string_view> words = wordsOf(line);
    // A default route matches every network, so counting it would make each new route look taken.
    if (words.empty() || words.front() == "default") continue;
    bool viaIface = false;
    for (size_t i = 0; i + 1 < words.size(); ++i)
      viaIface |= words[i] == "dev" && words[i + 1] == iface;
    if (viaIface) {
      look.held = RouteHeld::ByInterface;
      // Accumulated over the lines: a wider route listed later must not undo an exact match.
      look.exact |= isDestination(words.front(), route);
      look.way.clear();
    } else if (look.held == RouteHeld::No) {
      look.held = RouteHeld::OtherWay;
      look.way = std::string(line);
    }
  }
  return look;
}

RouteSteps stepRoutes(const std::string& iface, const RouteTable& table,
                      std::span<const IpNetwork> wanted, std::span<const IpNetwork> dropped,
                      std::chrono::milliseconds limit) {
  RouteSteps steps;
  if (table.off) return steps;
  auto step = [&](const IpNetwork& route, bool add) {
    const std::string network = formatNetwork(route);
    const std::string said = iface + ": route " + network;
    IpRun shown = runIp(ipWords("show", network, iface, table), limit);
    if (!shown.ok) {
      steps.errors.push_back(said + ": ip route show failed: " + shown.failure);
      return;
    }
    const RouteLook look = lookAtRoutes(shown.out, route, iface);
    if (add && look.held == RouteHeld::OtherWay) {
      steps.errors.push_back(said +
                             " not added: the hub routes it already: " + quoteValue(look.way));
      return;
    }
    // An add is needed only when nothing holds the network. A removal needs the exact route, so a
    // wider one that merely covers the network stays.
    if (add ? look.held != RouteHeld::No : !look.exact) return;
    IpRun changed = runIp(ipWords(add ? "add" : "del", network, iface, table), limit);
    if (!changed.ok) {
      steps.errors.push_back(
          said +
          (add ? " not added: ip route add failed: " : " not removed: ip route del failed: ") +
          changed.failure);
      return;
    }
    steps.done.push_back(said + (add ? " added" : " removed"));
  };
  for (const IpNetwork& route : dropped) step(route, false);
  for (const IpNetwork& route : wanted) step(route, true);
  return steps;
}

}  // namespace tunrig
