#!/usr/bin/env bash
# The bash completion, sourced into bash, offers the right words for a table of command lines,
# with "=" as a word break (bash's default) and without.
# usage: bash_completion_test.sh COMPLETION_FILE
source "$(dirname "$0")/common.sh"
completion=$1

mkdir -p "$scratch/cfgs/sub" "$scratch/out1"
touch "$scratch/a.conf" "$scratch/B.CONF" "$scratch/notes.txt" "$scratch/cfgs/x.conf" \
  "$scratch/cfgs/y.txt"
# The hub's directory of interface files (below a directory no case lists): two names, one
# wg-quick would refuse, a file that is no .conf, a directory.
wg_dir=$scratch/cfgs/sub
mkdir -p "$wg_dir/dir.conf"
touch "$wg_dir/wg0.conf" "$wg_dir/home.conf" "$wg_dir/far too long a name.conf" "$wg_dir/notes.txt"
cd "$scratch"
source "$completion"
_tunrig_wg_dir=$wg_dir
[[ $(complete -p tunrig) == "complete -F _tunrig tunrig" ]] || fail "tunrig is not bound to _tunrig"

# complete_line LINE: COMPREPLY for the cursor at the end of LINE, sorted, on one line. The line
# is cut into words as readline does: at blanks, and at each "=" when "=" is a word break.
complete_line() {
  local line=$1 word piece
  COMP_WORDS=()
  for word in $line; do
    if [[ $COMP_WORDBREAKS == *=* && $word == *=* ]]; then
      while [[ $word == *=* ]]; do
        piece=${word%%=*}
        [[ -n $piece ]] && COMP_WORDS+=("$piece")
        COMP_WORDS+=("=")
        word=${word#*=}
      done
      [[ -n $word ]] && COMP_WORDS+=("$word")
    else
      COMP_WORDS+=("$word")
    fi
  done
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _tunrig tunrig "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  sorted "${COMPREPLY[@]}" | sed '/^$/d' | tr '\n' ' ' | sed 's/ $//'
}

check() {
  expect_eq "\"$1\"" "$2" "$(complete_line "$1")"
}

all_generate="--expires --force --hostname --interface --ip --out --psk --route --routing --yes"
# line | expected words, sorted (C locale: upper case first)
check "tunrig " "audit disable enable expire generate keys orvo-peer orvo-sync remove rotate route status validate version"
check "tunrig ge" "generate"
check "tunrig o" "orvo-peer orvo-sync"
check "tunrig v" "validate version"
check "tunrig -" "--version -v"
check "tunrig nosuch " ""
check "tunrig generate " "$all_generate"
check "tunrig generate --rou" "--route --routing"
check "tunrig generate --routing " "full_tunnel wg_only"
check "tunrig generate --routing=" "full_tunnel wg_only"
check "tunrig generate --routing=f" "full_tunnel"
check "tunrig generate -routing w" "wg_only"
check "tunrig generate --out " "cfgs out1"
check "tunrig generate --out=o" "out1"
check "tunrig generate --out cfgs/" "cfgs/sub"
check "tunrig generate --hostname " ""
check "tunrig generate --ip " "next"
check "tunrig generate --ip=n" "next"
check "tunrig orvo-peer --ip " ""
check "tunrig generate --hostname n1 --i" "--interface --ip"
check "tunrig generate --force --y" "--yes"
check "tunrig generate --ip --routing " "$all_generate"
check "tunrig generate n1 --" ""
check "tunrig generate -- --" ""
check "tunrig validate " "B.CONF a.conf cfgs out1"
check "tunrig validate -" "--target"
check "tunrig validate --target " "B.CONF a.conf cfgs out1"
check "tunrig validate --target=c" "cfgs"
check "tunrig validate cfgs/" "cfgs/sub cfgs/x.conf"
check "tunrig validate -- " "B.CONF a.conf cfgs out1"
check "tunrig validate a.conf " ""
check "tunrig audit " "B.CONF a.conf cfgs out1"
check "tunrig audit -" "--hub"
check "tunrig audit --hub " "B.CONF a.conf cfgs out1"
check "tunrig audit --hub a.conf c" "cfgs"
check "tunrig audit cfgs " ""
check "tunrig audit cfgs -" "--hub"
check "tunrig audit cfgs --hub " "B.CONF a.conf cfgs out1"
check "tunrig audit -- cfgs -" ""
check "tunrig s" "status"
check "tunrig status " "B.CONF a.conf cfgs out1"
check "tunrig status -" "--hub --ignore-down --interface --json --prometheus --stale"
check "tunrig status --hub " "B.CONF a.conf cfgs out1"
check "tunrig status --interface " "home wg0"
check "tunrig status --interface=w" "wg0"
check "tunrig orvo-sync cfgs --interface h" "home"
check "tunrig rotate n1 --interface " "home wg0"
check "tunrig generate --interface " "home wg0"
check "tunrig status --stale " ""
check "tunrig status --ignore-down " ""
check "tunrig status --json c" "cfgs"
check "tunrig status --stale 60 cfgs " ""
check "tunrig status cfgs --j" "--json"
check "tunrig orvo-peer " "--ip --name --pub"
check "tunrig orvo-peer --n" "--name"
check "tunrig orvo-peer --pub " ""
check "tunrig orvo-sync " "B.CONF a.conf cfgs out1"
check "tunrig orvo-sync -" "--apply --check --hub --interface"
check "tunrig rotate n1 -" "--interface --no-psk --out --psk"
check "tunrig route site1 -" "--add --interface --out --remove --update-nodes"
check "tunrig orvo-sync --hub " "B.CONF a.conf cfgs out1"
check "tunrig orvo-sync --check c" "cfgs"
check "tunrig orvo-sync --hub=a.conf cfgs " ""
check "tunrig orvo-sync cfgs --c" "--check"
check "tunrig keys " ""
check "tunrig keys -" ""
check "tunrig version " ""

# Without "=" as a word break, the option and its value stay one word, and so do the replies.
COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
check "tunrig generate --routing=w" "--routing=wg_only"
check "tunrig generate --routing=" "--routing=full_tunnel --routing=wg_only"
check "tunrig validate --target=a" "--target=a.conf"
check "tunrig generate --force=true --r" "--route --routing"

finish
