# shellcheck shell=bash
# The harness of the end-to-end scripts (sourced, not run): messages, options, skips, a run's
# unique names, network namespaces joined by a bridge, wireguard-go interfaces, private mount
# namespaces and handshakes; a clean-up that takes every namespace, interface, process and
# mount of the run down again on any exit, and a watchdog that bounds the whole run.
#
# The sourcing script sets E2E_TAG (its message prefix) and E2E_USAGE (its synopsis), reads its
# command line with e2e_options, then calls e2e_require and e2e_begin. Exit status convention:
# 0 passed, 1 failed, 77 skipped; a skip means a tool, a right or a file to mount over is
# missing, never that the machine is busy.

readonly E2E_SKIP=77

# Every run's network, in namespaces of its own: the underlay 198.18.0.0/24 (in 198.18.0.0/15,
# set aside for benchmarking networks) with the hub at .1, the tunnel 10.8.0.0/24 with the hub
# at .1, listening on port 51820. Only addresses made here are ever used. A hub run as an
# operator runs it has interface wg0 from /etc/wireguard/wg0.conf, on a private tmpfs there
# (e2e_private_mounts).
# shellcheck disable=SC2034 # for the sourcing script
readonly UNDERLAY_PREFIX=198.18.0 HUB_TUNNEL=10.8.0.1 PORT=51820
# shellcheck disable=SC2034 # for the sourcing script
readonly HUB_UNDERLAY=$UNDERLAY_PREFIX.1 HUB_IF=wg0 HUB_FILE=/etc/wireguard/wg0.conf

e2e_started_ns=$(date +%s%N)
log() { echo "$E2E_TAG: $*"; }
skip() {
  echo "$E2E_TAG: SKIPPED: $*"
  exit "$E2E_SKIP"
}
fail() {
  echo "$E2E_TAG: FAILED: $*"
  exit 1
}
e2e_elapsed() { echo "$((($(date +%s%N) - e2e_started_ns) / 1000000)) ms"; }
# Standard input without the console's colour sequences.
plain() { sed 's/\x1b\[[0-9;]*m//g'; }

usage() {
  echo "usage: $0 $E2E_USAGE"
  exit 2
}

# The option most scripts take: --tunrig BIN, the tunrig of this build. A script that takes no
# other hands e2e_take_tunrig to e2e_options; another calls it from its own TAKE.
# shellcheck disable=SC2034 # for the sourcing script
tunrig=""
# shellcheck disable=SC2034 # for the sourcing script
e2e_take_tunrig() { [ "$1" = --tunrig ] && tunrig=$2; }
# e2e_tunrig_options "$@": the command line of a script whose one option is --tunrig BIN.
e2e_tunrig_options() {
  e2e_options e2e_take_tunrig "$@"
  [ -n "$tunrig" ] || usage
}

# The options that only set a variable: --NAME -> the variable, filled in by the sourcing
# script; e2e_take_var is their TAKE.
declare -A e2e_option_vars=()
# e2e_take_var NAME VALUE: sets the variable of option NAME to VALUE; status 1 for an option
# that is not in e2e_option_vars.
e2e_take_var() {
  local var=${e2e_option_vars[$1]:-}
  { [ -n "$var" ] && [ $# -eq 2 ]; } || return 1
  printf -v "$var" '%s' "$2"
}

# e2e_options TAKE ARG...: hands each option of ARG, --NAME=VALUE or --NAME VALUE, to
# `TAKE --NAME VALUE`, and each --NAME listed in e2e_flags (options without a value) to
# `TAKE --NAME`. Anything else, or TAKE failing, ends in the usage.
e2e_flags=()
e2e_options() {
  local take=$1 opt
  shift
  while [ $# -gt 0 ]; do
    opt=$1
    shift
    if [[ " ${e2e_flags[*]} " == *" $opt "* ]]; then
      "$take" "$opt" || usage
      continue
    fi
    case $opt in
      --*=*) "$take" "${opt%%=*}" "${opt#*=}" || usage ;;
      --*)
        [ $# -ge 1 ] || usage
        "$take" "$opt" "$1" || usage
        shift
        ;;
      *) usage ;;
    esac
  done
}

# e2e_require TOOL...: skips unless root, /dev/net/tun and every TOOL are there. Without them
# the test cannot say anything, so it is skipped, never passed.
# e2e_check_status_json SOURCE FILE...: each FILE that holds a status document (it begins with
# "{") holds to SOURCE/docs/status.schema.json, by python3-jsonschema; fails naming the faults.
# Prints how many documents it checked.
e2e_check_status_json() {
  local source=$1 f docs=()
  shift
  for f; do [ "$(head -c 1 "$f")" = "{" ] && docs+=("$f"); done
  if [ ${#docs[@]} -gt 0 ]; then
    /usr/bin/python3 "$source/tests/tools/status_schema.py" "$source/docs/status.schema.json" \
      "${docs[@]}" >"$tmp/schema.out" 2>&1 ||
      fail "status documents break docs/status.schema.json: $(cat "$tmp/schema.out")"
  fi
  echo "${#docs[@]}"
}

e2e_require() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (network and mount namespaces, tun devices)"
  [ -c /dev/net/tun ] || skip "no /dev/net/tun"
  local tool
  for tool in ip wg wireguard-go timeout "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool not installed"
  done
}

# e2e_require_mount_points PATH...: skips unless each PATH is there for a private mount to
# cover: a directory or a regular file, not a symbolic link (a mount would cover what it
# points to). Making one would change the host.
e2e_require_mount_points() {
  local path
  for path; do
    if [ -L "$path" ] || { [ ! -d "$path" ] && [ ! -f "$path" ]; }; then
      skip "$path is not a directory or regular file to mount over"
    fi
  done
}

e2e_namespaces=()     # every namespace this run made
e2e_ifaces=()         # every wireguard-go interface this run started
e2e_wg_pids=()        # and its process
declare -A e2e_holder # namespace -> the process whose mount namespace in_ns enters
e2e_watchdog=""
e2e_deadline=0        # when the watchdog ends the run, in seconds since the epoch
e2e_exit_checks=()    # commands the clean-up runs last; any that fails fails the run
# Set by e2e_begin.
sfx=""
tmp=""
e2e_mount_tag="" # the source name of every private mount of the run

# Succeeds while process PID runs (a zombie has finished).
e2e_alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# e2e_stop PID...: TERM, up to 3 s to go, then KILL.
e2e_stop() {
  local pid i
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "$@"; do
    for ((i = 0; i < 30; i++)); do
      e2e_alive "$pid" || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}

# e2e_end_processes NS: ends every process in namespace NS, all of them this run's (a
# wireguard-go that wg-quick started, the holder of a private mount namespace, whose mounts go
# with its last process): TERM, up to 3 s to go, then KILL; fails when any is left after 5 s.
e2e_end_processes() {
  local pids i
  for ((i = 0; i < 50; i++)); do
    mapfile -t pids < <(ip netns pids "$1" 2>/dev/null)
    [ "${#pids[@]}" -gt 0 ] || return 0
    [ "$i" -eq 0 ] && kill -TERM "${pids[@]}" 2>/dev/null
    [ "$i" -eq 30 ] && kill -KILL "${pids[@]}" 2>/dev/null
    sleep 0.1
  done
  echo "$E2E_TAG: FAILED: processes left in $1: ${pids[*]}"
  return 1
}

# Bash runs a trap inside the redirections of the command it interrupted (often >/dev/null), so
# the handlers write to copies of the original output.
e2e_cleanup() {
  local status=$?
  trap - EXIT
  # Once begun, the clean-up runs to its end: an interrupt (a second Ctrl-C, the test
  # driver's TERM) would leave half of the run behind. A reader gone away (| head) must not
  # stop it either: its writes just fail.
  trap '' INT TERM PIPE
  exec >&3 2>&4
  [ -n "$e2e_watchdog" ] && kill "$e2e_watchdog" 2>/dev/null
  # wireguard-go first, which removes its control socket when asked to go.
  e2e_stop "${e2e_wg_pids[@]}"
  local ns ifc pid check left
  for ns in "${e2e_namespaces[@]}"; do e2e_end_processes "$ns" || status=1; done
  for ns in "${e2e_namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  for ifc in "${e2e_ifaces[@]}"; do rm -f "/var/run/wireguard/$ifc.sock"; done
  # Listed first: grep -q leaving early would kill the writer with SIGPIPE under pipefail.
  left=$(ip netns list 2>/dev/null | awk '{ print $1 }')
  for ns in "${e2e_namespaces[@]}"; do
    if grep -qxF "$ns" <<<"$left"; then
      echo "$E2E_TAG: FAILED: namespace $ns left behind"
      status=1
    fi
  done
  for pid in "${e2e_wg_pids[@]}"; do
    if e2e_alive "$pid"; then
      echo "$E2E_TAG: FAILED: wireguard-go $pid of this run still running"
      status=1
    fi
  done
  # Every private mount bears the run's tag; one that reached the host would show here.
  left=$(grep -F "$e2e_mount_tag" /proc/self/mountinfo)
  if [ -n "$left" ]; then
    echo "$E2E_TAG: FAILED: mounts of this run left on the host: $left"
    status=1
  fi
  for check in "${e2e_exit_checks[@]}"; do $check || status=1; done
  rm -rf "$tmp"
  echo "$E2E_TAG: finished with status $status after $(e2e_elapsed)"
  exit "$status"
}

# e2e_begin BUDGET: this run's suffix `sfx` (keeps parallel or left-over runs apart: the UAPI
# sockets of wireguard-go live in the shared /var/run/wireguard, so even interface names must
# be unique) and scratch directory `tmp`, the clean-up on every exit, and a watchdog that ends
# the run after BUDGET seconds.
e2e_begin() {
  sfx=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
  e2e_mount_tag=tunrig-mount-$sfx
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tunrig-$E2E_TAG.XXXXXX") || fail "mktemp"
  mkdir -p "$tmp/log"
  exec 3>&1 4>&2
  trap e2e_cleanup EXIT
  trap 'echo "$E2E_TAG: interrupted" >&3; exit 130' INT
  trap 'echo "$E2E_TAG: terminated (time budget exceeded or killed)" >&3; exit 143' TERM
  trap 'exit 141' PIPE
  e2e_watchdog_start "$1"
}

# e2e_watchdog_start BUDGET: from now on the run has BUDGET seconds; replaces an earlier bound
# (a script that first builds can give its network phase a bound of its own).
e2e_watchdog_start() {
  local budget=$1 main=$$
  [ -n "$e2e_watchdog" ] && kill "$e2e_watchdog" 2>/dev/null
  e2e_deadline=$(($(date +%s) + budget))
  (
    for ((i = 0; i < budget; i++)); do
      sleep 1
      kill -0 "$main" 2>/dev/null || exit 0
    done
    kill -TERM "$main"
  ) >/dev/null 2>&1 &
  e2e_watchdog=$!
}

# e2e_watch_host DESCRIBE WHAT: DESCRIBE (a command) prints the state of the host's files that
# the run must leave as it found them, WHAT names them. What it prints now is the baseline:
# e2e_host_unchanged compares with it at any moment, and the clean-up once everything is gone.
e2e_watch_host() {
  e2e_host_describe=$1
  e2e_host_what=$2
  e2e_host_baseline=$("$1")
  e2e_exit_checks+=(e2e_host_unchanged_at_exit)
}
# Succeeds while the host's watched files are as they were; shows the difference otherwise.
e2e_host_unchanged() {
  local now
  now=$("$e2e_host_describe")
  [ "$now" = "$e2e_host_baseline" ] && return 0
  diff <(printf '%s\n' "$e2e_host_baseline") <(printf '%s\n' "$now")
  return 1
}
e2e_host_unchanged_at_exit() {
  e2e_host_unchanged && return 0
  echo "$E2E_TAG: FAILED: $e2e_host_what changed"
  return 1
}

# Polls "$@" every 0.2 s until it succeeds or $1 seconds have passed.
wait_for() {
  local limit=$1
  shift
  local deadline=$(($(date +%s%N) + limit * 1000000000))
  while :; do
    "$@" && return 0
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# in_ns NS CMD...: runs CMD in namespace NS, and in the mount namespace of its own that
# e2e_private_mounts gave it, if any.
in_ns() {
  local ns=$1
  shift
  if [ -n "${e2e_holder[$ns]:-}" ]; then
    nsenter --target "${e2e_holder[$ns]}" --mount --net -- "$@"
  else
    ip netns exec "$ns" "$@"
  fi
}

# e2e_add_ns NS: a namespace with its loopback up. Only a missing right or kernel feature
# makes that a skip; any other failure is one of the run.
e2e_add_ns() {
  if ! ip netns add "$1" 2>"$tmp/netns.err"; then
    grep -qE 'not permitted|Permission denied|Read-only file system|Invalid argument' \
      "$tmp/netns.err" && skip "cannot create network namespaces: $(cat "$tmp/netns.err")"
    fail "ip netns add $1: $(cat "$tmp/netns.err")"
  fi
  e2e_namespaces+=("$1")
  ip -n "$1" link set lo up || fail "lo up in $1"
}

# e2e_bridge NS ADDRESS/PREFIX [forwarding]: the underlay, a bridge br0 in NS at ADDRESS, which
# other namespaces join with e2e_bridge_port. With `forwarding`, NS forwards IP packets from
# one of its interfaces to another, as a hub that carries traffic from node to node.
e2e_bridge() {
  # A bridge without an address of its own takes the lowest MAC of its ports, so it would
  # change address as namespaces join and leave those that already resolved it a stale entry.
  ip -n "$1" link add br0 address 02:00:c6:12:00:01 type bridge || fail "bridge in $1"
  ip -n "$1" addr add "$2" dev br0 || fail "address $2 of the bridge in $1"
  ip -n "$1" link set br0 up || fail "bridge up in $1"
  if [ "${3:-}" = forwarding ]; then
    in_ns "$1" sysctl -qw net.ipv4.ip_forward=1 || fail "IP forwarding in $1"
  fi
}

# e2e_bridge_port BRIDGE-NS NS PORT ADDRESS/PREFIX: NS's eth0 at ADDRESS, joined to the bridge
# in BRIDGE-NS by a veth pair whose end there is PORT.
e2e_bridge_port() {
  local bridge_ns=$1 ns=$2 port=$3 addr=$4
  ip -n "$bridge_ns" link add "$port" type veth peer name eth0 netns "$ns" ||
    fail "veth pair $port for $ns"
  ip -n "$bridge_ns" link set "$port" master br0 up || fail "bridge port $port"
  ip -n "$ns" addr add "$addr" dev eth0 || fail "underlay address $addr in $ns"
  ip -n "$ns" link set eth0 up || fail "eth0 up in $ns"
}

# e2e_underlay_ok WHO NS TARGET: NS reaches TARGET over the underlay (one echo request), or the
# run fails, naming WHO.
e2e_underlay_ok() {
  in_ns "$2" ping -c 1 -W 2 -q "$3" >/dev/null || fail "underlay broken: $1 cannot reach $3"
}

# e2e_start_wg NS IFACE: runs wireguard-go in NS and waits for its interface and control socket.
e2e_start_wg() {
  local ns=$1 ifc=$2
  e2e_ifaces+=("$ifc")
  # Foreground mode keeps the PID ours to kill; `ip netns exec` and env exec in place.
  WG_PROCESS_FOREGROUND=1 LOG_LEVEL=verbose ip netns exec "$ns" wireguard-go "$ifc" \
    >"$tmp/log/$ifc.log" 2>&1 &
  e2e_wg_pids+=($!)
  if ! wait_for 5 test -S "/var/run/wireguard/$ifc.sock"; then
    cat "$tmp/log/$ifc.log"
    fail "wireguard-go did not bring up $ifc in $ns"
  fi
}

# e2e_load NS IFACE FILE [setconf|syncconf]: what `wg-quick up` does with FILE before its routes
# and DNS: `wg-quick strip`, then `wg setconf` (or syncconf, which keeps the sessions of the
# peers that stay, as an operator reloads a running hub), the Address items in place of any
# the interface had, link up.
e2e_load() {
  local ns=$1 ifc=$2 file=$3 how=${4:-setconf} stripped=$tmp/strip-$2.conf item items
  wg-quick strip "$file" >"$stripped" 2>"$stripped.err" ||
    fail "wg-quick strip refused $file: $(cat "$stripped.err")"
  in_ns "$ns" wg "$how" "$ifc" "$stripped" 2>"$stripped.err" ||
    fail "wg $how refused $file: $(cat "$stripped.err")"
  read -ra items <<<"$(sed -n 's/^Address = //p' "$file" | tr ',\n' '  ')"
  [ "${#items[@]}" -gt 0 ] || fail "no Address line in $file"
  ip -n "$ns" address flush dev "$ifc"
  for item in "${items[@]}"; do
    ip -n "$ns" address add "$item" dev "$ifc" || fail "ip refused address $item of $file"
  done
  ip -n "$ns" link set "$ifc" up || fail "cannot set $ifc up"
}

# e2e_wg_quick LIMIT NS up|down WHAT: the real wg-quick on WHAT (a file, or an interface whose
# file is in /etc/wireguard) in NS and its private mounts, bounded by LIMIT seconds; without a
# WireGuard kernel module it falls back to wireguard-go. What it printed stays in the file
# e2e_wg_quick_log names; on failure it is shown and the run fails.
e2e_wg_quick_log=""
e2e_wg_quick() {
  local limit=$1 ns=$2 verb=$3 what=$4
  e2e_wg_quick_log=$tmp/log/wg-quick-$verb-$ns.log
  if ! in_ns "$ns" env WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go \
    timeout "$limit" wg-quick "$verb" "$what" >"$e2e_wg_quick_log" 2>&1; then
    cat "$e2e_wg_quick_log"
    fail "wg-quick $verb $what in $ns failed"
  fi
}
# The WireGuard that the last e2e_wg_quick up brought up.
e2e_wg_implementation() {
  if grep -q 'Falling back to slow userspace implementation' "$e2e_wg_quick_log"; then
    echo "userspace wireguard-go"
  else
    echo "kernel WireGuard"
  fi
}

# e2e_private_mounts NS [DIR | DEST=FILE]...: gives NS a mount namespace of its own, held by a
# sleeping process, in which /run is an empty tmpfs, each DIR (an existing directory) too, and
# each FILE is bind-mounted over DEST; in_ns runs commands in it. wireguard-go's control sockets
# (/run/wireguard), openresolv's state and the files a test puts in a DIR (the hub's
# /etc/wireguard) stay there: the host's are neither seen nor touched. `ip netns exec` makes
# the mount namespace a slave of the host's, so nothing mounted in it reaches the host, and it
# goes away with its last process. The holder outlives the watchdog by 5 s at most.
e2e_private_mounts() {
  local ns=$1 ready=$tmp/mounts-$1.ready
  shift
  # shellcheck disable=SC2016 # expanded by the inner shell
  ip netns exec "$ns" bash -c '
    ready=$1 source=$2 hold=$3
    shift 3
    mount -t tmpfs -o mode=0755,size=4m "$source" /run || exit 1
    for point; do
      case $point in
        *=*) mount --bind "${point#*=}" "${point%%=*}" || exit 1 ;;
        *) mount -t tmpfs -o mode=0700,size=1m "$source" "$point" || exit 1 ;;
      esac
    done
    : >"$ready" || exit 1
    exec sleep "$hold"' holder "$ready" "$e2e_mount_tag" \
    "$((e2e_deadline - $(date +%s) + 5))" "$@" >"$tmp/log/mounts-$ns.log" 2>&1 &
  e2e_holder[$ns]=$!
  if ! wait_for 5 test -e "$ready"; then
    cat "$tmp/log/mounts-$ns.log"
    fail "could not give $ns a mount namespace of its own"
  fi
}

# e2e_hub_interface FILE PRIVATE-KEY ADDRESS/PREFIX PORT: a hub's file, mode 600, with its
# [Interface] section only; its [Peer] sections are appended.
e2e_hub_interface() {
  (umask 077 && printf '[Interface]\nAddress = %s\nPrivateKey = %s\nListenPort = %s\n' \
    "$3" "$2" "$4" >"$1") || fail "cannot write $1"
}

# e2e_latest_handshake NS IFACE PEER-KEY: when IFACE last completed a handshake with PEER-KEY,
# in seconds since the epoch; 0 for never, nothing when IFACE has no such peer.
e2e_latest_handshake() {
  in_ns "$1" wg show "$2" latest-handshakes | awk -v k="$3" '$1 == k { print $2 }'
}

# handshake_with NS IFACE PEER-KEY [SINCE]: succeeds when IFACE's latest handshake with
# PEER-KEY is from SINCE (seconds since the epoch, as `date +%s` gives them) or later, so it
# is one made after that moment (to the second) and not one left from before; without SINCE,
# any handshake will do.
handshake_with() {
  local ts
  ts=$(e2e_latest_handshake "$1" "$2" "$3")
  [ -n "$ts" ] && [ "$ts" -gt 0 ] && [ "$ts" -ge "${4:-0}" ]
}

# e2e_poke_handshake NS IFACE PEER-KEY TARGET [SINCE]: handshake_with; where there is none yet,
# sends one echo request to TARGET through the tunnel (which starts a handshake) and looks again.
e2e_poke_handshake() {
  handshake_with "$1" "$2" "$3" "${5:-0}" && return 0
  in_ns "$1" ping -c 1 -W 1 -q "$4" >/dev/null 2>&1
  handshake_with "$1" "$2" "$3" "${5:-0}"
}

# e2e_wait_handshake WHO LIMIT NS IFACE PEER-KEY TARGET [SINCE]: e2e_poke_handshake until it
# succeeds. After LIMIT seconds the run fails, naming WHO, and shows the interface and the
# last lines of every wireguard-go log of the run.
e2e_wait_handshake() {
  local who=$1 limit=$2 ifc
  shift 2
  wait_for "$limit" e2e_poke_handshake "$@" && return 0
  in_ns "$1" wg show "$2"
  for ifc in "${e2e_ifaces[@]}"; do
    echo "--- wireguard-go $ifc:"
    tail -n 10 "$tmp/log/$ifc.log"
  done
  fail "$who: no handshake within ${limit}s"
}

# ---------------------------------------------------------------------------------------------
# No key in any output. A script that makes keys runs tunrig through e2e_recorded, which keeps
# every output; at the end of the run (or whenever the script calls e2e_no_key_leak) no output
# may hold 8 characters in a row of any private or preshared key the run made.

e2e_recording=""

# e2e_recorded VAR: the variable VAR, the path of a tunrig, becomes the path of one that runs it
# with the same words, input, output and exit status and keeps a copy of its standard output
# and error below $tmp/outputs, which any user may write to (a run as uid 65534 is recorded
# too; $tmp becomes searchable, not readable, by others). `keys`, whose output is the key pair
# it was asked for, is not recorded. The clean-up then runs e2e_no_key_leak.
#   e2e_recorded hub_tunrig
e2e_recorded() {
  local real bin
  real=$(printf '%q' "${!1}")
  { chmod 0711 "$tmp" && mkdir -p "$tmp/bin" "$tmp/outputs" && chmod 0755 "$tmp/bin" &&
    chmod 1777 "$tmp/outputs"; } || fail "cannot make $tmp/bin and $tmp/outputs"
  bin=$tmp/bin/tunrig-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
  # The pipeline is waited for: both copies are whole when the run ends.
  cat >"$bin" <<WRAPPER || fail "cannot write $bin"
#!/bin/bash
[ "\${1:-}" = keys ] && exec $real "\$@"
rec=\$(mktemp "$tmp/outputs/run.XXXXXX" 2>/dev/null) || exec $real "\$@"
set -o pipefail
{ $real "\$@" 2>&1 1>&3 3>&- | tee -a "\$rec.err" >&2 3>&-; } 3>&1 | tee -a "\$rec"
WRAPPER
  chmod 0755 "$bin" || fail "chmod $bin"
  if [ -z "$e2e_recording" ]; then
    e2e_recording=yes
    e2e_exit_checks+=(e2e_no_key_leak)
  fi
  printf -v "$1" '%s' "$bin"
}

# e2e_no_key_leak [DIR...]: status 1, saying where, when an output kept by e2e_recorded holds 8
# characters in a row of a key the run made: each 44-character key text in a file below $tmp or
# a DIR whose name says private, psk or preshared, or on a line of any file there that names
# PrivateKey or PresharedKey (node files, hub files, key files). A key the run replaces is looked
# for when a copy of it stays below $tmp. Else it says how many outputs and keys it searched.
e2e_no_key_leak() {
  local said
  if said=$(python3 - "$tmp" "$@" <<'PY'
import os, re, sys
key = re.compile(rb'(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{43}=')
outputs_root = os.path.join(sys.argv[1], 'outputs') + os.sep
secrets, outputs = set(), []
for root in sys.argv[1:]:
    for d, _, files in os.walk(root):
        for name in files:
            path = os.path.join(d, name)
            if path.startswith(outputs_root):
                outputs.append(path)
                continue
            try:
                if os.path.islink(path) or os.path.getsize(path) > 1 << 20:
                    continue
                with open(path, 'rb') as f:
                    data = f.read()
            except OSError:
                continue
            whole = any(w in name.lower() for w in ('private', 'psk', 'preshared'))
            for line in data.splitlines():
                low = line.lower()
                if whole or b'privatekey' in low or b'presharedkey' in low:
                    secrets.update(m.group(0) for m in key.finditer(line))
windows = {k[i:i + 8]: k for k in secrets for i in range(len(k) - 7)}
leaks = []
for path in sorted(outputs):
    with open(path, 'rb') as f:
        data = f.read()
    for i in range(len(data) - 7):
        k = windows.get(data[i:i + 8])
        if k:
            leaks.append('%s holds 8 characters of %s' % (path, k.decode()))
            break
if leaks:
    print('; '.join(leaks))
    sys.exit(1)
print('%d outputs searched for %d keys' % (len(outputs), len(secrets)))
PY
  ); then
    log "no key in any output: $said"
  else
    echo "$E2E_TAG: FAILED: a key in an output: $said"
    return 1
  fi
}
