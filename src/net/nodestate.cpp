/*
 * Reads, judges, reports and rewrites the "# tunrig:" comment lines in a node file's header, which
 * hold when the node was disabled, when it expires and its routes. readStateLines passes the lines
 * through StateReader, which fills the state and collects faults instead of stopping at the first.
 * lifeAt weighs that state against a time, and lifeText and reportStateLines build on its answer.
 * withStateLine and withRoutesLine set or remove one line and copy the rest unchanged. Reader and
 * writer recognize lines through the same helpers, so a change to the form reaches both.
 */
#include "net/nodestate.h"

#include <chrono>
#include <cstdio>
#include <functional>

#include "base/quote.h"
#include "base/text.h"
#include "net/siteroutes.h"

namespace tunrig {

namespace {

constexpr std::string_view kLead = "# tunrig: ";
// Indexed by the value of StateWord, so the order here has to follow the enum's.
constexpr std::string_view kWords[] = {"disabled", "expires", "routes"};

// The offsets let withLine cut a line out together with its line end, which `content` leaves off.
// On a last line without a line feed, `next` is the size of the text.
struct LineAt {
  std::string_view content;  // without its line feed and a carriage return before it
  size_t start = 0;
  size_t next = 0;  // past its line feed
  int number = 0;
};

// Stops when `visit` returns false. Numbers start at 1, which leaves 0 to mean "no such line" in
// the state. An empty text has no lines, and "a\n" has one.
void forEachLine(std::string_view text, const std::function<bool(const LineAt&)>& visit) {
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(start, end - start);
    if (content.ends_with('\r')) content.remove_suffix(1);
    if (!visit(LineAt{content, start, next, ++number})) return;
    start = next;
  }
}

bool isAllBlank(std::string_view s) {
  return trimBlanks(s).empty();
}

bool startsNoCase(std::string_view s, std::string_view lead) {
  return s.size() >= lead.size() && equalsNoCase(s.substr(0, lead.size()), lead);
}

// Whether the comment that starts at `hash` names itself tunrig's: "tunrig", any case, then ":"
// with blanks anywhere between.
bool namesTunrig(std::string_view comment) {
  // Looser than stateLineValue, so "#TUNRIG : expires" reaches the reader and is reported as
  // unreadable instead of passing for an ordinary comment.
  size_t i = 0;
  while (i < comment.size() && isBlank(comment[i])) ++i;
  if (!startsNoCase(comment.substr(i), "tunrig")) return false;
  i += 6;
  while (i < comment.size() && isBlank(comment[i])) ++i;
  return i < comment.size() && comment[i] == ':';
}

// Gives -1 for a text too short as well as for a character that is no digit, so a result of 0 or
// more also proves that those characters exist. Callers rely on that before they index.
int digitsAt(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD" at the start of `s`, of a day that exists.
std::optional<UtcSeconds> dateAt(std::string_view s) {
  using namespace std::chrono;
  const int y = digitsAt(s, 0, 4), m = digitsAt(s, 5, 2), d = digitsAt(s, 8, 2);
  // The order matters: d >= 0 proves ten characters, which makes s[4] and s[7] valid to read.
  if (y < 0 || m < 0 || d < 0 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const year_month_day day{year{y}, month{static_cast<unsigned>(m)},
                           std::chrono::day{static_cast<unsigned>(d)}};
  // Refuses days the calendar lacks: 2027-02-29 fails, 2028-02-29 passes.
  if (!day.ok()) return std::nullopt;
  // Days since 1970-01-01 times 86400: 1970-01-02 gives 86400.
  return sys_days(day).time_since_epoch().count() * UtcSeconds{86400};
}

// "HH:MM:SS" at `at` of `s`, as seconds into the day.
std::optional<UtcSeconds> timeAt(std::string_view s, size_t at) {
  const int h = digitsAt(s, at, 2), m = digitsAt(s, at + 3, 2), sec = digitsAt(s, at + 6, 2);
  if (h < 0 || m < 0 || sec < 0 || s[at + 2] != ':' || s[at + 5] != ':') return std::nullopt;
  // 24:00:00 and a leap second's :60 are refused.
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return UtcSeconds{h} * 3600 + m * 60 + sec;
}

// What follows "# tunrig: <word> " on a line, or nothing when it does not start so.
std::optional<std::string_view> stateLineValue(std::string_view line, StateWord word) {
  std::string_view lead = kWords[static_cast<size_t>(word)];
  if (!line.starts_with(kLead) || !line.substr(kLead.size()).starts_with(lead)) return {};
  std::string_view rest = line.substr(kLead.size() + lead.size());
  // Without this check a longer word that begins with a known one, such as "routesx", would pass
  // for it.
  if (!rest.starts_with(' ')) return std::nullopt;
  return rest.substr(1);
}

// The state line of `word` in its one readable form, or nothing.
std::optional<UtcSeconds> stateLineTime(std::string_view line, StateWord word) {
  std::optional<std::string_view> value = stateLineValue(line, word);
  if (!value) return std::nullopt;
  return parseStateTime(*value);
}

// The routes of a routes line's value, as written: "<route>, <route>...", in address order, each
// once; or why it cannot be read.
Result<std::vector<IpNetwork>> routesOfValue(std::string_view value) {
  std::vector<IpNetwork> routes;
  while (true) {
    const size_t comma = value.find(',');
    auto route = parseRoute(value.substr(0, comma));
    if (!route) return std::unexpected(std::move(route.error()));
    routes.push_back(*route);
    if (comma == std::string_view::npos) break;
    // Exactly one blank has to follow and something must stand there, so "a,b" and a trailing
    // comma are refused. The check also makes removing comma + 2 characters valid.
    if (value.substr(comma + 1, 1) != " ") return std::unexpected(Error{"\", \" between routes"});
    value.remove_prefix(comma + 2);
  }
  std::vector<IpNetwork> sorted = routes;
  sortRoutes(sorted);
  if (sorted != routes) return std::unexpected(Error{"routes in address order, each once"});
  return routes;
}

// Needs the lines in file order: inHeader_ turns false at the first line with content before any
// "#" and does not turn back. It writes into `out`, which has to outlive it.
class StateReader {
 public:
  explicit StateReader(StateLinesRead& out) : out_(out) {}

  bool line(const LineAt& at) {
    const size_t hash = at.content.find('#');
    const bool commentOnly = isAllBlank(at.content.substr(0, hash));
    // Done before the state test, so a state comment behind "[Interface]" on the same line is
    // already outside the header. Blank lines and pure comments leave the header open.
    if (!commentOnly) inHeader_ = false;
    if (hash == std::string_view::npos || !namesTunrig(at.content.substr(hash + 1))) return true;
    if (!inHeader_ || !commentOnly) {
      fault(at.number, "state line after the header, where tunrig does not read it: " +
                           showValue(at.content) + "; it belongs before [Interface]");
      // The walk goes on after a fault, so one pass reports them all.
      return true;
    }
    read(trimBlanks(at.content), at.number);
    return true;
  }

 private:
  void read(std::string_view line, int number) {
    if (auto value = stateLineValue(line, StateWord::Routes)) return readRoutes(*value, number);
    // Trimming took the blank after the word, so stateLineValue does not match this line; passed
    // on with an empty value, it is still treated as a routes line.
    if (line == "# tunrig: routes") return readRoutes("", number);
    for (StateWord word : {StateWord::Disabled, StateWord::Expires}) {
      auto at = stateLineTime(line, word);
      if (!at) continue;
      const bool off = word == StateWord::Disabled;
      std::optional<UtcSeconds>& value = off ? out_.state.disabledAt : out_.state.expiresAt;
      int& seen = off ? out_.state.disabledLine : out_.state.expiresLine;
      // The first readable line counts and a later one is only a fault. An unreadable line leaves
      // `seen` at 0, so a readable one after it is still taken.
      if (seen != 0) {
        fault(number, "second \"" + std::string(kWords[static_cast<size_t>(word)]) +
                          "\" state line; the first is at " + lineRef(seen));
      } else {
        value = at;
        seen = number;
      }
      return;
    }
    fault(number, "state line tunrig cannot read: " + showValue(line) +
                      "; it writes \"# tunrig: disabled 2027-01-04T10:00:00Z\" or \"# tunrig: "
                      "expires 2027-02-01T00:00:00Z\", a time that exists, in UTC");
  }

  void readRoutes(std::string_view value, int number) {
    // Tested before the value is parsed, so a second line is reported as second even if its routes
    // could not be read.
    if (out_.state.routesLine != 0) {
      fault(number,
            "second \"routes\" state line; the first is at " + lineRef(out_.state.routesLine));
      return;
    }
    auto routes = routesOfValue(value);
    if (!routes) {
      fault(number, "routes line tunrig cannot read: " + routes.error().message +
                        "; it writes \"# tunrig: routes 192.168.10.0/24, 192.168.20.0/24\"");
      return;
    }
    out_.state.routes = std::move(*routes);
    out_.state.routesLine = number;
  }

  void fault(int line, std::string text) { out_.faults.push_back({line, std::move(text)}); }

  StateLinesRead& out_;
  bool inHeader_ = true;
};

}  // namespace

StateLinesRead readStateLines(std::string_view text) {
  StateLinesRead out;
  // Most files have no state line: one search decides.
  if (text.find(':') == std::string_view::npos) return out;
  StateReader reader(out);
  forEachLine(text, [&](const LineAt& at) { return reader.line(at); });
  return out;
}

NodeLife lifeAt(const StateLines& state, UtcSeconds now) {
  // Disabled wins over expired, and its time is not compared with `now`.
  if (state.disabledAt) return NodeLife::Disabled;
  // The expiry second itself counts as expired: with 2027-02-01T00:00:00Z the node is On until
  // 2027-01-31T23:59:59Z.
  if (state.expiresAt && *state.expiresAt <= now) return NodeLife::Expired;
  return NodeLife::On;
}

std::string lifeText(const StateLines& state, UtcSeconds now) {
  switch (lifeAt(state, now)) {
    case NodeLife::Disabled:
      return "disabled";
    case NodeLife::Expired:
      return "expired " + formatUtcShort(*state.expiresAt);
    case NodeLife::On:
      break;
  }
  return {};
}

void reportStateLines(std::string_view host, const StateLinesRead& read, UtcSeconds now,
                      LineSink& sink) {
  // Faults are reported whatever the node's life; after them comes at most one finding about the
  // life itself.
  for (const StateFault& f : read.faults)
    sink.report(Severity::Error, FindingKind::StateLineUnreadable, f.line, f.text);
  const StateLines& s = read.state;
  const std::string name(host);
  switch (lifeAt(s, now)) {
    case NodeLife::Disabled:
      sink.report(Severity::Info, FindingKind::NodeDisabled, s.disabledLine,
                  name + " is disabled since " + formatUtc(*s.disabledAt) +
                      ": orvo-sync leaves it out of the hub");
      return;
    case NodeLife::Expired:
      sink.report(Severity::Info, FindingKind::NodeExpired, s.expiresLine,
                  name + " is expired " + formatUtcShort(*s.expiresAt) +
                      ": orvo-sync leaves it out of the hub");
      return;
    case NodeLife::On:
      break;
  }
  // Only a node that is On gets here, so the difference is above zero. One equal to
  // kExpiryWarningSeconds still warns.
  if (s.expiresAt && *s.expiresAt - now <= kExpiryWarningSeconds) {
    sink.report(Severity::Warning, FindingKind::NodeExpiresSoon, s.expiresLine,
                name + " expires " + formatUtcShort(*s.expiresAt) +
                    ", within 7 days: orvo-sync takes it off the hub from then");
  }
}

std::string formatUtc(UtcSeconds at) {
  using namespace std::chrono;
  const sys_seconds t{seconds{at}};
  // floor, not a cast that cuts towards zero: -1 has to fall on 1969-12-31 at 23:59:59, not on
  // 1970-01-01 with a negative time.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

std::string formatUtcShort(UtcSeconds at) {
  std::string full = formatUtc(at);
  // Midnight is shown as the date alone, 2027-02-01, which parseGivenTime reads back as the same
  // second.
  if (full.ends_with("T00:00:00Z")) full.resize(10);
  return full;
}

std::optional<UtcSeconds> parseStateTime(std::string_view text) {
  // The one form formatUtc writes for a four-digit year. The size is tested first, so the fixed
  // positions exist.
  if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z') return std::nullopt;
  auto day = dateAt(text);
  auto time = timeAt(text, 11);
  if (!day || !time) return std::nullopt;
  return *day + *time;
}

std::optional<UtcSeconds> parseGivenTime(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  auto day = dateAt(text);
  if (!day) return std::nullopt;
  // A date alone means its first second in UTC.
  if (text.size() == 10) return day;
  const char sep = text[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  auto time = timeAt(text, 11);
  // At 19 characters the time has no zone, and it is refused instead of being taken as UTC.
  if (!time || text.size() < 20) return std::nullopt;
  size_t at = 19;
  if (text[at] == '.') {
    // Digits of a fraction are skipped, so 10:00:00.9Z counts as 10:00:00Z.
    do ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9');
    if (at == 20) return std::nullopt;  // a point without digits
  }
  std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return *day + *time;
  const int h = digitsAt(zone, 1, 2), m = digitsAt(zone, 4, 2);
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || h < 0 || m < 0 ||
      h > 23 || m > 59)
    return std::nullopt;
  const UtcSeconds offset = (UtcSeconds{h} * 3600 + m * 60) * (zone[0] == '+' ? 1 : -1);
  // The offset is how far local time is ahead of UTC, so it is subtracted: 10:00:00+02:00 is 36000
  // - 7200 = 28800, 08:00:00Z.
  return *day + *time - offset;
}

namespace {

// The text with the line of `word` set to "# tunrig: <word> <value>", or taken out without a
// value.
SecretText withLine(std::string_view text, StateWord word, std::optional<std::string> value) {
  std::optional<LineAt> found;
  // Ends up just past the header's last comment line; blank lines do not move it. In "# Node:
  // n5\n\n[Interface]" it is 11, before the blank line. A header without comments leaves it at 0,
  // the start of the text.
  size_t insertAt = 0;
  bool inHeader = true;
  std::string_view eol = "\n";
  forEachLine(text, [&](const LineAt& line) {
    // The first line decides the line end of a new line, so a file with carriage returns keeps its
    // style.
    if (line.number == 1 && line.next > 0 && text[line.next - 1] == '\n' && line.next >= 2 &&
        text[line.next - 2] == '\r')
      eol = "\r\n";
    const size_t hash = line.content.find('#');
    if (!isAllBlank(line.content.substr(0, hash))) inHeader = false;
    // Ends the walk at the first setting, so nothing below the header is replaced.
    if (!inHeader) return false;
    if (hash == std::string_view::npos) return true;
    std::string_view content = trimBlanks(line.content);
    // A routes line is matched by its lead alone, so one whose list cannot be read is still
    // replaced; a time line has to parse.
    const bool readable = word == StateWord::Routes ? stateLineValue(content, word).has_value()
                                                    : stateLineTime(content, word).has_value();
    if (readable) found = line;
    insertAt = line.next;
    return true;
  });
  std::string line;
  const bool at = value.has_value();
  if (at)
    line = std::string(kLead) + std::string(kWords[static_cast<size_t>(word)]) + " " + *value +
           std::string(eol);
  // With no line found both ends are equal and nothing is cut. A found line without a new value is
  // cut with its line end; neither found nor given, the text comes out as it was.
  size_t from = found ? found->start : insertAt;
  size_t to = found ? found->next : insertAt;
  // A last header line without a line feed gets one before the new line.
  std::string_view gap = (!found && at && from > 0 && text[from - 1] != '\n') ? eol : "";
  // Exact when a line is inserted; when one is replaced or removed, more than needed by the old
  // line's length.
  SecretText out(text.size() + gap.size() + line.size());
  out.append(text.substr(0, from)).append(gap).append(line).append(text.substr(to));
  return out;
}

}  // namespace

SecretText withStateLine(std::string_view text, StateWord word, std::optional<UtcSeconds> at) {
  return withLine(text, word, at ? std::optional(formatUtc(*at)) : std::nullopt);
}

SecretText withRoutesLine(std::string_view text, std::vector<IpNetwork> routes) {
  // Sorted before writing, because routesOfValue refuses a list in another order. An empty list
  // removes the line instead of writing one without a value.
  sortRoutes(routes);
  return withLine(text, StateWord::Routes,
                  routes.empty() ? std::nullopt : std::optional(routesText(routes)));
}

}  // namespace tunrig
