#include "lexical/validators.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <string>
#include <utility>

namespace tunrig {

// The interpreted code and, once a pattern has been used often enough to repay it, a JIT-compiled
// copy. Compiling the JIT costs 3-40 us a pattern, about as much as 20-70 interpreted matches of
// a short value, and most runs match a handful of values: so short runs never pay for it, and a
// long validate run gets it after a few lines. One thread claims the compilation; the copy is
// published through an atomic pointer, and until then every thread, that one included, goes on
// matching with the interpreted code, so none waits and none races with the compilation.
struct Pattern::Compiled {
  static constexpr uint32_t kJitAfterMatches = 64;

  pcre2_code* code = nullptr;
  std::atomic<pcre2_code*> jitted{nullptr};
  std::atomic<uint32_t> uses{0};
  std::atomic<bool> jitClaimed{false};

  ~Compiled() {
    pcre2_code_free(jitted.load());
    pcre2_code_free(code);
  }

  // The code to match with, and whether it is the JIT copy.
  std::pair<const pcre2_code*, bool> forMatch() {
    if (pcre2_code* j = jitted.load(std::memory_order_acquire)) return {j, true};
    if (uses.fetch_add(1, std::memory_order_relaxed) + 1 < kJitAfterMatches) return {code, false};
    if (jitClaimed.exchange(true, std::memory_order_relaxed)) return {code, false};
    // Where the JIT is missing or fails, the interpreter goes on serving every match.
    pcre2_code* copy = pcre2_code_copy(code);
    if (copy != nullptr && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0) {
      jitted.store(copy, std::memory_order_release);
      return {copy, true};
    }
    pcre2_code_free(copy);
    return {code, false};
  }
};

namespace {

// One match block per thread, shared by every pattern: only the yes/no answer is read, so a
// single pair suffices (a result of 0, "ovector too small", is still a match).
pcre2_match_data* threadMatchData() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

}  // namespace

Pattern::Pattern() = default;
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::Pattern(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}

Result<Pattern> Pattern::compile(std::string_view text) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // Byte mode only: the pattern text cannot switch UTF or Unicode properties on either.
  constexpr uint32_t kOptions = PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), kOptions,
                                   &errorCode, &errorOffset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    std::string reason = n > 0 ? std::string(reinterpret_cast<const char*>(buffer), n)
                               : "error " + std::to_string(errorCode);
    return std::unexpected(Error{"compile pattern " + std::string(text) + ": " + reason +
                                 " at offset " + std::to_string(errorOffset)});
  }
  auto compiled = std::make_unique<Compiled>();
  compiled->code = code;
  return Pattern(std::move(compiled));
}

bool Pattern::matches(std::string_view s) const {
  if (!compiled_) return false;
  auto [code, jit] = compiled_->forMatch();
  pcre2_match_data* data = threadMatchData();
  if (data == nullptr) return false;
  // An empty view may carry no pointer at all; the matcher wants one.
  auto subject = reinterpret_cast<PCRE2_SPTR>(s.data() != nullptr ? s.data() : "");
  // The JIT entry skips pcre2_match's checks of options and subject, none of which apply to a
  // byte-mode pattern matched from the start without options; the verdict is the same.
  int rc = jit ? pcre2_jit_match(code, subject, s.size(), 0, 0, data, nullptr)
               : pcre2_match(code, subject, s.size(), 0, 0, data, nullptr);
  return rc >= 0;
}

namespace {

constexpr std::string_view kIPCIDR = "^[0-9]{1,3}(\\.[0-9]{1,3}){3}/[0-9]{1,2}$";
constexpr ShortText kIPWGRangeText = ipHostPattern(kBuiltInNetwork);
constexpr std::string_view kIPWGRange = kIPWGRangeText.view();
constexpr std::string_view kHost = "^[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9]$|^[a-zA-Z0-9]$";
constexpr std::string_view kKey = "^[A-Za-z0-9+/]{43}=$";

// An IPv6 address as RFC 3986 writes IPv6address, one alternative per placement of "::", then a
// prefix length of one to three digits. h16 is one to four hex digits; ls32 is two of them or a
// dotted IPv4 tail, read as lexically as the IPv4 pattern above. No zone index.
constexpr std::string_view kIPv6CIDR =
    "^(?:"
    "(?:(?&h16):){6}(?&ls32)"
    "|::(?:(?&h16):){5}(?&ls32)"
    "|(?:(?&h16))?::(?:(?&h16):){4}(?&ls32)"
    "|(?:(?:(?&h16):){0,1}(?&h16))?::(?:(?&h16):){3}(?&ls32)"
    "|(?:(?:(?&h16):){0,2}(?&h16))?::(?:(?&h16):){2}(?&ls32)"
    "|(?:(?:(?&h16):){0,3}(?&h16))?::(?&h16):(?&ls32)"
    "|(?:(?:(?&h16):){0,4}(?&h16))?::(?&ls32)"
    "|(?:(?:(?&h16):){0,5}(?&h16))?::(?&h16)"
    "|(?:(?:(?&h16):){0,6}(?&h16))?::"
    ")/[0-9]{1,3}$"
    "(?(DEFINE)"
    "(?<h16>[0-9A-Fa-f]{1,4})"
    "(?<ls32>(?&h16):(?&h16)|[0-9]{1,3}(?:\\.[0-9]{1,3}){3})"
    ")";

// Each pattern is compiled the first time it is needed, once (a function-local static: safe when
// threads race for it), and only read afterwards. Most runs never match a value, and compiling
// all of them would cost every run about 50 us before the command is even known.
template <const std::string_view& kText>
const Result<Pattern>& compiledOnce() {
  static const Result<Pattern> pattern = Pattern::compile(kText);
  return pattern;
}

const Result<Pattern>& ipCIDRRegex() {
  return compiledOnce<kIPCIDR>();
}
const Result<Pattern>& ipWGRangeRegex() {
  return compiledOnce<kIPWGRange>();
}
const Result<Pattern>& hostRegex() {
  return compiledOnce<kHost>();
}
const Result<Pattern>& keyRegex() {
  return compiledOnce<kKey>();
}
const Result<Pattern>& ipv6CIDRRegex() {
  return compiledOnce<kIPv6CIDR>();
}

// Whether `pattern` matches somewhere in `s`, or why the pattern could not be built.
Result<bool> search(const Result<Pattern>& pattern, std::string_view s) {
  if (!pattern) return std::unexpected(pattern.error());
  return pattern->matches(s);
}

constexpr size_t kMaxHostnameBytes = 63;

}  // namespace

MaybeError preparePatterns(std::initializer_list<Field> fields) {
  for (Field field : fields) {
    const Result<Pattern>* patterns[2] = {nullptr, nullptr};
    switch (field) {
      case Field::hostname:
        patterns[0] = &hostRegex();
        break;
      case Field::ipHost:
        patterns[0] = &ipWGRangeRegex();
        break;
      case Field::cidr:
        patterns[0] = &ipCIDRRegex();
        patterns[1] = &ipv6CIDRRegex();
        break;
      case Field::wgKey:
        patterns[0] = &keyRegex();
        break;
    }
    for (const Result<Pattern>* pattern : patterns) {
      if (pattern != nullptr && !*pattern) return pattern->error();
    }
  }
  return std::nullopt;
}

MaybeError validateHostname(std::string_view s) {
  if (s.empty()) return Error{"hostname cannot be empty"};
  // Before the pattern, so it never has to walk a long text.
  if (s.size() > kMaxHostnameBytes) return Error{"hostname too long (max 63 chars)"};
  auto found = search(hostRegex(), s);
  if (!found) return found.error();
  if (!*found) return Error{"invalid hostname format"};
  return std::nullopt;
}

std::string ipRangeMessage(const NodeNetwork& network) {
  const ShortText form = addressForm(network);
  // A form of octets and x's names a range; a network is named alone.
  const bool octets = form.view().ends_with('x');
  return "IP must be in " + std::string(form.view()) + (octets ? " range" : "");
}

MaybeError validateIPHost(std::string_view s) {
  auto found = search(ipWGRangeRegex(), s);
  if (!found) return found.error();
  if (!*found) return Error{ipRangeMessage(kBuiltInNetwork)};
  return std::nullopt;
}

MaybeError validateCIDR(std::string_view s) {
  auto v4 = search(ipCIDRRegex(), s);
  if (!v4) return v4.error();
  if (*v4) return std::nullopt;
  // Only a value that is not IPv4 ever needs the IPv6 pattern.
  auto v6 = search(ipv6CIDRRegex(), s);
  if (!v6) return v6.error();
  if (!*v6) return Error{"invalid CIDR (x.x.x.x/y)"};
  return std::nullopt;
}

MaybeError validateWGKey(std::string_view s) {
  auto found = search(keyRegex(), s);
  if (!found) return found.error();
  if (!*found) return Error{"invalid WireGuard key format"};
  return std::nullopt;
}

}  // namespace tunrig
