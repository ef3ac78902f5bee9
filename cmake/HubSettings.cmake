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
