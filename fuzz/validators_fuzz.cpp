// The four validators on arbitrary bytes, against the hand-written readings of their rules that
// the unit tests use too. Property: each validator accepts exactly what its reading accepts,
// and rejects with its own fixed message (for host names, the one of the first failing check).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "validator_reference.h"
#include "lexical/validators.h"

namespace {

std::string verdict(const tunrig::MaybeError& err) {
  return err ? err->message : "";
}

std::string expectedHostname(std::string_view s) {
  if (s.empty()) return "hostname cannot be empty";
  if (s.size() > 63) return "hostname too long (max 63 chars)";
  return tunrig::reference::refHostname(s) ? "" : "invalid hostname format";
}

std::string expected(bool accepted, const char* message) {
  return accepted ? "" : message;
}

void checkAll(std::string_view s) {
  using namespace tunrig::reference;
  FUZZ_CHECK(verdict(tunrig::validateHostname(s)) == expectedHostname(s));
  FUZZ_CHECK(verdict(tunrig::validateIPHost(s)) ==
             expected(refIPHost(s), "IP must be in 10.8.0.x range"));
  FUZZ_CHECK(verdict(tunrig::validateCIDR(s)) == expected(refCIDR(s), "invalid CIDR (x.x.x.x/y)"));
  FUZZ_CHECK(verdict(tunrig::validateWGKey(s)) ==
             expected(refWGKey(s), "invalid WireGuard key format"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (auto err = tunrig::preparePatterns({tunrig::Field::hostname, tunrig::Field::ipHost,
                                          tunrig::Field::cidr, tunrig::Field::wgKey})) {
    std::fprintf(stderr, "%s\n", err->message.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  checkAll(s);
  // Random bytes seldom reach the long forms; padding with the forms' own characters helps.
  if (size > 0 && size < 64) {
    std::string padded(s);
    padded.insert(0, 44 - std::min<size_t>(size, 44), 'A');
    checkAll(padded);
  }
  return 0;
}
