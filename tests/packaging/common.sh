# Shared by the packaging tests: failure reporting, a scratch directory, and the command words
# and options as the two shell completions list them.
set -euo pipefail

failures=0

# fail MESSAGE...: records a failure and goes on, so one run shows every problem.
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [[ $2 != "$3" ]]; then
    fail "$1: expected [$2], got [$3]"
  fi
}

# Ends the test with the verdict.
finish() {
  if ((failures > 0)); then
    printf '%d failure(s)\n' "$failures" >&2
    exit 1
  fi
  echo "ok"
}

# A scratch directory removed when the test ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tunrig-packaging.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The files `cmake --install` puts below the prefix, with their modes, as installed_layout
# lists them.
expected_layout="0755 bin/tunrig
0644 share/bash-completion/completions/tunrig
0644 share/doc/tunrig/copyright
0644 share/doc/tunrig/status.schema.json
0644 share/man/man1/tunrig.1.gz
0644 share/zsh/site-functions/_tunrig"

# installed_layout PREFIX: every file below PREFIX as "<mode> <path>", sorted by path.
installed_layout() {
  (cd "$1" && find . -type f -printf '%m %P\n' | sed 's/^\([0-9][0-9][0-9]\) /0\1 /' |
    LC_ALL=C sort -k2)
}

# sorted WORDS...: the words, one a line, sorted; for comparing lists as sets.
sorted() {
  printf '%s\n' "$@" | LC_ALL=C sort
}

# The command words of the bash completion.
bash_commands() {
  (source "$1" && echo $_tunrig_commands)
}

# bash_options COMPLETION_FILE COMMAND: that command's options, sorted, one a line.
bash_options() {
  (
    source "$1"
    key=${2//-/_}
    value_var=_tunrig_value_opts_$key flag_var=_tunrig_flag_opts_$key
    [[ -v $value_var && -v $flag_var ]] || { echo "no option lists for $2" >&2; exit 1; }
    # shellcheck disable=SC2086
    sorted ${!value_var} ${!flag_var} | sed '/^$/d'
  )
}

# The command words of the zsh completion, in the order listed.
zsh_commands() {
  sed -n "/local -a commands=(/,/)/s/^ *'\([a-z-]*\):.*/\1/p" "$1" | tr '\n' ' ' | sed 's/ $//'
}

# zsh_options COMPLETION_FILE COMMAND: the options of that command's branch, sorted.
zsh_options() {
  awk -v cmd="$2" '
    /^ *[a-z|-]+\)$/ { label = $1; sub(/\)$/, "", label); n = split(label, names, "|");
                       inside = 0; for (i = 1; i <= n; i++) if (names[i] == cmd) inside = 1; next }
    /;;/ { inside = 0 }
    inside { while (match($0, /\x27--[a-z-]+[=[]/)) {
               print substr($0, RSTART + 1, RLENGTH - 2); $0 = substr($0, RSTART + RLENGTH) } }
  ' "$1" | LC_ALL=C sort -u
}

# The commands of the man page: the first word of each subsection heading under COMMANDS.
man_commands() {
  awk '/^\.SH / { in_commands = ($0 ~ /^\.SH "?COMMANDS"?$/); next }
       in_commands && /^\.SS / { h = $0; sub(/^\.SS "?/, "", h); split(h, w, /[ ,"]/);
                                 gsub(/\\-/, "-", w[1]); printf "%s%s", sep, w[1]; sep = " " }
       END { print "" }' "$1"
}

# man_options MAN_PAGE COMMAND: the options that head a tagged paragraph (.TP) in that
# command's subsection, sorted.
man_options() {
  awk -v cmd="$2" '
    /^\.SH / { in_commands = ($0 ~ /^\.SH "?COMMANDS"?$/); inside = 0; next }
    in_commands && /^\.SS / { h = $0; sub(/^\.SS "?/, "", h); split(h, w, /[ ,"]/);
                              gsub(/\\-/, "-", w[1]); inside = (w[1] == cmd); next }
    inside && /^\.TP/ { tag = 1; next }
    tag { tag = 0; line = $0; gsub(/\\-/, "-", line);
          if (match(line, /--[a-z-]+/)) print substr(line, RSTART, RLENGTH) }
  ' "$1" | LC_ALL=C sort -u
}
