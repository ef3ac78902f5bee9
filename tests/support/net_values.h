// Keys and addresses for tests that make facts by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "base/keys.h"
#include "base/netaddr.h"

namespace tunrig::test {

// A key of 32 equal bytes: easy to tell apart, never a real one.
inline KeyBytes key(std::uint8_t fill) {
  KeyBytes k{};
  k.fill(fill);
  return k;
}

inline IpAddress addr(const char* text) {
  auto a = parseAddress(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress{});
}

inline IpNetwork net(const char* text) {
  auto n = parseNetwork(text);
  EXPECT_TRUE(n.has_value()) << text;
  return n.value_or(IpNetwork{});
}

}  // namespace tunrig::test
