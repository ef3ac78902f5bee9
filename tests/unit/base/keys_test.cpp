// Key pairs: the X25519 test vectors, clamping, the key text form and the random source.
#include "base/keys.h"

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

// libsodium's decoder, as a reference independent of decodeKey.
KeyBytes sodiumDecode(std::string_view text) {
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

// A key that is one of the secrets read is shown by its length in every form; any other key
// as ever.
TEST(Keys, SecretKeysAreShownByTheirLengthAlone) {
  KeyBytes secret{}, other{};
  secret[0] = 7;
  other[0] = 8;
  SecretKeys keys;
  EXPECT_FALSE(keys.holds(secret));
  EXPECT_EQ(keys.brief(secret), shortKey(encodeKey(secret)));
  keys.add(privateKeyFingerprint(secret));
  EXPECT_TRUE(keys.holds(secret));
  EXPECT_FALSE(keys.holds(other));
  EXPECT_FALSE(keys.holds(privateKeyFingerprint(secret)));
  EXPECT_EQ(keys.brief(secret), "(44 characters)");
  EXPECT_EQ(keys.whole(secret), "(44 characters)");
  EXPECT_EQ(keys.brief(other), encodeKey(other).substr(0, 8) + "…");
  EXPECT_EQ(keys.whole(other), encodeKey(other));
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

    KeyBytes bytes = sodiumDecode(priv);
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

MaybeError failingRandom(std::span<std::uint8_t>) {
  return Error{"getrandom: Function not implemented"};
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
    EXPECT_EQ(keys->pub, encodeKey(derivePublicKey(sodiumDecode(c.privText))));
    // The private key alone is the same key.
    auto priv = generatePrivateKey(c.fill);
    ASSERT_TRUE(priv.has_value()) << priv.error().message;
    EXPECT_EQ(priv->view(), c.privText);
  }
}

// A preshared key is the random bytes as they came, unclamped.
TEST(Keys, PresharedKeyIsTheRandomBytesUnclamped) {
  const std::pair<RandomFill, const char*> cases[] = {
      {allOnes, "//////////////////////////////////////////8="},
      {allZeros, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
  };
  for (const auto& [fill, text] : cases) {
    auto psk = generatePresharedKey(fill);
    ASSERT_TRUE(psk.has_value()) << psk.error().message;
    EXPECT_EQ(psk->view(), text);
  }
  auto failed = generatePresharedKey(failingRandom);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "getrandom: Function not implemented");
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
  EXPECT_EQ(keys->pub, encodeKey(derivePublicKey(sodiumDecode(keys->priv.view()))));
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

TEST(Keys, ShortKeyIsTheFirstEightCharacters) {
  EXPECT_EQ(shortKey("6WpyBqVQ/GqdSUw2PKZOtn+XrLy2je58tTyzbB/RMg8="), "6WpyBqVQ…");
}

TEST(Keys, DecodeKeyReadsTheRfc7748KeyTexts) {
  for (const Vector& v : kRfc7748) {
    std::optional<KeyBytes> key = decodeKey(v.pubText);
    ASSERT_TRUE(key.has_value()) << v.who;
    EXPECT_EQ(*key, fromHex(v.pub)) << v.who;
  }
  EXPECT_EQ(decodeKey("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="), KeyBytes{});
  KeyBytes ones;
  ones.fill(0xFF);
  EXPECT_EQ(decodeKey("//////////////////////////////////////////8="), ones);
}

TEST(Keys, DecodeKeyUndoesEncodeKeyAndAgreesWithLibsodium) {
  KeyBytes key{};
  for (int i = 0; i < 500; ++i) {
    ASSERT_FALSE(systemRandom(key).has_value());
    std::string text = encodeKey(key);
    EXPECT_EQ(decodeKey(text), key) << text;
    EXPECT_EQ(sodiumDecode(text), key) << text;
  }
}

TEST(Keys, DecodeKeyRefusesEveryOtherText) {
  const std::string good = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
  auto with = [&](size_t at, char c) {
    std::string s = good;
    s[at] = c;
    return s;
  };
  const std::string refused[] = {
      "",
      good.substr(0, 43),                                // 43 characters
      good + "=",                                        // 45 characters
      good.substr(0, 43) + "A",                          // no "=" at the end
      good.substr(0, 42) + "==",                         // 31 bytes and padding
      "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\n",  // a line feed kept
      with(0, '-'),                                      // base64url alphabet
      with(10, '_'),                                     // base64url alphabet
      with(20, '.'),
      with(30, ' '),
      with(40, '='),  // padding inside
      with(5, '\0'),
      with(7, '\x80'),
      with(7, '\xc3'),
      with(42, 'p'),                                   // 'o' + 1: a low bit set
      with(42, 'q'),                                   // 'o' + 2
      with(42, 'r'),                                   // 'o' + 3
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=",  // non-canonical zero key
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD=",
      "//////////////////////////////////////////9=",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(decodeKey(text).has_value()) << testing::PrintToString(text);
  }
}

TEST(Keys, DecodeKeyTakesEachCanonicalLastCharacter) {
  // The last of the 43 characters carries 4 bits of the key and 2 zero bits: A E I ... w 0 4 8.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t v = 0; v < 64; ++v) {
    std::string text = std::string(42, 'A') + alphabet[v] + "=";
    std::optional<KeyBytes> key = decodeKey(text);
    EXPECT_EQ(key.has_value(), v % 4 == 0) << text;
    if (key) {
      EXPECT_EQ((*key)[31], v >> 2) << text;
    }
  }
}

}  // namespace
}  // namespace tunrig
