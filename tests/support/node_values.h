// A node as the walk hands it on, made by hand for the tests of what comes after the walk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/node.h"
#include "net_values.h"

namespace tunrig::test {

// `name`, its file `<dir><name>_wg0.conf`, a key of `fill` bytes, and `address` at line 2 when
// there is one.
inline Node node(std::string name, const char* address, std::uint8_t fill,
                 std::string_view dir = "") {
  std::string path = std::string(dir) + name + "_wg0.conf";
  Node n{.name = std::move(name),
         .path = std::move(path),
         .publicKey = key(fill),
         .keyFingerprint = {},
         .address = {},
         .file = {}};
  if (address) n.address = Located<IpAddress>{addr(address), 2};
  return n;
}

}  // namespace tunrig::test
