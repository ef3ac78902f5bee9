# libsodium, PCRE2 (8-bit) and utf8proc from the system. A static build links their archives.
function(tunrig_find_library var name header)
  find_path(${var}_INCLUDE_DIR ${header} REQUIRED)
  if(TUNRIG_STATIC)
    find_library(${var}_LIBRARY NAMES lib${name}.a REQUIRED)
  else()
    find_library(${var}_LIBRARY NAMES ${name} REQUIRED)
  endif()
  add_library(tunrig::${name} UNKNOWN IMPORTED)
  set_target_properties(tunrig::${name} PROPERTIES
    IMPORTED_LOCATION "${${var}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_INCLUDE_DIR}")
endfunction()

tunrig_find_library(SODIUM sodium sodium.h)
tunrig_find_library(PCRE2 pcre2-8 pcre2.h)
tunrig_find_library(UTF8PROC utf8proc utf8proc.h)
