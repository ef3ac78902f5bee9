#!/usr/bin/env bash
# `cmake --install` right after building the tunrig target alone, as `make run` builds it, in a
# fresh build directory: it must succeed and install the whole layout, the man page included.
# usage: install_program_only_test.sh SOURCE_DIR GENERATOR MAKE_PROGRAM CXX
source "$(dirname "$0")/common.sh"
src=$1 generator=$2 make_program=$3 cxx=$4
build=$scratch/build prefix=$scratch/prefix log=$scratch/build.log

# Release without tests or benchmarks, whatever the build that runs this; not static, so the
# link does not need the libraries' archives.
cmake -S "$src" -B "$build" -G "$generator" "-DCMAKE_MAKE_PROGRAM=$make_program" \
  "-DCMAKE_CXX_COMPILER=$cxx" -DCMAKE_BUILD_TYPE=Release -DTUNRIG_STATIC=OFF \
  -DTUNRIG_SANITIZE=OFF -DTUNRIG_BUILD_TESTS=OFF -DTUNRIG_BUILD_BENCH=OFF >"$log" 2>&1 &&
  cmake --build "$build" --target tunrig -j 4 >>"$log" 2>&1 ||
  { cat "$log" >&2; fail "configuring and building the tunrig target failed"; finish; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install after building only tunrig failed"; finish; }

expect_eq "installed files" "$expected_layout" "$(installed_layout "$prefix")"
cmp -s <(zcat "$prefix/share/man/man1/tunrig.1.gz") "$src/docs/tunrig.1" ||
  fail "the installed man page is not docs/tunrig.1"
expect_eq "installed tunrig version" "tunrig 1.0.0" "$("$prefix/bin/tunrig" version 2>&1)"

finish
