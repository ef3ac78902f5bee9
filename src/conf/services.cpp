/*
 * Turns services text into a map from name to UDP port and looks names up in it. Each line loses
 * its comment and is cut into a name, a port field and aliases, and the name and aliases are
 * stored with the one port. A line without a name or a valid UDP port is passed over without a
 * report.
 */
#include "conf/services.h"

namespace tunrig {

namespace {

bool isFieldBlank(char c) {
  return c == ' ' || c == '\t';
}

// The next blank-separated field of `line` from `at`, or an empty view at the end.
std::string_view nextField(std::string_view line, size_t& at) {
  while (at < line.size() && isFieldBlank(line[at])) ++at;
  const size_t start = at;
  while (at < line.size() && !isFieldBlank(line[at])) ++at;
  return line.substr(start, at - start);
}

// "53/udp" -> 53; anything else -> nothing.
std::optional<int> udpPortOf(std::string_view field) {
  const size_t slash = field.find('/');
  if (slash == std::string_view::npos || slash == 0 || field.substr(slash + 1) != "udp") {
    return std::nullopt;
  }
  int port = 0;
  for (char c : field.substr(0, slash)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
    // Tested after each digit, so a long run of digits stops here before `port` can overflow.
    if (port > 65535) return std::nullopt;
  }
  return port;
}

}  // namespace

UdpServices UdpServices::parse(std::string_view text) {
  UdpServices services;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line needs its own case: npos + 1 wraps to 0 and would hand back the same text
    // without end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    size_t at = 0;
    std::string_view name = nextField(line, at);
    std::optional<int> port = udpPortOf(nextField(line, at));
    if (name.empty() || !port) continue;
    // try_emplace leaves a stored name as it is, which lets the first line win.
    for (; !name.empty(); name = nextField(line, at))
      services.ports_.try_emplace(std::string(name), *port);
  }
  return services;
}

std::optional<int> UdpServices::port(std::string_view name) const {
  auto it = ports_.find(std::string(name));
  if (it == ports_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tunrig
