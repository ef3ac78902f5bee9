#!/usr/bin/zsh -f
# Drives an interactive zsh on a pseudo-terminal: loads the completion system with the given
# directory first in fpath, presses TAB after each given command line and prints the matches
# that completion offered, as "line<TAB>match match ...", each match once.
# usage: zsh_complete.zsh COMPLETION_DIR LINE...
zmodload zsh/zpty || exit 1
dir=$1
shift
matches=$(mktemp) || exit 1
trap 'rm -f $matches; zpty -d comp 2>/dev/null' EXIT

zpty comp zsh -f -i
# Every match handed to compadd is also written to $matches, one a line.
zpty -w comp "PS1='' RPS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w comp "compadd() { if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi; local -a __m; builtin compadd -A __m \"\$@\"; (( \$#__m )) && print -rl -- \$__m >> ${(q)matches}; builtin compadd \"\$@\"; }"
# Completion runs from a widget that prints a marker when it is done: the driver sends nothing
# more until then, since zsh may skip completing while further input is already waiting.
zpty -w comp "tabmark() { zle expand-or-complete; print -rn -- __TABDONE__; }; zle -N tabmark; bindkey '^T' tabmark"
zpty -w comp "zstyle ':completion:*' menu no; zstyle ':completion:*' list-prompt ''; LISTMAX=10000"
zpty -w comp "print -r -- __READY__"
zpty -r -m comp _ '*__READY__*__READY__*' || exit 1

for line in "$@"; do
  : >| $matches
  zpty -n -w comp "$line"$'\C-t'
  zpty -r -m comp _ '*__TABDONE__*' || exit 1
  # Clear the line, then wait for a marker: completion has finished once it is echoed.
  zpty -n -w comp $'\C-u'"print -r -- __DONE__"$'\n'
  zpty -r -m comp _ '*__DONE__*__DONE__*' || exit 1
  local -a found=(${(f)"$(<$matches)"})
  print -r -- "$line"$'\t'"${(j: :)${(@u)found}}"
done
