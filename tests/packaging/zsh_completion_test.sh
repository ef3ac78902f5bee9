#!/usr/bin/env bash
# The zsh completion, loaded by compinit in an interactive zsh, offers the right words for a
# table of command lines.
# usage: zsh_completion_test.sh COMPLETION_FILE
source "$(dirname "$0")/common.sh"
completion=$1
driver=$(cd "$(dirname "$0")" && pwd)/zsh_complete.zsh

out=$(zsh -n "$completion" 2>&1) || fail "zsh -n: $out"
mkdir -p "$scratch/fpath" "$scratch/work/cfgs" "$scratch/work/out1"
cp "$completion" "$scratch/fpath/_tunrig"
touch "$scratch/work/a.conf" "$scratch/work/B.CONF" "$scratch/work/notes.txt"
# The hub's directory of interface files: two names, one wg-quick would refuse, a file that is
# no .conf, a directory.
mkdir -p "$scratch/wg/dir.conf"
touch "$scratch/wg/wg0.conf" "$scratch/wg/home.conf" "$scratch/wg/far too long a name.conf" \
  "$scratch/wg/notes.txt"

all_generate="--expires --force --hostname --interface --ip --out --psk --route --routing --yes"
# line | expected matches, sorted (C locale: upper case first)
cases=(
  "tunrig " "audit disable enable expire generate keys orvo-peer orvo-sync remove rotate route status validate version"
  "tunrig ge" "generate"
  "tunrig -" "--version -v"
  "tunrig generate --" "$all_generate"
  "tunrig generate --rou" "--route --routing"
  "tunrig generate --routing " "full_tunnel wg_only"
  "tunrig generate --routing=" "full_tunnel wg_only"
  "tunrig generate --out " "cfgs out1"
  "tunrig generate --ip " "next"
  "tunrig generate --hostname n1 --i" "--interface --ip"
  "tunrig validate --" "--target"
  "tunrig validate " "B.CONF a.conf cfgs out1"
  "tunrig validate --target " "B.CONF a.conf cfgs out1"
  "tunrig audit --" "--hub"
  "tunrig audit " "B.CONF a.conf cfgs out1"
  "tunrig audit cfgs --" "--hub"
  "tunrig status --" "--hub --ignore-down --interface --json --prometheus --stale"
  "tunrig status --json " "B.CONF a.conf cfgs out1"
  "tunrig orvo-peer --" "--ip --name --pub"
  "tunrig orvo-sync --" "--apply --check --hub --interface"
  "tunrig orvo-sync --check " "B.CONF a.conf cfgs out1"
  "tunrig orvo-sync cfgs --" "--apply --check --hub --interface"
  "tunrig rotate n1 --" "--interface --no-psk --out --psk"
  "tunrig route site1 --" "--add --interface --out --remove --update-nodes"
  "tunrig status --interface " "home wg0"
  "tunrig orvo-sync --interface=w" "wg0"
  "tunrig remove n1 --interface " "home wg0"
)
lines=()
for ((i = 0; i < ${#cases[@]}; i += 2)); do lines+=("${cases[i]}"); done

results=$(cd "$scratch/work" && _tunrig_wg_dir=$scratch/wg LC_ALL=C timeout 20 zsh -f "$driver" "$scratch/fpath" "${lines[@]}") ||
  fail "the zsh driver failed"
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  got=$(awk -F '\t' -v line="${cases[i]}" '$1 == line { print $2; exit }' <<<"$results" |
    tr ' ' '\n' | LC_ALL=C sort -u | sed '/^$/d' | tr '\n' ' ' | sed 's/ $//')
  expect_eq "\"${cases[i]}\"" "${cases[i + 1]}" "$got"
done

finish
