#!/usr/bin/env bash
# Switching TUNRIG_STATIC in a configured build directory: configure with ON, OFF and ON again,
# building only the tunrig target each time. Every build must link, and each binary must be of
# the kind asked for: static-pie without a program interpreter, or dynamically linked against
# the shared libsodium.
#
#   static_switch_test.sh SOURCE_DIR SCRATCH_BUILD_DIR GENERATOR MAKE_PROGRAM CXX
#
# The scratch directory is kept between runs (after the first, each switch only relinks); it
# is a Debug build without tests, benchmarks or sanitizers, whatever the build that runs this.
set -euo pipefail

source_dir=$1 build_dir=$2 generator=$3 make_program=$4 cxx=$5
jobs=4

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# A build directory can only ever have one generator; start afresh if it was made with another.
if [ -f "$build_dir/CMakeCache.txt" ] &&
  ! grep -qxF "CMAKE_GENERATOR:INTERNAL=$generator" "$build_dir/CMakeCache.txt"; then
  rm -rf "$build_dir"
fi

build_with() { # ON|OFF
  local log=$build_dir.log
  if ! cmake -S "$source_dir" -B "$build_dir" -G "$generator" "-DCMAKE_MAKE_PROGRAM=$make_program" \
    "-DCMAKE_CXX_COMPILER=$cxx" -DCMAKE_BUILD_TYPE=Debug -DTUNRIG_SANITIZE=OFF \
    -DTUNRIG_BUILD_TESTS=OFF -DTUNRIG_BUILD_BENCH=OFF "-DTUNRIG_STATIC=$1" >"$log" 2>&1 ||
    ! cmake --build "$build_dir" --target tunrig -j "$jobs" >>"$log" 2>&1; then
    cat "$log" >&2
    fail "configuring and building with TUNRIG_STATIC=$1 failed"
  fi
}

expect_static() {
  local bin=$build_dir/src/tunrig headers
  headers=$(readelf -lW "$bin")
  if grep -q 'Requesting program interpreter' <<<"$headers"; then
    fail "TUNRIG_STATIC=ON built a binary with a program interpreter"
  fi
  grep -q '^ *DYNAMIC ' <<<"$headers" || fail "TUNRIG_STATIC=ON built a binary that is not static-pie"
}

expect_shared() {
  local bin=$build_dir/src/tunrig headers dynamic
  headers=$(readelf -lW "$bin")
  grep -q 'Requesting program interpreter' <<<"$headers" ||
    fail "TUNRIG_STATIC=OFF built a binary without a program interpreter"
  dynamic=$(readelf -dW "$bin")
  grep -q 'NEEDED.*\[libsodium\.so' <<<"$dynamic" ||
    fail "TUNRIG_STATIC=OFF built a binary that does not load the shared libsodium"
}

expect_runs() {
  local out
  out=$("$build_dir/src/tunrig" version) || fail "the TUNRIG_STATIC=$1 binary did not run"
  [[ $out == "tunrig "* ]] || fail "the TUNRIG_STATIC=$1 binary printed [$out]"
}

for setting in ON OFF ON; do
  build_with "$setting"
  if [ "$setting" = ON ]; then expect_static; else expect_shared; fi
  expect_runs "$setting"
done
echo "ok"
