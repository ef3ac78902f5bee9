#!/usr/bin/env bash
# `tunrig status` against a real running hub: the states it shows are what WireGuard's own
# latest handshakes say, and its drift findings are where `wg show` differs from the hub file.
#
#   1. hub and n1..n3 made with `generate --ip next` and `orvo-sync`, the hub up with
#      `wg-quick up wg0`; n2 started, then n1 some seconds later; n3 never: status says up, up,
#      never and exits 1; --json (read by python3's json module) says the same;
#   2. n2 stopped and --stale between n1's and n2's handshake ages (taken from `wg show`): n2 down;
#   3. a peer added by hand with `wg set`: the drift error; n4 generated and put in the hub file
#      by orvo-sync but not loaded: n4 absent, and its error; after the `wg syncconf` line that
#      orvo-sync printed: both gone, n4 never;
#   4. run as an unprivileged user: wg's own error, status 1;
#   5. n1's key rotated as the README says (generate --ip next --force, orvo-sync, the printed
#      syncconf line): n1 never, n2 still up with the very handshake it had; n1 started on its
#      new file: up.
# No status output holds a fragment of any private key.
#
#   n1..n4 (198.18.0.11-14) -- bridge in the hub's namespace -- hub (198.18.0.1)
#
# Every machine is a network namespace with a private /run (and, for the hub, /etc/wireguard);
# wg-quick falls back to wireguard-go without a kernel module. The script builds a tunrig for
# this run's hub (see hub_build.sh).
#
#   status_network.sh --tunrig BIN --source DIR --build-dir DIR [build options]
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or a tool or /etc/wireguard missing).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="status-network"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
# shellcheck source-path=SCRIPTDIR source=hub_build.sh
. "$here/hub_build.sh"

readonly UNDERLAY_PREFIX=198.18.0
readonly HUB_UNDERLAY=${UNDERLAY_PREFIX}.1
readonly HUB_TUNNEL=10.8.0.1
readonly HUB_FILE=/etc/wireguard/wg0.conf
readonly HUB_IF=wg0
readonly BUILD_TIMEOUT=600
readonly NETWORK_BUDGET=75
readonly WG_QUICK_WAIT=15
readonly HANDSHAKE_WAIT=10
# Seconds between n2's handshake and n1's, so that a --stale between their ages is sure to fall
# between them however the seconds tick.
readonly HANDSHAKE_GAP=4

hub_build_command_line "$@"

e2e_require wg-quick ping cmake nsenter mount bash setpriv python3
if [ ! -d /etc/wireguard ] || [ -L /etc/wireguard ]; then
  skip "/etc/wireguard is not a directory to mount over (package wireguard-tools)"
fi
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin $((2 * BUILD_TIMEOUT + NETWORK_BUDGET))

node_names=(n1 n2 n3 n4)
declare -A node_ip=([n1]=10.8.0.2 [n2]=10.8.0.3 [n3]=10.8.0.4 [n4]=10.8.0.5)
declare -A node_ns
plain() { sed 's/\x1b\[[0-9;]*m//g'; }

# 1. The hub's key pair and a tunrig built for this hub.
hub_priv=$("$tunrig" keys | sed -n 's/^PrivateKey: //p')
[[ $hub_priv =~ ^[A-Za-z0-9+/]{43}=$ ]] || fail "tunrig keys printed no key line"
hub_pub=$(printf '%s' "$hub_priv" | wg pubkey) || fail "wg pubkey refused the key of tunrig keys"
hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"
e2e_watchdog_start "$NETWORK_BUDGET"
network_started=$(date +%s%N)

# 2. The underlay, and every namespace with its private mounts.
hub_ns=tunrig-st-$sfx-hub
e2e_add_ns "$hub_ns"
ip -n "$hub_ns" link add br0 address 02:00:c6:12:00:01 type bridge || fail "bridge"
ip -n "$hub_ns" addr add "$HUB_UNDERLAY/24" dev br0 || fail "hub underlay address"
ip -n "$hub_ns" link set br0 up || fail "bridge up"
e2e_private_mounts "$hub_ns" /etc/wireguard
in_hub() { in_mnt_ns "$hub_ns" "$@"; }
k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  ns=tunrig-st-$sfx-$n
  node_ns[$n]=$ns
  e2e_add_ns "$ns"
  ip -n "$hub_ns" link add "v$n" type veth peer name eth0 netns "$ns" || fail "veth for $n"
  ip -n "$hub_ns" link set "v$n" master br0 up || fail "bridge port for $n"
  ip -n "$ns" addr add "$UNDERLAY_PREFIX.$((10 + k))/24" dev eth0 || fail "underlay address of $n"
  ip -n "$ns" link set eth0 up || fail "eth0 of $n"
  e2e_private_mounts "$ns"
done

# 3. The hub's file, the nodes, the hub up.
(umask 077 && printf '[Interface]\nPrivateKey = %s\nAddress = %s/24\nListenPort = 51820\n' \
  "$hub_priv" "$HUB_TUNNEL" >"$tmp/operator.conf") || fail "cannot write the operator's file"
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub sh -c 'umask 077 && cat >"$1"' writer "$HUB_FILE" <"$tmp/operator.conf" ||
  fail "cannot write $HUB_FILE"
out=$tmp/wireguard_configs
make_node() {
  "$hub_tunrig" generate --hostname "$1" --ip next --out "$out" "${@:2}" </dev/null >"$tmp/gen.out" ||
    fail "generate $1 exited with $?: $(cat "$tmp/gen.out")"
  grep -qxF "Address = ${node_ip[$1]}/24" "$out/${1}_wg0.conf" || fail "$1 has not ${node_ip[$1]}"
}
# orvo-sync; sets apply_command to the line it printed last.
sync_hub() {
  in_hub "$hub_tunrig" orvo-sync "$out" >"$tmp/sync.out" || fail "orvo-sync: $(cat "$tmp/sync.out")"
  apply_command=$(tail -n 1 "$tmp/sync.out")
  [ "$apply_command" = "wg syncconf $HUB_IF <(wg-quick strip $HUB_FILE)" ] ||
    fail "orvo-sync printed no syncconf line: $(cat "$tmp/sync.out")"
}
apply() { in_hub bash -c "$apply_command" || fail "'$apply_command' failed"; }
wg_quick() { # NS up|down FILE
  in_mnt_ns "$1" env WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go \
    timeout "$WG_QUICK_WAIT" wg-quick "$2" "$3" >"$tmp/wg-quick.log" 2>&1 ||
    fail "wg-quick $2 $3 in $1: $(cat "$tmp/wg-quick.log")"
}
# The hub's latest handshake with node $1, as wg has it (0: none).
hub_handshake() {
  in_hub wg show "$HUB_IF" latest-handshakes |
    awk -v k="$(cat "$out/${1}_public.key")" '$1 == k { print $2 }'
}
has_handshake() { local ts; ts=$(hub_handshake "$1"); [ "${ts:-0}" -gt 0 ]; }
# Sends one ping to the hub's tunnel address (which starts a handshake), then looks again.
poke_and_check() {
  has_handshake "$1" && return 0
  in_ns "${node_ns[$1]}" ping -c 1 -W 1 -q "$HUB_TUNNEL" >/dev/null 2>&1
  has_handshake "$1"
}
start_node() { # NAME: wg-quick up on its file, then pings until the hub has a handshake with it
  wg_quick "${node_ns[$1]}" up "$out/${1}_wg0.conf"
  wait_for "$HANDSHAKE_WAIT" poke_and_check "$1" || fail "$1: no handshake with the hub"
}

for n in n1 n2 n3; do make_node "$n"; done
sync_hub
wg_quick "$hub_ns" up "$HUB_IF"

# Every status run goes through here: its output (colours stripped) in $st, its status in
# $st_status, each output kept for the check for private keys at the end.
runs=0
run_status() {
  runs=$((runs + 1))
  in_hub "$hub_tunrig" status "$@" "$out" >"$tmp/status.$runs" 2>"$tmp/status.err"
  st_status=$?
  [ ! -s "$tmp/status.err" ] || fail "status wrote to stderr: $(cat "$tmp/status.err")"
  st=$(plain <"$tmp/status.$runs")
}
# expect_states "NAME STATE"...: the table's lines, in order, name, address and state.
expect_states() {
  local want got
  want=$(for pair in "$@"; do
    read -r n state <<<"$pair"
    echo "$n ${node_ip[$n]} $state"
  done)
  got=$(grep -v '^\[' <<<"$st" | awk '{ print $1, $2, $3 }')
  [ "$got" = "$want" ] || { printf '%s\n' "$st"; fail "status: states not as expected: $*"; }
}
expect_summary() { # LINE-AFTER-[INFO] STATUS
  [ "$(tail -n 1 <<<"$st")" = "[INFO] status: $1" ] && [ "$st_status" -eq "$2" ] ||
    { printf '%s\n' "$st"; fail "status: want '$1' and status $2, got status $st_status"; }
}

# 4. n2 first, n1 later; n3 never.
start_node n2
sleep "$HANDSHAKE_GAP"
start_node n1
run_status
expect_states "n1 up" "n2 up" "n3 never"
expect_summary "3 nodes, 2 up, 0 down, 1 never, 0 absent, 0 errors" 1
grep -qE '^n1 +10\.8\.0\.2 +up +handshake [0-9]+ s ago +rx [0-9.]+ [KM]?i?B +tx [0-9.]+ [KM]?i?B +from 198\.18\.0\.11:[0-9]+$' <<<"$st" ||
  { printf '%s\n' "$st"; fail "n1's line is not name, address, up, handshake, bytes, endpoint"; }
log "status: n1 up, n2 up, n3 never, status 1"
run_status --json
python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
states = [(n["name"], n["state"]) for n in doc["nodes"]]
assert states == [("n1", "up"), ("n2", "up"), ("n3", "never")], states
assert doc["interface"] == "wg0" and doc["counts"]["up"] == 2 and doc["findings"] == [], doc
assert doc["nodes"][2]["latest_handshake"] is None and doc["nodes"][0]["latest_handshake"] > 0
' "$tmp/status.$runs" || fail "status --json: $(cat "$tmp/status.$runs")"
[ "$st_status" -eq 1 ] || fail "status --json exited with $st_status"
log "status --json: the same states"

# 5. n2 stopped; a limit between n1's and n2's ages as wg has them.
wg_quick "${node_ns[n2]}" down "$out/n2_wg0.conf"
now=$(date +%s)
age1=$((now - $(hub_handshake n1)))
age2=$((now - $(hub_handshake n2)))
[ $((age2 - age1)) -ge 3 ] || fail "n1's and n2's handshakes are too close: $age1 s, $age2 s"
run_status --stale $((age1 + 1))
expect_states "n1 up" "n2 down" "n3 never"
expect_summary "3 nodes, 1 up, 1 down, 1 never, 0 absent, 0 errors" 1
log "status --stale $((age1 + 1)): n2 down (its handshake $age2 s old, n1's $age1 s)"

# 6. Drift: a peer by hand, a node in the file but not loaded, then the syncconf.
hand_pub=$(wg genkey | wg pubkey)
in_hub wg set "$HUB_IF" peer "$hand_pub" allowed-ips 10.8.0.99/32 || fail "wg set"
make_node n4
sync_hub
run_status
expect_states "n1 up" "n2 up" "n3 never" "n4 absent"
n4_pub=$(cat "$out/n4_public.key")
n4_line=$(in_hub grep -n -B1 "^PublicKey = $n4_pub\$" "$HUB_FILE" | sed -n 's/^\([0-9]*\)-\[Peer\]$/\1/p')
want="[ERROR] $HUB_FILE:$n4_line: peer 10.8.0.5/32 (${n4_pub:0:8}…) is not on wg0: it comes at the next restart; \`$apply_command\` loads it now
[ERROR] wg0: peer 10.8.0.99/32 (${hand_pub:0:8}…) is on the interface but not in $HUB_FILE: it goes at the next restart; \`wg syncconf\` removes it now
[INFO] status: 4 nodes, 2 up, 0 down, 1 never, 1 absent, 2 errors"
[ "$(grep '^\[' <<<"$st")" = "$want" ] || { diff <(echo "$want") <(grep '^\[' <<<"$st"); fail "drift"; }
log "status: n4 absent, its error and the hand-made peer's"
apply
run_status
expect_states "n1 up" "n2 up" "n3 never" "n4 never"
expect_summary "4 nodes, 2 up, 0 down, 2 never, 0 absent, 0 errors" 1
grep -q '^\[ERROR\]' <<<"$st" && fail "errors after the syncconf: $st"
log "after '$apply_command': no drift, n4 never"

# 7. Without the right to read the interface.
nobody_out=$(in_hub setpriv --reuid=65534 --regid=65534 --clear-groups "$hub_tunrig" status "$out" 2>&1)
nobody_status=$?
[ "$(plain <<<"$nobody_out")" = "[ERROR] wg0: wg show failed: Unable to access interface: Permission denied" ] &&
  [ "$nobody_status" -eq 1 ] || fail "status as nobody exited with $nobody_status: $nobody_out"
log "status as nobody: $(plain <<<"$nobody_out"), status 1"

# 8. n2 back, then n1's key rotated as the README says.
old_n1_key=$(cat "$out/n1_private.key")
start_node n2
n2_before=$(hub_handshake n2)
make_node n1 --force
sync_hub
apply
run_status
expect_states "n1 never" "n2 up" "n3 never" "n4 never"
wg_quick "${node_ns[n1]}" down "$out/n1_wg0.conf"
start_node n1
run_status
expect_states "n1 up" "n2 up" "n3 never" "n4 never"
[ "$(hub_handshake n2)" = "$n2_before" ] || fail "n2's handshake changed during the rotation"
log "n1's key rotated: never until it ran its new file, then up; n2's handshake kept"

# No status output holds a fragment of a private key.
keys=("$hub_priv" "$old_n1_key")
for f in "$out"/*_private.key; do keys+=("$(cat "$f")"); done
for key in "${keys[@]}"; do
  for ((i = 0; i + 12 <= 44; i += 8)); do
    grep -qF -- "${key:i:12}" "$tmp"/status.* && fail "a status output shows a private key"
  done
done
log "no private key in the $runs status outputs"
log "network phase took $((($(date +%s%N) - network_started) / 1000000)) ms; all checks passed"
exit 0
