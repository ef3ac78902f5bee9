# Installed files beside the binary (man page, shell completions, copyright) and the Debian
# package made from them with CPack:
#   cmake --install build/release --prefix /tmp/stage
#   cd build/release && cpack -G DEB
# The binary's own install rule is in src/CMakeLists.txt.

set(TUNRIG_DEB_MAINTAINER "tunrig operators <ops@orvo.example.net>"
    CACHE STRING "Maintainer field of the Debian package: a name and an address in <>")
set(TUNRIG_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/site-functions"
    CACHE STRING "Where `cmake --install` puts the zsh completion (the .deb uses Debian's place)")
if(IS_ABSOLUTE "${TUNRIG_ZSH_COMPLETION_DIR}")
  message(FATAL_ERROR "TUNRIG_ZSH_COMPLETION_DIR must be relative to the install prefix (got '${TUNRIG_ZSH_COMPLETION_DIR}')")
endif()

set(_tunrig_pkg_src "${PROJECT_SOURCE_DIR}/packaging")
set(_tunrig_pkg_out "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_tunrig_pkg_out}")

# --- the version string names the hub ---------------------------------------------------------
# Two hubs' packages must never be taken for each other, so the hub's host name and the first
# characters of its public key become part of the version: 1.0.0+orvo.example.net.OrvoHubP-1.
# Characters a Debian version cannot hold ("/" in a key, ":" or "_" in a host) become ".".
string(TOLOWER "${TUNRIG_ORVO_HOST}" _tunrig_hub_tag)
string(SUBSTRING "${TUNRIG_ORVO_PUBLIC_KEY}" 0 8 _tunrig_key_tag)
string(REGEX REPLACE "[^a-z0-9.+~-]" "." _tunrig_hub_tag "${_tunrig_hub_tag}")
string(REGEX REPLACE "[^A-Za-z0-9.+~-]" "." _tunrig_key_tag "${_tunrig_key_tag}")
set(TUNRIG_DEB_VERSION "${PROJECT_VERSION}+${_tunrig_hub_tag}.${_tunrig_key_tag}")
# A build for another node network than the default says which, its "/" as "-":
# 1.0.0+orvo.example.net.OrvoHubP+net10.66.4.0-22-1.
if(NOT TUNRIG_NETWORK STREQUAL "10.8.0.0/24")
  string(REPLACE "/" "-" _tunrig_net_tag "${TUNRIG_NETWORK}")
  string(APPEND TUNRIG_DEB_VERSION "+net${_tunrig_net_tag}")
endif()
set(TUNRIG_DEB_RELEASE 1)
set(TUNRIG_DEB_FULL_VERSION "${TUNRIG_DEB_VERSION}-${TUNRIG_DEB_RELEASE}")

# --- compressed documentation -----------------------------------------------------------------
# gzip -9n: best compression and no name or time stamp in the header, so the same sources give
# the same bytes.
find_program(TUNRIG_GZIP gzip REQUIRED)
configure_file("${_tunrig_pkg_src}/changelog.Debian.in" "${_tunrig_pkg_out}/changelog.Debian" @ONLY)

set(_tunrig_man_gz "${_tunrig_pkg_out}/tunrig.1.gz")
set(_tunrig_changelog_gz "${_tunrig_pkg_out}/changelog.Debian.gz")
add_custom_command(
  OUTPUT "${_tunrig_man_gz}"
  COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" "${TUNRIG_GZIP}"
          "${PROJECT_SOURCE_DIR}/docs/tunrig.1" "${_tunrig_man_gz}"
  DEPENDS "${PROJECT_SOURCE_DIR}/docs/tunrig.1"
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_command(
  OUTPUT "${_tunrig_changelog_gz}"
  COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" "${TUNRIG_GZIP}"
          "${_tunrig_pkg_out}/changelog.Debian" "${_tunrig_changelog_gz}"
  DEPENDS "${_tunrig_pkg_out}/changelog.Debian"
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(tunrig_docs ALL DEPENDS "${_tunrig_man_gz}" "${_tunrig_changelog_gz}")
# Built with the program, so that `cmake --install` after building the tunrig target alone (as
# `make run` does) installs the whole layout, man page included, rather than failing on a page
# not made yet or, were the page optional, leaving it out without a word.
add_dependencies(tunrig tunrig_docs)

# --- install rules ----------------------------------------------------------------------------
install(FILES "${_tunrig_man_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/completions/tunrig.bash"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME tunrig)
install(FILES "${PROJECT_SOURCE_DIR}/completions/_tunrig"
        DESTINATION "${TUNRIG_ZSH_COMPLETION_DIR}")
install(FILES "${_tunrig_pkg_src}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The shape of status --json, for the monitors that read it.
install(FILES "${PROJECT_SOURCE_DIR}/docs/status.schema.json" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# --- the Debian package -----------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tunrig")
set(CPACK_PACKAGE_VENDOR "tunrig")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TUNRIG_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "tunrig runs the nodes of a hub-and-spoke WireGuard network from the
hub: it writes each node's configuration with a fresh key pair, checks
the files as WireGuard reads them, keeps the hub's peers in step with the
node files, and shows which nodes are up. Its commands:
  generate   write a node configuration and its key pair
  validate   check a configuration file or every .conf file of a tree
  audit      check the whole network the way WireGuard reads its files
  status     show which peers are up on the running interface
  orvo-peer  print the hub [Peer] block for a node
  orvo-sync  write the node files' peers into the hub's file
  remove     delete a node's configuration file and key files
  disable    take a node off the network, keeping its address and key
  enable     put a disabled node back
  expire     set or clear the time a node goes off the network
  rotate     give a node a new key pair and keep everything else
  route      add or take out the networks behind a site node
  keys       print a fresh private key
  version    print the version

Built for the hub ${TUNRIG_ORVO_HOST} with the public key
${TUNRIG_ORVO_PUBLIC_KEY}
Every node configuration it writes names that hub.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME "tunrig")
set(CPACK_DEBIAN_PACKAGE_VERSION "${TUNRIG_DEB_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${TUNRIG_DEB_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TUNRIG_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wireguard-tools")
# A static binary needs nothing at run time; any other build gets its library dependencies
# worked out by dpkg-shlibdeps.
if(TUNRIG_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# Debian-only files and places, arranged in the staging tree after the install rules ran.
set(TUNRIG_DEB_CHANGELOG_GZ "${_tunrig_changelog_gz}")
set(TUNRIG_DEB_LINTIAN_OVERRIDES "${_tunrig_pkg_src}/lintian-overrides")
configure_file("${_tunrig_pkg_src}/deb-staging.cmake.in" "${_tunrig_pkg_out}/deb-staging.cmake" @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${_tunrig_pkg_out}/deb-staging.cmake")

include(CPack)
