// The UDP service names of a services database (/etc/services): the names wg's getaddrinfo takes
// for a port, since wg asks for a UDP socket. Read from text handed in, so a check can tell a
// known name from an unknown one without a lookup of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tunrig {

class UdpServices {
 public:
  // Lines "name port/proto [alias...]", "#" to the end of a line a comment; only "udp" lines
  // count, and of two lines for one name the first, as the C library reads the file.
  static UdpServices parse(std::string_view text);

  // The port of a name or alias, compared byte for byte (getaddrinfo does not fold case).
  std::optional<int> port(std::string_view name) const;

 private:
  std::unordered_map<std::string, int> ports_;
};

}  // namespace tunrig
