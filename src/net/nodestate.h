// A node's state lines: the comment lines tunrig writes at the end of a node file's header, and
// reads back, "# tunrig: disabled 2027-01-04T10:00:00Z", "# tunrig: expires
// 2027-02-01T00:00:00Z" and "# tunrig: routes 192.168.10.0/24, 192.168.20.0/24". A line that looks
// like one but is not in that very form cannot be read: it is a fault, and a node with a fault is
// never synced. Text in, values out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/findings.h"
#include "base/netaddr.h"
#include "base/secret.h"

namespace tunrig {

// Seconds since 1970-01-01T00:00:00Z.
using UtcSeconds = std::int64_t;

// The state lines tunrig writes.
enum class StateWord { Disabled, Expires, Routes };

struct StateLines {
  std::optional<UtcSeconds> disabledAt;
  std::optional<UtcSeconds> expiresAt;
  int disabledLine = 0;  // the lines that give them; 0 without
  int expiresLine = 0;
  // The networks behind the node, in address order (net/siteroutes), each in route form.
  std::vector<IpNetwork> routes{};
  int routesLine = 0;
};

// A line that names itself tunrig's but cannot be read, and why.
struct StateFault {
  int line = 0;
  std::string text;
};

struct StateLinesRead {
  StateLines state;
  std::vector<StateFault> faults;  // in line order
};

// The state lines of a node file's text. A comment whose text starts with "tunrig" and a ":"
// (any case, any blanks) is a state line; it must stand in the header, before the first
// section, and read "# tunrig: disabled <time>", "# tunrig: expires <time>" or "# tunrig: routes
// <route>, <route>..." (routes as parseRoute reads them, in address order, each once), once each.
StateLinesRead readStateLines(std::string_view text);

// What a node's state makes of it at a time.
enum class NodeLife { On, Disabled, Expired };

// Disabled wins over expired; expired from its time on.
NodeLife lifeAt(const StateLines& state, UtcSeconds now);

// The word for an off node: "disabled", "expired 2027-02-01" (the date alone at midnight),
// "expired 2027-02-01T10:30:00Z"; empty for one that is on.
std::string lifeText(const StateLines& state, UtcSeconds now);

// How near its expiry a node that is on gets a warning.
inline constexpr UtcSeconds kExpiryWarningSeconds = 7 * 86400;

// What audit says of the state lines of the node `host`: each fault an error at its line; an off
// node an info line at the line that puts it off; one that expires within 7 days a warning.
void reportStateLines(std::string_view host, const StateLinesRead& read, UtcSeconds now,
                      LineSink& sink);

// "2027-01-04T10:00:00Z"
std::string formatUtc(UtcSeconds at);
// "2027-02-01" at midnight, else formatUtc.
std::string formatUtcShort(UtcSeconds at);

// A time as the state lines write it, exactly: "YYYY-MM-DDTHH:MM:SSZ" of a date that exists.
std::optional<UtcSeconds> parseStateTime(std::string_view text);

// A time as an operator gives it: "YYYY-MM-DD" (its 00:00:00 UTC) or an RFC 3339 time, "T", "t"
// or one blank between date and time, fractions of a second dropped, "Z" or an offset
// "+HH:MM"/"-HH:MM", converted to UTC.
std::optional<UtcSeconds> parseGivenTime(std::string_view text);

// The node file's text with the line of `word` set to `at`, or taken out without `at`. A line
// already there is replaced in place; a new one stands after the header's last comment line
// (at the start of the file when the header has none). Every other byte stays as it was. The
// text holds the private key: the result is a SecretText.
SecretText withStateLine(std::string_view text, StateWord word, std::optional<UtcSeconds> at);

// The same for the routes line: set to `routes` (sorted, each once), taken out when empty.
SecretText withRoutesLine(std::string_view text, std::vector<IpNetwork> routes);

}  // namespace tunrig
