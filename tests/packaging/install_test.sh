#!/usr/bin/env bash
# `cmake --install` into a scratch prefix gives the layout an operator's system expects, with
# the right modes, and what it installed works from there.
# usage: install_test.sh SOURCE_DIR BUILD_DIR
source "$(dirname "$0")/common.sh"
src=$1 build=$2
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; finish; }

expect_eq "installed files" "$expected_layout" "$(installed_layout "$prefix")"

expect_eq "installed tunrig version" "tunrig 1.0.0" "$("$prefix/bin/tunrig" version 2>&1)"

# The man page is the source, compressed by gzip -9n: best compression, no name, no time stamp.
man_gz=$prefix/share/man/man1/tunrig.1.gz
cmp -s <(zcat "$man_gz") "$src/docs/tunrig.1" || fail "the installed man page is not docs/tunrig.1"
header=$(head -c 10 "$man_gz" | od -An -tx1 | tr -d ' \n')
expect_eq "gzip header (no name, no time, best compression)" "1f8b0800000000000203" "$header"
out=$(MANPATH=$prefix/share/man man -w tunrig 2>&1)
expect_eq "man -w tunrig with the prefix's MANPATH" "$man_gz" "$out"

cmp -s "$prefix/share/bash-completion/completions/tunrig" "$src/completions/tunrig.bash" ||
  fail "the installed bash completion is not completions/tunrig.bash"
cmp -s "$prefix/share/zsh/site-functions/_tunrig" "$src/completions/_tunrig" ||
  fail "the installed zsh completion is not completions/_tunrig"
cmp -s "$prefix/share/doc/tunrig/copyright" "$src/packaging/copyright" ||
  fail "the installed copyright is not packaging/copyright"
cmp -s "$prefix/share/doc/tunrig/status.schema.json" "$src/docs/status.schema.json" ||
  fail "the installed status.schema.json is not docs/status.schema.json"

# bash-completion finds the installed file by the command's name when tunrig is first completed.
loaded=$(XDG_DATA_DIRS=$prefix/share bash --norc -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader tunrig
  complete -p tunrig' 2>&1)
expect_eq "completion loaded on demand" "complete -F _tunrig tunrig" "$loaded"

finish
