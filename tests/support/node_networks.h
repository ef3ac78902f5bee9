// The node networks the unit tables run against: the one built by default, a /22 whose nodes
// reach past its first /24, and a /24 elsewhere. Each row holds what every unit that names the
// range must say of it.
#pragma once

#include <string_view>

#include "base/nodenetwork.h"

namespace tunrig::test {

struct NetworkRow {
  std::string_view text;       // as TUNRIG_NETWORK holds it
  std::string_view form;       // how a prompt names the addresses
  std::string_view pattern;    // the lexical check of `--ip`
  std::string_view outside;    // its refusal
  std::string_view hub;        // the first host
  std::string_view firstNode;  // the lowest address `--ip next` hands out
  std::string_view lastNode;   // and the highest
  std::string_view notAHost;   // checkNodeAddress's refusal
  std::string_view below;      // the address before the network, and after it
  std::string_view above;
  std::string_view broadcast;
  unsigned nodes;  // how many nodes it holds
};

inline constexpr NetworkRow kNetworkRows[] = {
    {"10.8.0.0/24", "10.8.0.x", "^10\\.8\\.0\\.[0-9]{1,3}$", "IP must be in 10.8.0.x range",
     "10.8.0.1", "10.8.0.2", "10.8.0.254",
     "IP must be a host address: 10.8.0.1 to 10.8.0.254, written without leading zeros",
     "10.7.255.255", "10.8.1.0", "10.8.0.255", 253},
    {"10.66.4.0/22", "10.66.4.0/22", "^10\\.66\\.[0-9]{1,3}\\.[0-9]{1,3}$",
     "IP must be in 10.66.4.0/22", "10.66.4.1", "10.66.4.2", "10.66.7.254",
     "IP must be a host address: 10.66.4.1 to 10.66.7.254, written without leading zeros",
     "10.66.3.255", "10.66.8.0", "10.66.7.255", 1021},
    {"172.16.5.0/24", "172.16.5.x", "^172\\.16\\.5\\.[0-9]{1,3}$", "IP must be in 172.16.5.x range",
     "172.16.5.1", "172.16.5.2", "172.16.5.254",
     "IP must be a host address: 172.16.5.1 to 172.16.5.254, written without leading zeros",
     "172.16.4.255", "172.16.6.0", "172.16.5.255", 253},
};

inline NodeNetwork networkOfRow(const NetworkRow& row) {
  return *parseNodeNetwork(row.text);
}

}  // namespace tunrig::test
