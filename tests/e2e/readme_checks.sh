#!/usr/bin/env bash
# Measures again every row of the README's table "What each check means": for the corpus file a
# row names, what `validate` said, what the real tools said (`wg-quick strip | wg setconf` and
# `ip address add`, through audit_differential.sh --tools-only) and what `audit` said.
#
# A row's cells begin with the verdict (validate: "valid" or "error"; the tools: "taken" or
# "refused"; audit: "no finding", "error" or "warning"), and every `quoted` text in the cell
# must be part of that tool's output. The corpus files are made for the placeholder hub, so the
# binary must be built with the placeholder hub settings.
#
#   readme_checks.sh --tunrig BIN --readme FILE [--corpus DIR]
#
# Exit status: 0 every row holds, 1 a row does not, 77 skipped (the tools' run was skipped: not
# root, no namespaces or tools; or the binary is built for another hub).
set -uo pipefail

readonly SECTION="## What each check means"
readonly BUDGET=250 # seconds for the whole run (the tools' run bounds itself to 240)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="readme-checks"
E2E_USAGE="--tunrig BIN --readme FILE [--corpus DIR]"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"

readme=""
corpus=$here/audit_corpus
take_option() {
  case $1 in
    --tunrig) e2e_take_tunrig "$@" ;;
    --readme) readme=$2 ;;
    --corpus) corpus=$2 ;;
    *) return 1 ;;
  esac
}
e2e_options take_option "$@"
{ [ -n "$tunrig" ] && [ -n "$readme" ]; } || usage

failures=0
row_fails() {
  echo "$E2E_TAG: FAILED: $*"
  failures=$((failures + 1))
}

[ -x "$tunrig" ] || fail "no tunrig at $tunrig"
[ -f "$readme" ] || fail "no README at $readme"
e2e_begin "$BUDGET"

"$tunrig" generate --hostname probe --ip 10.8.0.9 --out "$tmp/probe" >/dev/null </dev/null ||
  fail "tunrig generate failed"
grep -qxF "PublicKey = OrvoHubPlaceholderPublicKeyReplaceBeforeUsA=" "$tmp/probe/probe_wg0.conf" ||
  skip "$tunrig is built for another hub; the corpus is made for the placeholder hub"

# The table's rows: "name<TAB>validate cell<TAB>tools cell<TAB>audit cell".
awk -v section="$SECTION" '
  /^## / { inside = ($0 == section); next }
  inside && /^\| / {
    line = $0
    sub(/^\| /, "", line); sub(/ \|$/, "", line)
    n = split(line, cell, / \| /)
    if (n != 4) { print "row with " n " cells: " $0 > "/dev/stderr"; bad = 1; next }
    if (cell[1] ~ /^the node file/) next     # the header
    if (!match(cell[1], /audit_corpus\/[A-Za-z0-9_]+\.conf/)) {
      print "row names no corpus file: " $0 > "/dev/stderr"; bad = 1; next
    }
    name = substr(cell[1], RSTART + 13, RLENGTH - 18)   # without "audit_corpus/" and ".conf"
    printf "%s\t%s\t%s\t%s\n", name, cell[2], cell[3], cell[4]
  }
  END { exit bad }
' "$readme" >"$tmp/rows" 2>"$tmp/rows.err" || fail "$(cat "$tmp/rows.err")"
[ -s "$tmp/rows" ] || fail "no table under \"$SECTION\" in $readme"

# The tools' verdicts on the whole corpus.
"$here/audit_differential.sh" --tools-only --corpus "$corpus" >"$tmp/tools" 2>&1
status=$?
[ "$status" -eq "$E2E_SKIP" ] &&
  skip "the tools' run: $(sed -n 's/^[^:]*: SKIPPED: //p' "$tmp/tools" | head -n 1)"
[ "$status" -eq 0 ] || {
  cat "$tmp/tools"
  fail "audit_differential.sh --tools-only exited with $status"
}

# check_cell ROW-NAME COLUMN CELL VERDICT OUTPUT: the cell begins with VERDICT and each quoted
# text of it is part of OUTPUT.
check_cell() {
  local name=$1 column=$2 cell=$3 verdict=$4 output=$5 quoted q
  if [[ $cell != "$verdict"* ]]; then
    row_fails "$name: the $column column says \"$cell\", but the verdict is \"$verdict\":"
    printf '%s\n' "$output" | sed 's/^/    /'
    return
  fi
  # shellcheck disable=SC2016 # the backquotes of Markdown, not of the shell
  quoted=$(grep -o '`[^`]*`' <<<"$cell" | sed 's/^`//; s/`$//')
  while IFS= read -r q; do
    [ -n "$q" ] || continue
    if [[ $output != *"$q"* ]]; then
      row_fails "$name: the $column column quotes \"$q\", which the output does not hold:"
      printf '%s\n' "$output" | sed 's/^/    /'
    fi
  done <<<"$quoted"
}

rows=0
while IFS=$'\t' read -r name v_cell t_cell a_cell; do
  rows=$((rows + 1))
  src=$corpus/$name.conf
  [ -f "$src" ] || { row_fails "$name: not in $corpus"; continue; }
  # No "_" in the name: audit then looks for no key files beside it, as for the tools' run.
  file=$tmp/node.conf
  rm -f "$file"
  cp "$src" "$file"
  mode=600
  [[ $name =~ ^mode_([0-7]{3,4})_ ]] && mode=${BASH_REMATCH[1]}
  chmod "$mode" "$file"

  v_out=$("$tunrig" validate "$file" | plain)
  v_status=${PIPESTATUS[0]}
  case $v_status in
    0) v_verdict=valid ;;
    1) v_verdict=error ;;
    *) v_verdict="status $v_status" ;;
  esac
  check_cell "$name" validate "$v_cell" "$v_verdict" "$v_out"

  t_line=$(awk -v f="$name.conf" '$1 == f' "$tmp/tools")
  t_out=$(sed -E 's/^[^ ]+ +[a-z]+ +//' <<<"$t_line")
  case $(awk '{ print $2 }' <<<"$t_line") in
    accept) t_verdict=taken ;;
    refuse) t_verdict=refused ;;
    *) t_verdict="not measured" ;;
  esac
  check_cell "$name" tools "$t_cell" "$t_verdict" "$t_out"

  a_out=$("$tunrig" audit "$file" | plain)
  a_status=${PIPESTATUS[0]}
  a_findings=$(grep -v '^\[INFO\] audit: ' <<<"$a_out")
  if [ "$a_status" -eq 1 ]; then
    a_verdict=error
  elif [ "$a_status" -eq 0 ] && [ -z "$a_findings" ]; then
    a_verdict="no finding"
  elif [ "$a_status" -eq 0 ]; then
    a_verdict=warning
  else
    a_verdict="status $a_status"
  fi
  check_cell "$name" audit "$a_cell" "$a_verdict" "$a_out"
done <"$tmp/rows"

[ "$failures" -eq 0 ] || fail "$failures of the table's cells do not hold"
log "all $rows rows hold"
exit 0
