#include "base/keys.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tunrig {

namespace {

// No sodium_init(): of libsodium we take only X25519 with the base point, base64 and
// sodium_memzero, none of which reads state that sodium_init() sets up. It would ready the
// random generator (ours is getrandom) and swap in its fastest code for each primitive, which for
// X25519 is the AVX ladder; for a single multiplication by the base point that is slower than
// the table-driven code in place before it (about 55 us against 35 us here), and the choosing
// links the other primitives into the binary. sodium_malloc, sodium_mlock and randombytes_*
// would need it.
void clamp(KeyBytes& priv) {
  priv[0] &= 0xF8;
  priv[31] &= 0x7F;
  priv[31] |= 0x40;
}

// Writes the key text of `key` into `out` (kKeyTextSize + 1 bytes, NUL included).
void encodeInto(const KeyBytes& key, char* out) {
  sodium_bin2base64(out, kKeyTextSize + 1, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
}

// All bits set when lo <= c <= hi, else 0, without a branch on c (0-255).
std::uint32_t inRangeMask(std::uint32_t c, std::uint32_t lo, std::uint32_t hi) {
  // Both differences wrap round to "negative" (top bit set) exactly when c is inside.
  std::uint32_t inside = ((c - lo) | (hi - c)) >> 31;  // 0 inside, 1 outside
  return inside - 1;
}

// The 6-bit value of a base64 character, or a value with bit 8 set for any other byte, computed
// the same way for every byte so that a key's characters cannot be told by timing.
std::uint32_t base64Value(unsigned char ch) {
  std::uint32_t c = ch;
  std::uint32_t value = 0x100;
  value ^= inRangeMask(c, 'A', 'Z') & (0x100 ^ (c - 'A'));
  value ^= inRangeMask(c, 'a', 'z') & (0x100 ^ (c - 'a' + 26));
  value ^= inRangeMask(c, '0', '9') & (0x100 ^ (c - '0' + 52));
  value ^= inRangeMask(c, '+', '+') & (0x100 ^ 62);
  value ^= inRangeMask(c, '/', '/') & (0x100 ^ 63);
  return value;
}

// Fills `priv` from `random` and clamps it; on failure `priv` is left wiped.
MaybeError randomPrivateKey(RandomFill random, KeyBytes& priv) {
  if (auto err = random(priv)) {
    sodium_memzero(priv.data(), priv.size());
    return err;
  }
  clamp(priv);
  return std::nullopt;
}

SecretText privateKeyText(const KeyBytes& priv) {
  char text[kKeyTextSize + 1];
  encodeInto(priv, text);
  SecretText out(kKeyTextSize + 1);
  out.append(std::string_view(text, kKeyTextSize));
  sodium_memzero(text, sizeof text);
  return out;
}

}  // namespace

MaybeError systemRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("getrandom: ") + std::strerror(errno)};
    }
    out = out.subspan(static_cast<size_t>(n));
  }
  return std::nullopt;
}

KeyBytes curve25519BaseMult(const KeyBytes& priv) {
  KeyBytes out{};
  // Only fails for an all-zero result, which no clamped scalar yields.
  (void)crypto_scalarmult_curve25519_base(out.data(), priv.data());
  return out;
}

KeyBytes privateKeyFingerprint(const KeyBytes& priv) {
  KeyBytes out{};
  crypto_generichash(out.data(), out.size(), priv.data(), priv.size(), nullptr, 0);
  return out;
}

KeyBytes derivePublicKey(const KeyBytes& priv) {
  return curve25519BaseMult(priv);
}

std::string encodeKey(const KeyBytes& key) {
  char text[kKeyTextSize + 1];
  encodeInto(key, text);
  return std::string(text, kKeyTextSize);
}

std::string shortKey(std::string_view keyText) {
  return std::string(keyText.substr(0, 8)) + "…";
}

namespace {
constexpr std::string_view kSecretShown = "(44 characters)";
}  // namespace

bool SecretKeys::holds(const KeyBytes& key) const {
  if (fingerprints_.empty()) return false;
  KeyBytes fingerprint = privateKeyFingerprint(key);
  return fingerprints_.contains(fingerprint);
}

std::string SecretKeys::brief(const KeyBytes& key) const {
  return holds(key) ? std::string(kSecretShown) : shortKey(encodeKey(key));
}

std::string SecretKeys::whole(const KeyBytes& key) const {
  return holds(key) ? std::string(kSecretShown) : encodeKey(key);
}

std::optional<KeyBytes> decodeKey(std::string_view text) {
  if (text.size() != kKeyTextSize || text.back() != '=') return std::nullopt;
  KeyBytes out{};
  std::uint32_t bad = 0;
  // Ten groups of four characters give 30 bytes; the last three characters give 18 bits, of
  // which the last two must be zero.
  size_t at = 0;
  for (size_t byte = 0; byte < 30; byte += 3, at += 4) {
    std::uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) {
      std::uint32_t v = base64Value(static_cast<unsigned char>(text[at + i]));
      bad |= v;
      group = (group << 6) | (v & 0x3F);
    }
    out[byte] = static_cast<std::uint8_t>(group >> 16);
    out[byte + 1] = static_cast<std::uint8_t>(group >> 8);
    out[byte + 2] = static_cast<std::uint8_t>(group);
  }
  std::uint32_t tail = 0;
  for (size_t i = 0; i < 3; ++i) {
    std::uint32_t v = base64Value(static_cast<unsigned char>(text[at + i]));
    bad |= v;
    tail = (tail << 6) | (v & 0x3F);
  }
  bad |= ((tail & 0x3) | ((tail & 0x3) >> 1)) << 8;  // a non-canonical last character
  out[30] = static_cast<std::uint8_t>(tail >> 10);
  out[31] = static_cast<std::uint8_t>(tail >> 2);
  sodium_memzero(&tail, sizeof tail);
  if ((bad & 0x100) != 0) {
    sodium_memzero(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

Result<KeyPair> generateKeys(RandomFill random) {
  KeyBytes priv{};
  if (auto err = randomPrivateKey(random, priv)) return std::unexpected(std::move(*err));
  KeyBytes pubArr = derivePublicKey(priv);
  KeyPair pair{privateKeyText(priv), encodeKey(pubArr)};
  sodium_memzero(priv.data(), priv.size());
  return pair;
}

Result<SecretText> generatePrivateKey(RandomFill random) {
  KeyBytes priv{};
  if (auto err = randomPrivateKey(random, priv)) return std::unexpected(std::move(*err));
  SecretText text = privateKeyText(priv);
  sodium_memzero(priv.data(), priv.size());
  return text;
}

Result<SecretText> generatePresharedKey(RandomFill random) {
  KeyBytes psk{};
  if (auto err = random(psk)) {
    sodium_memzero(psk.data(), psk.size());
    return std::unexpected(std::move(*err));
  }
  SecretText text = privateKeyText(psk);
  sodium_memzero(psk.data(), psk.size());
  return text;
}

}  // namespace tunrig
