# shellcheck shell=bash
# Shared by the end-to-end scripts (sourced, not run): messages, skips, a run's unique names,
# network namespaces, wireguard-go interfaces and private mount namespaces that are always taken
# down again, and a watchdog that bounds the whole run.
#
# The sourcing script sets E2E_TAG (its message prefix) first, then calls e2e_require and
# e2e_begin. Exit status convention: 0 passed, 1 failed, 77 skipped.

readonly E2E_SKIP=77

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
e2e_elapsed() { echo "$(( ($(date +%s%N) - e2e_started_ns) / 1000000 )) ms"; }

# e2e_require TOOL...: skips unless root, /dev/net/tun and every TOOL are there. Without them
# the test cannot say anything, so it is skipped, never passed.
e2e_require() {
  [ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, tun devices)"
  [ -c /dev/net/tun ] || skip "no /dev/net/tun"
  local tool
  for tool in ip wg wireguard-go timeout "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool not installed"
  done
}

e2e_namespaces=()   # every namespace this run made
e2e_ifaces=()       # every WireGuard interface name this run used
e2e_wg_pids=()      # every wireguard-go this run started
declare -A e2e_holder # namespace -> the process that holds its private mount namespace
e2e_watchdog=""
e2e_deadline=0      # when the watchdog ends the run, in seconds since the epoch
e2e_exit_checks=()  # commands the clean-up runs last; any that fails fails the run
# Set by e2e_begin.
sfx=""
tmp=""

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

# Bash runs a trap inside the redirections of the command it interrupted (often >/dev/null), so
# the handlers write to copies of the original output.
e2e_cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # A reader gone away (| head) must not stop the clean-up: its writes just fail.
  trap '' PIPE
  exec >&3 2>&4
  [ -n "$e2e_watchdog" ] && kill "$e2e_watchdog" 2>/dev/null
  e2e_stop "${e2e_wg_pids[@]}"
  # Whatever else runs in this run's namespaces is this run's too: a wireguard-go that wg-quick
  # started, the holders of private mount namespaces (whose mounts go with their last process).
  local ns pid ifc left_pids=()
  for ns in "${e2e_namespaces[@]}"; do
    mapfile -t -O "${#left_pids[@]}" left_pids < <(ip netns pids "$ns" 2>/dev/null)
  done
  e2e_stop "${left_pids[@]}"
  for ns in "${e2e_namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  for ifc in "${e2e_ifaces[@]}"; do rm -f "/var/run/wireguard/$ifc.sock"; done
  rm -rf "$tmp"
  # Listed first: grep -q leaving early would kill the writer with SIGPIPE under pipefail.
  local left
  left=$(ip netns list 2>/dev/null | awk '{ print $1 }')
  for ns in "${e2e_namespaces[@]}"; do
    if grep -qxF "$ns" <<<"$left"; then
      echo "$E2E_TAG: FAILED: namespace $ns left behind"
      status=1
    fi
  done
  for pid in "${e2e_wg_pids[@]}" "${left_pids[@]}"; do
    if e2e_alive "$pid"; then
      echo "$E2E_TAG: FAILED: process $pid of this run still running"
      status=1
    fi
  done
  local check
  for check in "${e2e_exit_checks[@]}"; do $check || status=1; done
  echo "$E2E_TAG: finished with status $status after $(e2e_elapsed)"
  exit "$status"
}

# e2e_begin BUDGET: this run's suffix `sfx` (keeps parallel or left-over runs apart: the UAPI
# sockets of wireguard-go live in the shared /var/run/wireguard, so even interface names must
# be unique) and scratch directory `tmp`, the clean-up on every exit, and a watchdog that ends
# the run after BUDGET seconds.
e2e_begin() {
  # shellcheck disable=SC2034  # for the sourcing script
  sfx=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tunrig-$E2E_TAG.XXXXXX") || fail "mktemp"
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

# Runs a command inside namespace $1.
in_ns() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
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

# e2e_add_ns NS: a namespace with its loopback up.
e2e_add_ns() {
  ip netns add "$1" 2>"$tmp/netns.err" ||
    skip "cannot create network namespaces: $(cat "$tmp/netns.err")"
  e2e_namespaces+=("$1")
  ip -n "$1" link set lo up || fail "lo up in $1"
}

# e2e_start_wg NS IFACE: runs wireguard-go in NS and waits for its interface and control socket.
e2e_start_wg() {
  local ns=$1 ifc=$2
  e2e_ifaces+=("$ifc")
  mkdir -p "$tmp/log"
  # Foreground mode keeps the PID ours to kill; `ip netns exec` and env exec in place.
  WG_PROCESS_FOREGROUND=1 LOG_LEVEL=verbose ip netns exec "$ns" wireguard-go "$ifc" \
    >"$tmp/log/$ifc.log" 2>&1 &
  e2e_wg_pids+=($!)
  if ! wait_for 5 test -S "/var/run/wireguard/$ifc.sock"; then
    cat "$tmp/log/$ifc.log"
    fail "wireguard-go did not bring up $ifc in $ns"
  fi
}

# e2e_private_mounts NS DIR...: gives NS a mount namespace of its own in which /run and each
# DIR (an existing directory) are empty tmpfs mounts, held by a sleeping process; in_mnt_ns runs
# commands in it. wireguard-go's control sockets (/run/wireguard) and the files a test puts in
# a DIR (the hub's /etc/wireguard) stay there: the host's are neither seen nor touched. `ip netns
# exec` makes the mount namespace a slave of the host's, so nothing mounted in it reaches the
# host, and it goes away with its last process. The holder outlives the watchdog by 5 s at most.
e2e_private_mounts() {
  local ns=$1 ready=$tmp/mounts-$1.ready
  shift
  mkdir -p "$tmp/log"
  # shellcheck disable=SC2016 # expanded by the inner shell
  ip netns exec "$ns" bash -c '
    ready=$1 source=$2 hold=$3
    shift 3
    mount -t tmpfs -o mode=0755,size=1m "$source" /run || exit 1
    for dir; do mount -t tmpfs -o mode=0700,size=1m "$source" "$dir" || exit 1; done
    : >"$ready" || exit 1
    exec sleep "$hold"' holder "$ready" "tunrig-e2e-$sfx" \
    "$((e2e_deadline - $(date +%s) + 5))" "$@" >"$tmp/log/mounts-$ns.log" 2>&1 &
  e2e_holder[$ns]=$!
  if ! wait_for 5 test -e "$ready"; then
    cat "$tmp/log/mounts-$ns.log"
    fail "could not give $ns a mount namespace of its own"
  fi
}

# Runs a command in namespace $1 and the private mount namespace e2e_private_mounts gave it.
in_mnt_ns() {
  local ns=$1
  shift
  nsenter --target "${e2e_holder[$ns]}" --mount --net -- "$@"
}
