#!/usr/bin/env bash
# Makes the Debian package with cpack from the build tree into OUT_DIR, as an operator would
# with `cpack -G DEB` in the build directory; the deb and lintian tests examine it.
# usage: deb_build.sh BUILD_DIR OUT_DIR
source "$(dirname "$0")/common.sh"
build=$1 out_dir=$2

rm -rf "$out_dir"
mkdir -p "$out_dir"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out_dir" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; finish; }
rm -rf "$out_dir/_CPack_Packages"
debs=("$out_dir"/*.deb)
expect_eq "packages made" 1 "${#debs[@]}"
[[ -f ${debs[0]} ]] || fail "no .deb in $out_dir"
ls -l "${debs[@]}"

finish
