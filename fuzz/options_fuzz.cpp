// The option parser and quoteValue on arbitrary words. The input is split at NUL bytes into
// command-line words (a real argv cannot hold NUL either).
// Properties:
// - a failed parse gives one of the parser's error texts;
// - a successful parse, rendered back as words ("--name=value" and "-name value" forms, then
//   "--" and the remaining words) and parsed again, gives the same values and remaining words;
// - quoteValue gives valid UTF-8 between double quotes, only printable characters (no control
//   byte), that unquotes to the original bytes;
// - isShowable agrees with decoding the text and looking at every character, and showValue is
//   the text itself exactly when it is showable, its quoted form otherwise;
// - an error message never holds a control character or invalid UTF-8.
#include <utf8proc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "cmd/options.h"
#include "base/quote.h"

namespace {

using tunrig::OptionKind;
using tunrig::OptionSpec;

constexpr std::array<OptionSpec, 6> kOptions{{
    {"hostname", OptionKind::Text, "", "host"},
    {"ip", OptionKind::Text, "", "address"},
    {"interface", OptionKind::Text, "wg0", "interface"},
    {"o", OptionKind::Text, "x", "one-letter name"},
    {"force", OptionKind::Flag, "false", "force"},
    {"yes", OptionKind::Flag, "true", "a flag that starts true"},
}};
constexpr tunrig::OptionParser kParser{"fuzz", kOptions};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool isParserError(std::string_view m) {
  return m == "flag: help requested" || startsWith(m, "bad flag syntax: -") ||
         startsWith(m, "bad flag syntax: \"-") ||
         startsWith(m, "flag provided but not defined: -") ||
         startsWith(m, "flag needs an argument: -") || startsWith(m, "invalid boolean value \"");
}

struct Values {
  std::vector<std::string> texts;
  std::vector<bool> flags;
  std::vector<std::string> remaining;
  bool operator==(const Values&) const = default;
};

Values valuesOf(const tunrig::ParsedOptions& p) {
  Values v;
  for (const OptionSpec& o : kOptions) {
    if (o.kind == OptionKind::Text) {
      v.texts.emplace_back(p.text(o.name));
    } else {
      v.flags.push_back(p.flag(o.name));
    }
  }
  for (std::string_view w : p.remaining()) v.remaining.emplace_back(w);
  return v;
}

// The words that set every option to its parsed value and then pass the remaining words on.
std::vector<std::string> render(const Values& v, bool attached) {
  std::vector<std::string> words;
  size_t t = 0, f = 0;
  for (const OptionSpec& o : kOptions) {
    std::string name(o.name);
    if (o.kind == OptionKind::Text) {
      if (attached) {
        words.push_back("--" + name + "=" + v.texts[t]);
      } else {
        words.push_back("-" + name);
        words.push_back(v.texts[t]);
      }
      ++t;
    } else {
      if (v.flags[f] && !attached) {
        words.push_back("-" + name);
      } else {
        words.push_back("--" + name + "=" + (v.flags[f] ? "true" : "F"));
      }
      ++f;
    }
  }
  words.push_back("--");
  for (const std::string& w : v.remaining) words.push_back(w);
  return words;
}

Values reparse(const std::vector<std::string>& words) {
  std::vector<std::string_view> views(words.begin(), words.end());
  auto again = kParser.parse(views);
  FUZZ_CHECK(again.has_value());
  return valuesOf(*again);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // quoteValue writes lower-case digits only
}

// The inverse of quoteValue; nothing when `q` is not in its output form.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == q.size()) return std::nullopt;
    char e = q[i];
    switch (e) {
      case '"':
        out.push_back('"');
        continue;
      case '\\':
        out.push_back('\\');
        continue;
      case 'a':
        out.push_back('\a');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'v':
        out.push_back('\v');
        continue;
      default:
        break;
    }
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || q.size() - i - 1 < digits) return std::nullopt;
    uint32_t value = 0;
    for (size_t k = 1; k <= digits; ++k) {
      int h = hexValue(q[i + k]);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out.push_back(static_cast<char>(value));
      continue;
    }
    if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(value))) return std::nullopt;
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(value), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

void checkQuote(std::string_view s) {
  const std::string q = tunrig::quoteValue(s);
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(q.data());
  size_t i = 0;
  while (i < q.size()) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(q.size() - i), &cp);
    FUZZ_CHECK(n > 0);  // valid UTF-8 throughout
    // Printable only: no control byte, no other space than the blank, nothing unassigned.
    if (cp < 0x80) {
      FUZZ_CHECK(cp >= 0x20 && cp < 0x7F);
    } else {
      auto category = utf8proc_category(cp);
      FUZZ_CHECK(category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO);
    }
    i += static_cast<size_t>(n);
  }
  auto back = unquote(q);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == s);
}

// Valid UTF-8 without a control character other than tab, a bidirectional control or a line or
// paragraph separator, by decoding.
bool showableByDecoding(std::string_view s) {
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return false;
    if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F)) return false;
    if ((cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

void checkShow(std::string_view s) {
  const bool showable = tunrig::isShowable(s);
  FUZZ_CHECK(showable == showableByDecoding(s));
  FUZZ_CHECK(tunrig::showValue(s) == (showable ? std::string(s) : tunrig::quoteValue(s)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> words;
  for (size_t start = 0;;) {
    size_t end = in.find('\0', start);
    if (end == std::string_view::npos) {
      words.push_back(in.substr(start));
      break;
    }
    words.push_back(in.substr(start, end - start));
    start = end + 1;
  }

  checkQuote(in);
  checkShow(in);
  for (std::string_view w : words) {
    checkQuote(w);
    checkShow(w);
  }

  auto parsed = kParser.parse(words);
  if (!parsed) {
    FUZZ_CHECK(isParserError(parsed.error().message));
    FUZZ_CHECK(showableByDecoding(parsed.error().message));
    return 0;
  }
  const Values first = valuesOf(*parsed);
  // The remaining words are a tail of the input.
  FUZZ_CHECK(first.remaining.size() <= words.size());
  for (size_t k = 0; k < first.remaining.size(); ++k) {
    FUZZ_CHECK(first.remaining[k] == words[words.size() - first.remaining.size() + k]);
  }
  FUZZ_CHECK(reparse(render(first, true)) == first);
  FUZZ_CHECK(reparse(render(first, false)) == first);
  return 0;
}
