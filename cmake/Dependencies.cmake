# libsodium, PCRE2 (8-bit) and utf8proc from the system. A static build links their archives.
# The library found is cached under a name of its kind (SODIUM_STATIC_LIBRARY,
# SODIUM_SHARED_LIBRARY, ...): configuring an existing build directory again with the other
# TUNRIG_STATIC then looks for that kind afresh instead of keeping the one found before.
function(tunrig_find_library var name header)
  find_path(${var}_INCLUDE_DIR ${header} REQUIRED)
  if(TUNRIG_STATIC)
    set(library ${var}_STATIC_LIBRARY)
    find_library(${library} NAMES lib${name}.a REQUIRED)
  else()
    set(library ${var}_SHARED_LIBRARY)
    find_library(${library} NAMES ${name} REQUIRED)
  endif()
  add_library(tunrig::${name} UNKNOWN IMPORTED)
  set_target_properties(tunrig::${name} PROPERTIES
    IMPORTED_LOCATION "${${library}}"
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_INCLUDE_DIR}")
endfunction()

tunrig_find_library(SODIUM sodium sodium.h)
tunrig_find_library(PCRE2 pcre2-8 pcre2.h)
tunrig_find_library(UTF8PROC utf8proc utf8proc.h)

# nlohmann-json, header-only, for status's JSON document. Its failures end the process instead of
# throwing: no code of ours catches, and the calls made cannot fail but for memory.
find_package(nlohmann_json 3.11 REQUIRED)
add_library(tunrig::json INTERFACE IMPORTED)
target_link_libraries(tunrig::json INTERFACE nlohmann_json::nlohmann_json)
target_compile_definitions(tunrig::json INTERFACE JSON_NOEXCEPTION)
