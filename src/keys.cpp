#include "keys.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tunrig {

namespace {

// libsodium picks its fastest X25519 code in sodium_init; only key making needs it, so the
// other commands do not pay for it.
MaybeError initSodium() {
  static const int status = sodium_init();
  if (status < 0) return Error{"failed to initialise libsodium"};
  return std::nullopt;
}

void clamp(KeyBytes& priv) {
  priv[0] &= 0xF8;
  priv[31] &= 0x7F;
  priv[31] |= 0x40;
}

// Writes the key text of `key` into `out` (kKeyTextSize + 1 bytes, NUL included).
void encodeInto(const KeyBytes& key, char* out) {
  sodium_bin2base64(out, kKeyTextSize + 1, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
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
  if (auto err = initSodium()) return std::unexpected(std::move(*err));
  KeyBytes priv{};
  if (auto err = random(priv)) {
    sodium_memzero(priv.data(), priv.size());
    return std::unexpected(std::move(*err));
  }
  clamp(priv);
  KeyBytes pubArr = derivePublicKey(priv);

  KeyPair pair{SecretText(kKeyTextSize + 1), encodeKey(pubArr)};
  char text[kKeyTextSize + 1];
  encodeInto(priv, text);
  pair.priv.append(std::string_view(text, kKeyTextSize));
  sodium_memzero(text, sizeof text);
  sodium_memzero(priv.data(), priv.size());
  return pair;
}

}  // namespace tunrig
