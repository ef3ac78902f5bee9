// X25519 key pairs as WireGuard key texts.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "base/secret.h"

namespace tunrig {

using KeyBytes = std::array<std::uint8_t, 32>;

// For hash maps keyed by public key. Public keys are uniformly distributed: a few of their bytes
// make a good hash.
struct KeyBytesHash {
  size_t operator()(const KeyBytes& k) const {
    size_t h;
    std::memcpy(&h, k.data(), sizeof h);
    return h;
  }
};

// The length of a key text: 43 base64 characters and "=".
inline constexpr size_t kKeyTextSize = 44;

// Fills `out` completely with cryptographically secure random bytes, or reports why not.
using RandomFill = MaybeError (*)(std::span<std::uint8_t> out);

// getrandom(2), retried on EINTR and after short reads. Error: "getrandom: <reason>".
MaybeError systemRandom(std::span<std::uint8_t> out);

struct KeyPair {
  SecretText priv;  // 44-character key text
  std::string pub;  // 44-character key text
};

// A fresh key pair: 32 random bytes, clamped, and their X25519 public key, both as key texts.
Result<KeyPair> generateKeys(RandomFill random = systemRandom);

// The private key text of such a pair alone, for a caller that never shows the public key: the
// X25519 multiplication is most of the time of making a pair.
Result<SecretText> generatePrivateKey(RandomFill random = systemRandom);

// A fresh preshared key: 32 random bytes from the same source, unclamped, as a key text.
Result<SecretText> generatePresharedKey(RandomFill random = systemRandom);

// X25519 of the clamped private key and the base point.
KeyBytes derivePublicKey(const KeyBytes& priv);
KeyBytes curve25519BaseMult(const KeyBytes& priv);

// A fingerprint of a private key (BLAKE2b, 32 bytes): two keys are the same exactly when their
// fingerprints are, so a key can be compared with another without being kept, at a small
// fraction of the cost of deriving its public key.
KeyBytes privateKeyFingerprint(const KeyBytes& priv);

// Standard base64 with "=" padding: 44 characters.
std::string encodeKey(const KeyBytes& key);

// A public key as the messages show it: its first 8 characters and "…".
std::string shortKey(std::string_view keyText);

// The private and preshared keys a run has read (of the hub file, the node files, the dump),
// known again by their fingerprints (privateKeyFingerprint) without being kept. Every output
// shows a key through this one rule: a key that is one of them (a private key pasted as a
// peer's public key) is shown by its length alone, never in part.
class SecretKeys {
 public:
  void add(const KeyBytes& fingerprint) { fingerprints_.insert(fingerprint); }
  bool holds(const KeyBytes& key) const;
  // As a message shows a key: shortKey, or "(44 characters)" for one of these.
  std::string brief(const KeyBytes& key) const;
  // As a document shows a key: whole, or "(44 characters)" for one of these.
  std::string whole(const KeyBytes& key) const;

 private:
  std::unordered_set<KeyBytes, KeyBytesHash> fingerprints_;
};

// The 32 bytes of a key text, by WireGuard's own rule: exactly 44 characters, the last "=", the
// 43 before it standard base64 whose two unused low bits are zero (so every key has one text).
// The time taken depends on the length of `text` only, never on its characters. The result of
// a private key text is a secret: the caller wipes it (sodium_memzero) when done.
std::optional<KeyBytes> decodeKey(std::string_view text);

}  // namespace tunrig
