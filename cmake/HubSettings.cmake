# The hub's settings are part of the program: every node file it writes names this hub.
# Build with your own hub:
#   cmake --preset release -DTUNRIG_ORVO_PUBLIC_KEY=<hub public key> -DTUNRIG_ORVO_HOST=<hub host>
# The defaults are placeholders of valid form, good for tests and nothing else.
set(TUNRIG_ORVO_PUBLIC_KEY "OrvoHubPlaceholderPublicKeyReplaceBeforeUsA="
    CACHE STRING "Public key of the hub's WireGuard interface (44-character base64 key text)")
set(TUNRIG_ORVO_HOST "orvo.example.net"
    CACHE STRING "Public host name or address of the hub, as written into each node's Endpoint")

string(LENGTH "${TUNRIG_ORVO_PUBLIC_KEY}" _tunrig_key_length)
string(REGEX MATCH "^[A-Za-z0-9+/]+=$" _tunrig_key_form "${TUNRIG_ORVO_PUBLIC_KEY}")
if(NOT _tunrig_key_length EQUAL 44 OR NOT _tunrig_key_form)
  message(FATAL_ERROR
    "TUNRIG_ORVO_PUBLIC_KEY must be 43 base64 characters followed by '=' (got '${TUNRIG_ORVO_PUBLIC_KEY}')")
endif()
if(TUNRIG_ORVO_HOST STREQUAL "")
  message(FATAL_ERROR "TUNRIG_ORVO_HOST must not be empty")
endif()
# The host ends up on a line of every node file; anything that could break that line is refused.
if(TUNRIG_ORVO_HOST MATCHES "[ \t\r\n#=,;\"\\]")
  message(FATAL_ERROR
    "TUNRIG_ORVO_HOST must be a bare host name or address, without blanks or # = , ; \" \\ (got '${TUNRIG_ORVO_HOST}')")
endif()

if(TUNRIG_ORVO_PUBLIC_KEY STREQUAL "OrvoHubPlaceholderPublicKeyReplaceBeforeUsA=")
  message(STATUS "tunrig: hub settings are the placeholders; set TUNRIG_ORVO_PUBLIC_KEY and TUNRIG_ORVO_HOST for real use")
endif()

# The node network: every address a node file holds, the hub's among them, lies in it.
#   cmake --preset release -DTUNRIG_NETWORK=10.66.4.0/22
# Any IPv4 network from /16 to /29, written as ip writes it (no leading zeros, no host bits);
# the hub is its first host, the nodes the hosts after it.
set(TUNRIG_NETWORK "10.8.0.0/24"
    CACHE STRING "The node network: an IPv4 network from /16 to /29; the hub is its first host")
set(_tunrig_octet "(0|[1-9][0-9]?|[1-9][0-9][0-9])")
if(NOT TUNRIG_NETWORK MATCHES
   "^${_tunrig_octet}\\.${_tunrig_octet}\\.${_tunrig_octet}\\.${_tunrig_octet}/([1-9][0-9]?)$")
  message(FATAL_ERROR
    "TUNRIG_NETWORK must be an IPv4 network from /16 to /29 written like 10.8.0.0/24 (got '${TUNRIG_NETWORK}')")
endif()
set(_tunrig_net_value 0)
foreach(_tunrig_i RANGE 1 4)
  if(CMAKE_MATCH_${_tunrig_i} GREATER 255)
    message(FATAL_ERROR
      "TUNRIG_NETWORK must be an IPv4 network from /16 to /29 written like 10.8.0.0/24 (got '${TUNRIG_NETWORK}')")
  endif()
  math(EXPR _tunrig_net_value "${_tunrig_net_value} * 256 + ${CMAKE_MATCH_${_tunrig_i}}")
endforeach()
set(_tunrig_net_prefix ${CMAKE_MATCH_5})
if(_tunrig_net_prefix LESS 16 OR _tunrig_net_prefix GREATER 29)
  message(FATAL_ERROR
    "TUNRIG_NETWORK must have a prefix from /16 to /29 (got '${TUNRIG_NETWORK}')")
endif()
math(EXPR _tunrig_net_size "1 << (32 - ${_tunrig_net_prefix})")
math(EXPR _tunrig_net_host_bits "${_tunrig_net_value} % ${_tunrig_net_size}")
if(NOT _tunrig_net_host_bits EQUAL 0)
  math(EXPR _tunrig_net_base "${_tunrig_net_value} - ${_tunrig_net_host_bits}")
  set(_tunrig_net_text "")
  foreach(_tunrig_shift 24 16 8 0)
    math(EXPR _tunrig_octet_value "(${_tunrig_net_base} >> ${_tunrig_shift}) & 255")
    string(APPEND _tunrig_net_text "${_tunrig_octet_value}.")
  endforeach()
  string(REGEX REPLACE "\\.$" "/${_tunrig_net_prefix}" _tunrig_net_text "${_tunrig_net_text}")
  message(FATAL_ERROR
    "TUNRIG_NETWORK must be the network's own address: ${_tunrig_net_text}, not '${TUNRIG_NETWORK}'")
endif()
if(NOT TUNRIG_NETWORK STREQUAL "10.8.0.0/24")
  message(STATUS "tunrig: node network ${TUNRIG_NETWORK}")
endif()
