#!/usr/bin/env bash
# The man page renders without a single groff warning, has the sections an operator looks for,
# and documents exactly the commands and options that the completions offer and the binary
# accepts.
# usage: manpage_test.sh SOURCE_DIR TUNRIG_BINARY
source "$(dirname "$0")/common.sh"
src=$1 tunrig=$2
page=$src/docs/tunrig.1
bash_comp=$src/completions/tunrig.bash
zsh_comp=$src/completions/_tunrig

# groff with every warning switched on, its table through tbl; man(1) with the checks lintian
# makes.
out=$(groff -t -man -ww -z "$page" 2>&1) || fail "groff failed"
expect_eq "groff -t -man -ww -z output" "" "$out"
out=$(groff -t -man -ww -z -Tutf8 "$page" 2>&1) || fail "groff -Tutf8 failed"
expect_eq "groff -t -man -ww -z -Tutf8 output" "" "$out"
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  fail "man --warnings failed"
expect_eq "man --warnings output" "" "$out"
expect_eq "whatis entry" \
  "$page: \"tunrig - make and check WireGuard configurations for a hub-and-spoke network\"" \
  "$(lexgrog "$page")"

sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | tr '\n' '|')
expect_eq "sections" \
  "NAME|SYNOPSIS|DESCRIPTION|COMMANDS|EXIT STATUS|FILES|EXAMPLES|SECURITY|SEE ALSO|" "$sections"

# Plain text, one paragraph a line, for looking up what the page says.
text=$(groff -t -man -Tascii -P-cbou -rLL=400n "$page" 2>/dev/null)
for needle in "wg(8)" "wg-quick(8)" "wg syncconf" "orvo-peer --name n1" \
  "Default: wg0" "Default: wireguard_configs" "wg_only (the default)" \
  "invalid interface name" "mode 0600" "mode 0755" "umask" \
  "_private.key" "_public.key" ".conf" "fd00::2/64" "ANSI colour codes"; do
  [[ $text == *"$needle"* ]] || fail "the man page does not mention \"$needle\""
done
exit_tags=$(awk '/^\.SH "?EXIT STATUS"?/ { on = 1; next } /^\.SH/ { on = 0 }
                 on && prev ~ /^\.TP/ { printf "%s ", $0 } { prev = $0 }' "$page")
expect_eq "exit statuses" ".B 0 .B 1 .B 2 .B 3 " "$exit_tags"

# The lists agree: the binary's own list of commands, both completions, the man page.
binary_commands=$("$tunrig" | sed -n 's/^Commands: //p' | sed 's/, / /g')
expect_eq "commands of the bash completion" "$binary_commands" "$(bash_commands "$bash_comp")"
expect_eq "commands of the zsh completion" "$binary_commands" "$(zsh_commands "$zsh_comp")"
expect_eq "commands of the man page" "$binary_commands" "$(man_commands "$page")"

for cmd in $binary_commands; do
  from_bash=$(bash_options "$bash_comp" "$cmd") || fail "bash completion: no options for $cmd"
  expect_eq "$cmd options: zsh completion" "$from_bash" "$(zsh_options "$zsh_comp" "$cmd")"
  expect_eq "$cmd options: man page" "$from_bash" "$(man_options "$page" "$cmd")"
done

# Every option listed is one the binary accepts, and the binary does tell an unknown option
# apart, so the check can fail. "=false" suits every option: flags take it as a value and
# text options take any text. With standard input empty, no command gets as far as creating
# anything; the scratch directory must stay empty.
for cmd in generate validate audit status orvo-peer orvo-sync remove disable enable expire keys; do
  out=$(cd "$scratch" && "$tunrig" "$cmd" --no-such-option=1 </dev/null 2>&1) || true
  [[ $out == *"flag provided but not defined: -no-such-option"* ]] ||
    fail "$cmd --no-such-option=1 was not rejected as undefined: $out"
  for opt in $(bash_options "$bash_comp" "$cmd"); do
    out=$(cd "$scratch" && "$tunrig" "$cmd" "$opt=false" </dev/null 2>&1) || true
    [[ $out == *"not defined"* ]] && fail "$cmd $opt: the binary does not know it: $out"
  done
done
expect_eq "files made by the probes" "" "$(ls -A "$scratch")"

finish
