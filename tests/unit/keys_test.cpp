// Key pairs: the X25519 test vectors, clamping, the key text form and the random source.
#include "keys.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tunrig {
namespace {

KeyBytes fromHex(std::string_view hex) {
  KeyBytes out{};
  size_t len = 0;
  EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &len, nullptr),
            0);
  EXPECT_EQ(len, out.size());
  return out;
}

KeyBytes decodeKey(std::string_view text) {
  KeyBytes out{};
  size_t len = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0)
      << text;
  EXPECT_EQ(len, out.size()) << text;
  return out;
}

// 43 characters of the standard base64 alphabet and one "=".
bool hasKeyTextForm(std::string_view s) {
  if (s.size() != 44 || s.back() != '=') return false;
  return std::all_of(s.begin(), s.end() - 1, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
}

struct Vector {
  const char* who;
  const char* priv;
  const char* pub;
  const char* pubText;
};

// The two key pairs of RFC 7748, section 6.1.
constexpr Vector kRfc7748[] = {
    {"Alice", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
     "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo="},
    {"Bob", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
     "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="},
};

// Without sodium_init(), as the program runs.
TEST(Keys, DerivePublicKeyMatchesRfc7748Vectors) {
  for (const Vector& v : kRfc7748) {
    KeyBytes pub = derivePublicKey(fromHex(v.priv));
    EXPECT_EQ(pub, fromHex(v.pub)) << v.who;
    EXPECT_EQ(curve25519BaseMult(fromHex(v.priv)), pub) << v.who;
    EXPECT_EQ(encodeKey(pub), v.pubText) << v.who;
  }
}

TEST(Keys, EncodeKeyIsPaddedStandardBase64) {
  EXPECT_EQ(encodeKey(KeyBytes{}), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  KeyBytes ones;
  ones.fill(0xFF);
  EXPECT_EQ(encodeKey(ones), "//////////////////////////////////////////8=");
}

TEST(Keys, GeneratedPairsAreClampedConsistentAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto keys = generateKeys();
    ASSERT_TRUE(keys.has_value()) << keys.error().message;
    std::string_view priv = keys->priv.view();
    ASSERT_TRUE(hasKeyTextForm(priv)) << priv;
    ASSERT_TRUE(hasKeyTextForm(keys->pub)) << keys->pub;

    KeyBytes bytes = decodeKey(priv);
    EXPECT_EQ(bytes[0] & 0x07, 0) << priv;
    EXPECT_EQ(bytes[31] & 0x80, 0) << priv;
    EXPECT_EQ(bytes[31] & 0x40, 0x40) << priv;
    EXPECT_EQ(keys->pub, encodeKey(derivePublicKey(bytes))) << priv;

    EXPECT_TRUE(seen.insert(std::string(priv)).second) << "repeated private key " << priv;
  }
}

// Every byte 0xFF: clamping has something to clear in byte 0 and byte 31.
MaybeError allOnes(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0xFF);
  return std::nullopt;
}

// Every byte 0x00: clamping has the one bit of byte 31 to set.
MaybeError allZeros(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0x00);
  return std::nullopt;
}

TEST(Keys, PrivateKeyIsTheClampedRandomBytes) {
  struct Case {
    RandomFill fill;
    const char* privText;
  };
  const Case cases[] = {
      {allOnes, "+P///////////////////////////////////////38="},
      {allZeros, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEA="},
  };
  for (const Case& c : cases) {
    auto keys = generateKeys(c.fill);
    ASSERT_TRUE(keys.has_value()) << keys.error().message;
    EXPECT_EQ(keys->priv.view(), c.privText);
    EXPECT_EQ(keys->pub, encodeKey(derivePublicKey(decodeKey(c.privText))));
    // The private key alone is the same key.
    auto priv = generatePrivateKey(c.fill);
    ASSERT_TRUE(priv.has_value()) << priv.error().message;
    EXPECT_EQ(priv->view(), c.privText);
  }
}

MaybeError failingRandom(std::span<std::uint8_t>) {
  return Error{"getrandom: Function not implemented"};
}

TEST(Keys, RandomSourceFailureIsReturnedAsIs) {
  auto keys = generateKeys(failingRandom);
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error().message, "getrandom: Function not implemented");
  auto priv = generatePrivateKey(failingRandom);
  ASSERT_FALSE(priv.has_value());
  EXPECT_EQ(priv.error().message, "getrandom: Function not implemented");
}

// A source built from the system one, asked for a few bytes at a time.
MaybeError chunkedRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    auto chunk = out.first(std::min<size_t>(out.size(), 5));
    if (auto err = systemRandom(chunk)) return err;
    out = out.subspan(chunk.size());
  }
  return std::nullopt;
}

TEST(Keys, SourceThatFillsInShortChunksStillGivesAValidPair) {
  auto keys = generateKeys(chunkedRandom);
  ASSERT_TRUE(keys.has_value()) << keys.error().message;
  ASSERT_TRUE(hasKeyTextForm(keys->priv.view()));
  EXPECT_EQ(keys->pub, encodeKey(derivePublicKey(decodeKey(keys->priv.view()))));
}

TEST(Keys, SystemRandomFillsTheWholeBuffer) {
  // Large enough that a read may come back short; every 64-byte block must have been written.
  std::vector<std::uint8_t> buf(1 << 16, 0);
  ASSERT_FALSE(systemRandom(buf).has_value());
  for (size_t at = 0; at < buf.size(); at += 64) {
    EXPECT_TRUE(std::any_of(buf.begin() + at, buf.begin() + at + 64, [](auto b) { return b != 0; }))
        << "block at " << at;
  }
  EXPECT_FALSE(systemRandom({}).has_value());
}

}  // namespace
}  // namespace tunrig
