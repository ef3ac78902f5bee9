#!/usr/bin/env bash
# Brings up a real hub-and-spoke WireGuard network from the files tunrig writes and checks that
# it carries traffic: one hub and three nodes, each in a network namespace of its own, joined by
# a bridge in the hub's namespace, with userspace wireguard-go as the WireGuard implementation.
#
#   n1 (wg_only) ----\
#   n2 (wg_only) -----+-- bridge in the hub's namespace, underlay 198.18.0.0/24 -- hub (Orvo)
#   n3 (full_tunnel) -/                                    tunnel 10.8.0.0/24, hub 10.8.0.1
#   nx (n1's file with one character of its private key changed: must be refused)
#
# The hub settings are fixed when tunrig is built, so the script builds a second tunrig that
# names this run's hub (fresh key, underlay address) in a build directory kept between runs.
#
# Only addresses made here, inside namespaces made here, are ever used: the underlay lies in
# 198.18.0.0/15 (set aside for benchmarking networks) and the tunnel in 10.8.0.0/24.
#
# Exit status: 0 all checks passed, 1 a check failed, 77 skipped (not root, or no /dev/net/tun,
# network namespaces, wg, wg-quick or wireguard-go).
set -uo pipefail

readonly SKIP=77
readonly UNDERLAY_PREFIX=198.18.0
readonly HUB_UNDERLAY=${UNDERLAY_PREFIX}.1
readonly HUB_TUNNEL=10.8.0.1
readonly PORT=51820
# Generous upper bounds; a healthy run needs a fraction of each.
# Configure and build of the tunrig for this hub: on 2 cores under asan, beside the other e2e
# builds, they took over 150 s.
readonly BUILD_TIMEOUT=600
readonly NETWORK_BUDGET=45   # everything after the build, enforced by a watchdog
readonly HANDSHAKE_WAIT=15   # per node
readonly CONTROL_WAIT=7      # the refused node gets this long (wireguard-go retries after 5 s)

started_ns=$(date +%s%N)

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=hub_build.sh
. "$here/hub_build.sh"

hub_build_command_line "$@"

log() { echo "e2e: $*"; }
skip() {
  echo "e2e: SKIPPED: $*"
  exit "$SKIP"
}
fail() {
  echo "e2e: FAILED: $*"
  exit 1
}
elapsed() { echo "$(( ($(date +%s%N) - started_ns) / 1000000 )) ms"; }

# ---------------------------------------------------------------------------------------------
# What this needs; without it the test cannot say anything, so it is skipped, never passed.
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, tun devices)"
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
for tool in ip wg wg-quick wireguard-go ping sysctl cmake timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool not installed"
done
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"

# ---------------------------------------------------------------------------------------------
# Names of this run. The suffix keeps parallel or left-over runs apart: the UAPI sockets of
# wireguard-go live in the shared /var/run/wireguard, so even interface names must be unique.
sfx=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
ns_prefix="tunrig-e2e-$sfx"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tunrig-e2e.XXXXXX") || fail "mktemp"

namespaces=()   # every namespace this run made, deleted on exit
ifaces=()       # every WireGuard interface name this run used
wg_pids=()      # every wireguard-go this run started
watchdog=""

# Bash runs a trap inside the redirections of the command it interrupted (often >/dev/null), so
# the handlers write to copies of the original output taken here.
exec 3>&1 4>&2

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  exec >&3 2>&4
  [ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null
  local pid i
  for pid in "${wg_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${wg_pids[@]}"; do
    for ((i = 0; i < 30; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  local ns ifc
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  for ifc in "${ifaces[@]}"; do rm -f "/var/run/wireguard/$ifc.sock"; done
  rm -rf "$tmp"
  # Listed first: grep -q leaving early would kill the writer with SIGPIPE under pipefail.
  local left
  left=$(ip netns list 2>/dev/null)
  if grep -q "^$ns_prefix-" <<<"$left"; then
    echo "e2e: FAILED: namespaces left behind: $(grep "^$ns_prefix-" <<<"$left" | tr '\n' ' ')"
    status=1
  fi
  for pid in "${wg_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "e2e: FAILED: wireguard-go $pid still running"
      status=1
    fi
  done
  echo "e2e: finished with status $status after $(elapsed)"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "e2e: interrupted" >&3; exit 130' INT
trap 'echo "e2e: terminated (time budget exceeded or killed)" >&3; exit 143' TERM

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

# ---------------------------------------------------------------------------------------------
# 1. The hub's key pair, and a tunrig built for this hub.
keys_out=$("$tunrig" keys) || fail "tunrig keys exited with $?"
hub_priv=$(printf '%s\n' "$keys_out" | sed -n 's/^PrivateKey: //p')
[[ $hub_priv =~ ^[A-Za-z0-9+/]{43}=$ ]] || fail "tunrig keys printed no key line: $keys_out"
hub_pub=$(printf '%s' "$hub_priv" | wg pubkey) || fail "wg pubkey refused the key of tunrig keys"
log "hub public key $hub_pub, endpoint $HUB_UNDERLAY:$PORT"

hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"

# From here on only bounded network work is left; a watchdog makes sure it stays that way.
(
  for ((i = 0; i < NETWORK_BUDGET; i++)); do
    sleep 1
    kill -0 $$ 2>/dev/null || exit 0
  done
  kill -TERM $$
) >/dev/null 2>&1 &
watchdog=$!

# ---------------------------------------------------------------------------------------------
# 2. The node files and the hub's configuration.
out=$tmp/out
mkdir -p "$tmp/hub" "$tmp/strip" "$tmp/control" "$tmp/log"
hub_conf=$tmp/hub/orvo.conf
{
  echo "[Interface]"
  echo "Address = $HUB_TUNNEL/24"
  echo "PrivateKey = $hub_priv"
  echo "ListenPort = $PORT"
} >"$hub_conf"
chmod 600 "$hub_conf"

node_names=(n1 n2 n3)
declare -A node_ip=([n1]=10.8.0.2 [n2]=10.8.0.3 [n3]=10.8.0.4)
declare -A node_routing=([n1]=wg_only [n2]=wg_only [n3]=full_tunnel)
declare -A node_pub

for n in "${node_names[@]}"; do
  gen_args=(generate --hostname "$n" --ip "${node_ip[$n]}" --out "$out")
  [ "${node_routing[$n]}" = wg_only ] || gen_args+=(--routing "${node_routing[$n]}")
  gen_out=$("$hub_tunrig" "${gen_args[@]}" </dev/null) ||
    fail "tunrig ${gen_args[*]} exited with $?: $gen_out"
  conf=$out/${n}_wg0.conf
  for f in "$conf" "$out/${n}_private.key" "$out/${n}_public.key"; do
    [ -f "$f" ] || fail "tunrig generate did not write $f"
  done
  node_pub[$n]=$(cat "$out/${n}_public.key")
  # The built-in hub settings must be this run's, or no handshake could ever happen.
  grep -qxF "PublicKey = $hub_pub" "$conf" || fail "$conf does not name this run's hub key"
  grep -qxF "Endpoint = $HUB_UNDERLAY:$PORT" "$conf" || fail "$conf has another endpoint"

  peer_out=$("$hub_tunrig" orvo-peer --name "$n" --pub "${node_pub[$n]}" --ip "${node_ip[$n]}") ||
    fail "tunrig orvo-peer for $n exited with $?: $peer_out"
  # Three banner lines (with colour sequences) come first; the block is what follows.
  block=$(printf '%s\n' "$peer_out" | tail -n +4)
  expected=$(printf '# %s\n[Peer]\nPublicKey = %s\nAllowedIPs = %s/32' \
    "$n" "${node_pub[$n]}" "${node_ip[$n]}")
  [ "$block" = "$expected" ] || fail "orvo-peer block for $n is not as expected:
$peer_out"
  printf '\n%s\n' "$block" >>"$hub_conf"
done
log "generated $(ls "$out" | tr '\n' ' ')"

# ---------------------------------------------------------------------------------------------
# 3. The underlay: a bridge in the hub's namespace, one veth pair per node.
hub_ns=$ns_prefix-hub
ip netns add "$hub_ns" 2>"$tmp/netns.err" ||
  skip "cannot create network namespaces: $(cat "$tmp/netns.err")"
namespaces+=("$hub_ns")
ip -n "$hub_ns" link set lo up || fail "hub lo"
# A bridge without an address of its own takes the lowest MAC of its ports, so it would change
# address as nodes join and leave nodes that already resolved the hub with a stale entry.
ip -n "$hub_ns" link add br0 address 02:00:c6:12:00:01 type bridge ||
  fail "bridge in the hub's namespace"
ip -n "$hub_ns" addr add "$HUB_UNDERLAY/24" dev br0 || fail "hub underlay address"
ip -n "$hub_ns" link set br0 up || fail "bridge up"
in_ns "$hub_ns" sysctl -qw net.ipv4.ip_forward=1 || fail "IP forwarding in the hub's namespace"

# add_node_ns NAME HOST-NUMBER: a namespace with eth0 at 198.18.0.HOST-NUMBER on the bridge.
add_node_ns() {
  local ns=$ns_prefix-$1
  ip netns add "$ns" || fail "namespace $ns"
  namespaces+=("$ns")
  ip -n "$hub_ns" link add "v$1" type veth peer name eth0 netns "$ns" || fail "veth for $1"
  ip -n "$hub_ns" link set "v$1" master br0 up || fail "bridge port for $1"
  ip -n "$ns" link set lo up || fail "lo of $1"
  ip -n "$ns" addr add "$UNDERLAY_PREFIX.$2/24" dev eth0 || fail "underlay address of $1"
  ip -n "$ns" link set eth0 up || fail "eth0 of $1"
}

# start_wg NS IFACE: runs wireguard-go in NS and waits for its interface and control socket.
start_wg() {
  local ns=$1 ifc=$2
  ifaces+=("$ifc")
  # Foreground mode keeps the PID ours to kill; `ip netns exec` and env exec in place.
  WG_PROCESS_FOREGROUND=1 LOG_LEVEL=verbose ip netns exec "$ns" wireguard-go "$ifc" \
    >"$tmp/log/$ifc.log" 2>&1 &
  wg_pids+=($!)
  if ! wait_for 5 test -S "/var/run/wireguard/$ifc.sock"; then
    cat "$tmp/log/$ifc.log"
    fail "wireguard-go did not bring up $ifc in $ns"
  fi
}

# configure_wg NS IFACE FILE: what wg-quick up would do for FILE, minus DNS and routes beyond
# the interface's own subnet. `wg-quick strip` drops the wg-quick-only lines (Address, DNS),
# wg setconf takes the rest; the Address line is given to ip as wg-quick would.
configure_wg() {
  local ns=$1 ifc=$2 file=$3 stripped=$tmp/strip/$2.conf addr
  wg-quick strip "$file" >"$stripped" 2>"$stripped.err" ||
    fail "wg-quick strip refused $file: $(cat "$stripped.err")"
  in_ns "$ns" wg setconf "$ifc" "$stripped" 2>"$stripped.err" ||
    fail "wg setconf refused $file: $(cat "$stripped.err")"
  addr=$(sed -n 's/^Address = //p' "$file")
  [ -n "$addr" ] || fail "no Address line in $file"
  ip -n "$ns" addr add "$addr" dev "$ifc" || fail "ip refused address $addr of $file"
  ip -n "$ns" link set "$ifc" up || fail "cannot set $ifc up"
}

hub_if=tg${sfx}h
start_wg "$hub_ns" "$hub_if"
configure_wg "$hub_ns" "$hub_if" "$hub_conf"

# Node K gets underlay host number 10+K and interface tg<suffix>K.
declare -A node_ns node_if
k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  node_ns[$n]=$ns_prefix-$n
  node_if[$n]=tg${sfx}$k
  add_node_ns "$n" $((10 + k))
  start_wg "${node_ns[$n]}" "${node_if[$n]}"
  # For full_tunnel the file also asks for DNS servers and, through AllowedIPs 0.0.0.0/0 and
  # ::/0, for default routes over the tunnel. Neither is set here: DNS would rewrite the host's
  # resolver configuration, and the default routes (wg-quick puts them in a table of their own
  # with a fwmark rule so the tunnel's own packets bypass them) would only lead to a hub with
  # no onward route. The tunnel subnet route from the Address line, plus the underlay's own
  # connected route, is all the checks need, and keeps the hub's endpoint reachable.
  # full_tunnel.sh brings such a node up with the real wg-quick, DNS and routes included.
  configure_wg "${node_ns[$n]}" "${node_if[$n]}" "$out/${n}_wg0.conf"
done
log "namespaces up: ${namespaces[*]}"

# ---------------------------------------------------------------------------------------------
# 4. Checks.
k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  in_ns "${node_ns[$n]}" ping -c 1 -W 2 -q "$HUB_UNDERLAY" >/dev/null ||
    fail "underlay broken: $n cannot reach $HUB_UNDERLAY"
done

# handshake_with NS IFACE PEER-KEY: succeeds when IFACE has a handshake with PEER-KEY from the
# last two minutes.
handshake_with() {
  local ts now
  ts=$(in_ns "$1" wg show "$2" latest-handshakes | awk -v k="$3" '$1 == k { print $2 }')
  now=$(date +%s)
  [ -n "$ts" ] && [ "$ts" -gt 0 ] && [ $((now - ts)) -le 120 ]
}
# Sends one ping to the hub's tunnel address (which starts a handshake), then looks again.
poke_and_check() {
  handshake_with "$@" && return 0
  in_ns "$1" ping -c 1 -W 1 -q "$HUB_TUNNEL" >/dev/null 2>&1
  handshake_with "$@"
}

for n in "${node_names[@]}"; do
  if ! wait_for "$HANDSHAKE_WAIT" poke_and_check "${node_ns[$n]}" "${node_if[$n]}" "$hub_pub"; then
    in_ns "${node_ns[$n]}" wg show "${node_if[$n]}"
    tail -n 20 "$tmp/log/${node_if[$n]}.log"
    fail "$n: no handshake with the hub within ${HANDSHAKE_WAIT}s"
  fi
  ts=$(in_ns "${node_ns[$n]}" wg show "${node_if[$n]}" latest-handshakes | awk '{ print $2 }')
  log "handshake $n <-> hub: latest $(($(date +%s) - ts))s ago"
done
for n in "${node_names[@]}"; do
  handshake_with "$hub_ns" "$hub_if" "${node_pub[$n]}" || fail "hub shows no handshake with $n"
done
log "hub peers: $(in_ns "$hub_ns" wg show "$hub_if" endpoints | awk '{ print $2 }' | tr '\n' ' ')"

# ping_ok NODE TARGET: three echo requests, all answered.
ping_ok() {
  local res
  if res=$(in_ns "${node_ns[$1]}" ping -c 3 -i 0.2 -w 5 -q "$2" 2>&1); then
    log "ping $1 -> $2: $(printf '%s\n' "$res" | grep -E 'packets transmitted|rtt' | tr '\n' ' ')"
  else
    printf '%s\n' "$res"
    fail "$1 cannot ping $2"
  fi
}
for n in "${node_names[@]}"; do ping_ok "$n" "$HUB_TUNNEL"; done
ping_ok n1 "${node_ip[n2]}"   # node to node, forwarded by the hub
ping_ok n3 "${node_ip[n1]}"   # and from the full-tunnel node

# tunrig's own checker on what it generated: every file valid, status 0.
val_out=$("$hub_tunrig" validate "$out")
val_status=$?
plain=$(printf '%s\n' "$val_out" | sed 's/\x1b\[[0-9;]*m//g')
for n in "${node_names[@]}"; do
  # The lines from this file's banner to the next banner must include "file is valid".
  section=$(printf '%s\n' "$plain" |
    awk -v f="$out/${n}_wg0.conf" '/^Validating: / { on = ($0 == ("Validating: " f)) } on')
  if ! grep -qxF "[INFO] file is valid" <<<"$section"; then
    printf '%s\n' "$plain"
    fail "tunrig validate does not report $out/${n}_wg0.conf as valid"
  fi
done
[ "$val_status" -eq 0 ] || {
  printf '%s\n' "$plain"
  fail "tunrig validate $out exited with $val_status"
}
log "tunrig validate: all ${#node_names[@]} files valid, status 0"

# ---------------------------------------------------------------------------------------------
# 5. Negative control: n1's file with one character of its private key changed. The key stays
# a well-formed key text, so wg takes it, but the hub does not know its public key and must
# never complete a handshake with it. If it does, the checks above prove nothing.
control=$tmp/control/nx_wg0.conf
n1_priv=$(sed -n 's/^PrivateKey = //p' "$out/n1_wg0.conf")
# Character 10 carries bits of bytes 7 and 8: far from the bits that key clamping overwrites
# (the low three of byte 0, the top two of byte 31), so any change to it changes the key.
if [ "${n1_priv:10:1}" = A ]; then c=B; else c=A; fi
bad_priv=${n1_priv:0:10}$c${n1_priv:11}
bad_pub=$(printf '%s' "$bad_priv" | wg pubkey) || fail "changed key is not a valid key text"
[ "$bad_pub" != "${node_pub[n1]}" ] || fail "changed key has the same public key"
sed "s|^PrivateKey = .*|PrivateKey = $bad_priv|" "$out/n1_wg0.conf" >"$control"
chmod 600 "$control"
cmp -s "$control" "$out/n1_wg0.conf" && fail "control file equals n1's file"

nx_ns=$ns_prefix-nx
nx_if=tg${sfx}x
add_node_ns nx 14
start_wg "$nx_ns" "$nx_if"
configure_wg "$nx_ns" "$nx_if" "$control"
in_ns "$nx_ns" ping -c 1 -W 2 -q "$HUB_UNDERLAY" >/dev/null ||
  fail "underlay broken: the control node cannot reach $HUB_UNDERLAY"
if wait_for "$CONTROL_WAIT" poke_and_check "$nx_ns" "$nx_if" "$hub_pub"; then
  fail "negative control broken: a node with a changed private key got a handshake"
fi
# It must have tried, or the missing handshake says nothing.
sent=$(in_ns "$nx_ns" wg show "$nx_if" transfer | awk '{ print $3 }')
[ "${sent:-0}" -gt 0 ] || fail "control node sent no handshake initiation"
hub_endpoints=$(in_ns "$hub_ns" wg show "$hub_if" endpoints)
grep -q "$UNDERLAY_PREFIX.14:" <<<"$hub_endpoints" &&
  fail "hub took the control node as one of its peers"
in_ns "$nx_ns" ping -c 1 -W 1 -q "$HUB_TUNNEL" >/dev/null 2>&1 &&
  fail "control node reached $HUB_TUNNEL"
rejected=$(grep -c "invalid initiation message from $UNDERLAY_PREFIX.14" "$tmp/log/$hub_if.log")
log "negative control: no handshake within ${CONTROL_WAIT}s, ${sent} bytes of initiations sent," \
  "hub logged ${rejected} rejected initiation(s) from $UNDERLAY_PREFIX.14"

log "all checks passed"
exit 0
