# bash completion for tunrig                                  -*- shell-script -*-
#
# Installed as share/bash-completion/completions/tunrig; works with or without the
# bash-completion package loaded. The word lists below are the program's command words and
# options; tests/packaging checks them against the zsh completion, the man page and the binary.

_tunrig_commands="generate validate audit status orvo-peer orvo-sync remove disable enable expire rotate route keys version"
_tunrig_version_words="-v --version"

# Options of each command: those that take a value, then plain flags.
_tunrig_value_opts_generate="--hostname --ip --interface --routing --out --expires --route"
_tunrig_flag_opts_generate="--force --yes --psk"
_tunrig_value_opts_validate="--target"
_tunrig_flag_opts_validate=""
_tunrig_value_opts_audit="--hub"
_tunrig_flag_opts_audit=""
_tunrig_value_opts_status="--hub --interface --stale --ignore-down"
_tunrig_flag_opts_status="--json --prometheus"
_tunrig_value_opts_orvo_peer="--name --pub --ip"
_tunrig_flag_opts_orvo_peer=""
_tunrig_value_opts_orvo_sync="--hub --interface"
_tunrig_flag_opts_orvo_sync="--check --apply"
_tunrig_value_opts_remove="--interface --out"
_tunrig_flag_opts_remove="--yes"
_tunrig_value_opts_disable="--interface --out"
_tunrig_flag_opts_disable=""
_tunrig_value_opts_enable="--interface --out"
_tunrig_flag_opts_enable=""
_tunrig_value_opts_expire="--at --interface --out"
_tunrig_flag_opts_expire=""
_tunrig_value_opts_rotate="--interface --out"
_tunrig_flag_opts_rotate="--psk --no-psk"
_tunrig_value_opts_route="--add --remove --interface --out"
_tunrig_flag_opts_route="--update-nodes"
_tunrig_value_opts_keys=""
_tunrig_flag_opts_keys=""
_tunrig_value_opts_version=""
_tunrig_flag_opts_version=""

_tunrig_routing_modes="wg_only full_tunnel"

# Sets REPLY to the variable-name form of a command word (orvo-peer -> orvo_peer).
_tunrig_key() {
  REPLY=${1//-/_}
}

# True when $2 is one of the words of $1.
_tunrig_in_list() {
  local w
  for w in $1; do
    [[ $w == "$2" ]] && return 0
  done
  return 1
}

# True for a command whose first word after the options is a target file or directory.
_tunrig_takes_target() {
  [[ $1 == validate || $1 == audit || $1 == status || $1 == orvo-sync ]]
}

# True for a command that reads its options before and after its target, as git does.
_tunrig_options_anywhere() {
  [[ $1 == audit || $1 == status || $1 == orvo-sync || $1 == remove || $1 == disable ||
    $1 == enable || $1 == expire || $1 == rotate || $1 == route ]]
}

# Directories below the current word.
_tunrig_dirs() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  COMPREPLY+=($(compgen -d -- "$1"))
}

# What validate can check: directories, and files whose name ends in .conf in any case.
_tunrig_conf_targets() {
  local IFS=$'\n' f lower
  compopt -o filenames 2>/dev/null
  for f in $(compgen -f -- "$1"); do
    lower=${f,,}
    if [[ -d $f || $lower == *.conf ]]; then
      COMPREPLY+=("$f")
    fi
  done
}

# Interface names: those of the configuration files in /etc/wireguard (or $_tunrig_wg_dir), as
# wg-quick finds an interface's file by its name; a name wg-quick would refuse is left out.
_tunrig_interfaces() {
  local f name names=()
  for f in "${_tunrig_wg_dir:-/etc/wireguard}"/*.conf; do
    [[ -f $f ]] || continue
    name=${f##*/}
    name=${name%.conf}
    [[ $name =~ ^[a-zA-Z0-9_=+.-]{1,15}$ ]] && names+=("$name")
  done
  COMPREPLY+=($(compgen -W "${names[*]}" -- "$1"))
}

# Values for option $2 (no dashes) of command $1, completing the text $3.
_tunrig_values() {
  case $2 in
    routing) COMPREPLY+=($(compgen -W "$_tunrig_routing_modes" -- "$3")) ;;
    out) _tunrig_dirs "$3" ;;
    target | hub) _tunrig_conf_targets "$3" ;;
    # generate picks the next free address for the word next; other addresses are typed
    ip) [[ $1 == generate ]] && COMPREPLY+=($(compgen -W "next" -- "$3")) ;;
    at) COMPREPLY+=($(compgen -W "never" -- "$3")) ;;
    interface) _tunrig_interfaces "$3" ;;
    *) ;;  # host names, keys: nothing to offer
  esac
}

_tunrig() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]}

  if ((COMP_CWORD == 1)); then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$_tunrig_version_words" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_tunrig_commands" -- "$cur"))
    fi
    return 0
  fi

  local cmd=${COMP_WORDS[1]} REPLY
  _tunrig_in_list "$_tunrig_commands" "$cmd" || return 0
  [[ $cmd == version ]] && return 0
  _tunrig_key "$cmd"
  local value_var=_tunrig_value_opts_$REPLY flag_var=_tunrig_flag_opts_$REPLY
  local value_opts=${!value_var} flag_opts=${!flag_var}

  # bash splits "--out=dir" into "--out", "=" and "dir" when "=" is a word break (the default).
  # Join those pieces back into the words the program will see; `split` remembers that the word
  # under the cursor was split, so a reply must hold only the part after "=".
  local -a words=()
  local i w split=0
  for ((i = 2; i <= COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if [[ $w == "=" && ${#words[@]} -gt 0 && ${words[-1]} == -?* && ${words[-1]} != *=* ]]; then
      words[-1]+="="
      ((i == COMP_CWORD)) && split=1
      if ((i < COMP_CWORD)); then
        i=$((i + 1))
        words[-1]+=${COMP_WORDS[i]}
        ((i == COMP_CWORD)) && split=1
      fi
    else
      words+=("$w")
    fi
  done
  cur=${words[-1]}

  # Read the words before the cursor the way the program parses them: an option that takes a
  # value takes the next word, "--" ends the options, and so does the first other word, but for
  # a command that reads its options wherever they stand.
  local last=$((${#words[@]} - 1)) ended=0 positional=0 pending="" name
  for ((i = 0; i < last; i++)); do
    w=${words[i]}
    if [[ -n $pending ]]; then
      pending=""
    elif ((ended)); then
      positional=$((positional + 1))
    elif [[ $w == -- ]]; then
      ended=1
    elif [[ ${#w} -ge 2 && $w == -* ]]; then
      name=${w#-}
      name=${name#-}
      if [[ $name != *=* ]] && _tunrig_in_list "$value_opts" "--$name"; then
        pending=$name
      fi
    else
      positional=$((positional + 1))
      _tunrig_options_anywhere "$cmd" || ended=1
    fi
  done

  if [[ -n $pending ]]; then
    _tunrig_values "$cmd" "$pending" "$cur"
    return 0
  fi
  if ((!ended)) && [[ $cur == -?*=* ]]; then
    local prefix=${cur%%=*} k before=0
    name=${prefix#-}
    name=${name#-}
    _tunrig_in_list "$value_opts" "--$name" || return 0
    _tunrig_values "$cmd" "$name" "${cur#*=}"
    if ((!split)); then
      for ((k = before; k < ${#COMPREPLY[@]}; k++)); do
        COMPREPLY[k]="$prefix=${COMPREPLY[k]}"
      done
    fi
    return 0
  fi
  if ((ended)); then
    # Only validate, audit, status and orvo-sync use a word after the options: their first one
    # is the target.
    _tunrig_takes_target "$cmd" && ((positional == 0)) && _tunrig_conf_targets "$cur"
    return 0
  fi
  if [[ $cur == -* ]] || ! _tunrig_takes_target "$cmd"; then
    COMPREPLY=($(compgen -W "$value_opts $flag_opts" -- "$cur"))
  elif ((positional == 0)); then
    _tunrig_conf_targets "$cur"
  fi
  return 0
}

complete -F _tunrig tunrig
