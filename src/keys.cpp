#include "keys.h"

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

KeyBytes derivePublicKey(const KeyBytes& priv) {
  return curve25519BaseMult(priv);
}

std::string encodeKey(const KeyBytes& key) {
  char text[kKeyTextSize + 1];
  encodeInto(key, text);
  return std::string(text, kKeyTextSize);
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

}  // namespace tunrig
