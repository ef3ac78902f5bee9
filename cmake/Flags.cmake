# Warnings and hardening for everything we build; sanitizers on request.
add_compile_options(-Wall -Wextra -Werror -fstack-protector-strong -fPIE)
add_link_options(-Wl,-z,relro,-z,now)

# Start-up: every run of the static-pie binary maps it and relocates itself before main. A section
# per function and object lets the linker drop what nothing calls, from the libraries too; packed
# relative relocations (DT_RELR) leave a few hundred bytes of relocation entries to read instead
# of 45 KB. RELRO stays full: the relocated pages are made read-only as before.
# With LTO the code is made at the link, so the link takes the same two options.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-ffunction-sections -fdata-sections -Wl,--gc-sections)
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" _tunrig_relr)
if(_tunrig_relr)
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()

if(CMAKE_BUILD_TYPE MATCHES "Release|RelWithDebInfo|MinSizeRel")
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT _tunrig_ipo OUTPUT _tunrig_ipo_log)
  if(_tunrig_ipo)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endif()

if(TUNRIG_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
