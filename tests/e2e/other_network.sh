#!/usr/bin/env bash
# A tunrig built for another node network, -DTUNRIG_NETWORK=10.66.4.0/22 (hub 10.66.4.1, nodes
# 10.66.4.2 to 10.66.7.254), end to end:
#
#   1. its Debian version names the network;
#   2. generate and orvo-peer take addresses past 10.66.4.255 and refuse 10.8.0.5, the hub's,
#      and an address past the network, each with this network's own words;
#   3. `generate --ip next` hands out all 1,021 node addresses, none twice, the last one
#      10.66.7.254, and refuses the next naming the range; orvo-sync puts all 1,021 into a hub
#      file, and audit --hub finds them clean;
#   4. a hub and nodes at 10.66.5.7 and 10.66.7.254 (and one never started at 10.66.4.2):
#      orvo-sync, the hub up with `wg-quick up wg0`, audit --hub and orvo-sync --check clean,
#      the nodes up, handshakes, pings to the hub and from node to node through it, and status
#      with its table.
#
#   n1, n2 (198.18.0.11-12) -- bridge in the hub's namespace -- hub (198.18.0.1)
#
# Every machine is a network namespace with a private /run (and, for the hub, /etc/wireguard);
# wg-quick falls back to wireguard-go without a kernel module. The script builds its tunrig (see
# hub_build.sh) with this run's hub and the network above.
#
#   other_network.sh --tunrig BIN --source DIR --build-dir DIR [build options]
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or a tool or /etc/wireguard missing).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="other-network"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
# shellcheck source-path=SCRIPTDIR source=hub_build.sh
. "$here/hub_build.sh"

readonly BUILD_TIMEOUT=600  # configure, then build, of the tunrig for this network
# Everything after the build, enforced by a watchdog: 1,021 runs of generate over a directory
# that grows to as many nodes take most of it (8 s here, several times that under asan).
readonly AFTER_BUILD_BUDGET=300
readonly WG_QUICK_WAIT=15   # one wg-quick up or down
readonly HANDSHAKE_WAIT=10  # per node

readonly NETWORK=10.66.4.0/22 PREFIX=22 TUNNEL_HUB=10.66.4.1
readonly FIRST_NODE=10.66.4.2 LAST_NODE=10.66.7.254 NODES=1021

E2E_USAGE=$HUB_BUILD_USAGE
hub_build_read_options "$@"

e2e_require wg-quick ping cmake nsenter mount bash sysctl dpkg
e2e_require_mount_points /etc/wireguard
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin $((2 * BUILD_TIMEOUT + AFTER_BUILD_BUDGET))

# ---------------------------------------------------------------------------------------------
# 1. The hub's key pair and a tunrig built for this hub and network; the package's version.
hub_build_keys "$tunrig"
hub_build_settings=("-DTUNRIG_NETWORK=$NETWORK")
hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"
e2e_watchdog_start "$AFTER_BUILD_BUDGET"
t=$hub_tunrig

version=$(sed -n '1s/^tunrig (\(.*\)) .*/\1/p' "$hub_build_dir/packaging/changelog.Debian")
[[ $version == 1.0.0+198.18.0.1.*+net10.66.4.0-22-1 ]] ||
  fail "the package's version does not name the network: '$version'"
dpkg --validate-version "$version" || fail "'$version' is not a Debian version"
log "package version $version"

# ---------------------------------------------------------------------------------------------
# 2. Addresses taken and refused, in this network's words.
# expect_run STATUS OUTPUT CMD...: CMD's plain stdout is OUTPUT and its status STATUS; nothing
# on stderr.
expect_run() {
  local want_status=$1 want=$2 got status
  shift 2
  got=$("$@" </dev/null 2>"$tmp/err" | plain)
  status=${PIPESTATUS[0]}
  [ ! -s "$tmp/err" ] || fail "$* wrote to stderr: $(cat "$tmp/err")"
  { [ "$status" -eq "$want_status" ] && [ "$got" = "$want" ]; } || {
    printf '%s\n' "$got"
    fail "$*: want status $want_status and '$want', got status $status"
  }
}
out=$tmp/wireguard_configs
declare -A node_ip=([n1]=10.66.5.7 [n2]=$LAST_NODE [n3]=$FIRST_NODE)
declare -A node_pub node_ns
for n in n1 n2; do
  expect_run 0 "[INFO] config written: $out/${n}_wg0.conf
[INFO] set permissions: chmod 600 <file>" "$t" generate --hostname "$n" --ip "${node_ip[$n]}" --out "$out"
done
expect_run 0 "[INFO] address $FIRST_NODE (next free)
[INFO] config written: $out/n3_wg0.conf
[INFO] set permissions: chmod 600 <file>" "$t" generate --hostname n3 --ip next --out "$out"
for n in n1 n2 n3; do
  conf=$out/${n}_wg0.conf
  grep -qxF "Address = ${node_ip[$n]}/$PREFIX" "$conf" || fail "$conf has not ${node_ip[$n]}/$PREFIX"
  grep -qxF "AllowedIPs = $NETWORK" "$conf" || fail "$conf does not route $NETWORK"
  hub_build_check_node "$conf" "$HUB_UNDERLAY:$PORT"
  node_pub[$n]=$(cat "$out/${n}_public.key") || fail "no public key file for $n"
done
not_a_host="[ERROR] IP must be a host address: $TUNNEL_HUB to $LAST_NODE, written without leading zeros"
for cmd in "generate --hostname n9 --out $out --ip" "orvo-peer --name n9 --pub ${node_pub[n1]} --ip"; do
  # shellcheck disable=SC2086 # the words of the command
  expect_run 2 "[ERROR] IP must be in $NETWORK" "$t" $cmd 10.8.0.5
  # shellcheck disable=SC2086
  expect_run 2 "$not_a_host" "$t" $cmd 10.66.8.1
  # shellcheck disable=SC2086
  expect_run 2 "[ERROR] IP $TUNNEL_HUB is the hub's address" "$t" $cmd "$TUNNEL_HUB"
done
expect_run 2 "Enter IP ($NETWORK): [ERROR] IP must be in $NETWORK" \
  "$t" generate --hostname n9 --out "$out"
log "addresses past 10.66.4.255 taken; 10.8.0.5, 10.66.8.1 and the hub's refused"

# ---------------------------------------------------------------------------------------------
# 3. All 1,021 node addresses from --ip next, none twice; orvo-sync and audit of them all.
many=$tmp/many
started=$(date +%s%N)
for ((i = 1; i <= NODES; i++)); do
  "$t" generate --hostname "m$i" --ip next --out "$many" </dev/null >"$tmp/gen.out" 2>&1 ||
    fail "generate m$i --ip next exited with $?: $(cat "$tmp/gen.out")"
  sed -n 's/^.*address \([0-9.]*\) (next free)$/\1/p' "$tmp/gen.out" >>"$tmp/handed-out"
done
log "$NODES runs of generate --ip next in $((($(date +%s%N) - started) / 1000000)) ms"
[ "$(wc -l <"$tmp/handed-out")" -eq "$NODES" ] || fail "not $NODES addresses said"
[ "$(sort -u "$tmp/handed-out" | wc -l)" -eq "$NODES" ] || fail "an address was handed out twice"
[ "$(head -n 1 "$tmp/handed-out")" = "$FIRST_NODE" ] || fail "the first is not $FIRST_NODE"
[ "$(tail -n 1 "$tmp/handed-out")" = "$LAST_NODE" ] || fail "the last is not $LAST_NODE"
past=$(grep -cv '^10\.66\.4\.' "$tmp/handed-out")
[ "$past" -eq 767 ] || fail "$past addresses past 10.66.4.255, not 767"
expect_run 1 "[ERROR] no free address in $FIRST_NODE-$LAST_NODE" \
  "$t" generate --hostname m0 --ip next --out "$many"

many_hub=$tmp/many-hub.conf
e2e_hub_interface "$many_hub" "$hub_priv" "$TUNNEL_HUB/$PREFIX" "$PORT"
"$t" orvo-sync --hub "$many_hub" "$many" >"$tmp/sync.out" 2>&1 ||
  fail "orvo-sync of $NODES nodes exited with $?: $(tail -n 5 "$tmp/sync.out")"
added=$(plain <"$tmp/sync.out" | grep -c '^\[INFO\] added m')
[ "$added" -eq "$NODES" ] || fail "orvo-sync added $added peers, not $NODES"
[ "$(grep -c '^AllowedIPs = 10\.66\.[4-7]\.[0-9]*/32$' "$many_hub")" -eq "$NODES" ] ||
  fail "the hub file has not $NODES peers of the network"
expect_run 0 "[INFO] audit: $((NODES + 1)) files, $NODES nodes, 0 errors, 0 warnings" \
  "$t" audit --hub "$many_hub" "$many"
log "orvo-sync put $NODES peers into a hub file, audit --hub: clean"

# ---------------------------------------------------------------------------------------------
# 4. The hub and two nodes on WireGuard.
hub_ns=tunrig-on-$sfx-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24" forwarding
e2e_private_mounts "$hub_ns" /etc/wireguard
in_hub() { in_ns "$hub_ns" "$@"; }
k=0
for n in n1 n2; do
  k=$((k + 1))
  node_ns[$n]=tunrig-on-$sfx-$n
  e2e_add_ns "${node_ns[$n]}"
  e2e_bridge_port "$hub_ns" "${node_ns[$n]}" "v$n" "$UNDERLAY_PREFIX.$((10 + k))/24"
  e2e_private_mounts "${node_ns[$n]}"
done
e2e_hub_interface "$tmp/operator.conf" "$hub_priv" "$TUNNEL_HUB/$PREFIX" "$PORT"
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub sh -c 'umask 077 && cat >"$1"' writer "$HUB_FILE" <"$tmp/operator.conf" ||
  fail "cannot write $HUB_FILE"
in_hub "$t" orvo-sync "$out" >"$tmp/sync.out" 2>&1 || fail "orvo-sync: $(cat "$tmp/sync.out")"
for n in n1 n2 n3; do
  grep -qF "added $n ${node_ip[$n]}" "$tmp/sync.out" || fail "orvo-sync did not add $n: $(cat "$tmp/sync.out")"
done
e2e_wg_quick "$WG_QUICK_WAIT" "$hub_ns" up "$HUB_IF"
expect_run 0 "[INFO] audit: 4 files, 3 nodes, 0 errors, 0 warnings" in_hub "$t" audit --hub "$HUB_FILE" "$out"
expect_run 0 "[INFO] $HUB_FILE: up to date" in_hub "$t" orvo-sync --check "$out"
log "orvo-sync, the hub up ($(e2e_wg_implementation)); audit --hub and orvo-sync --check clean"

for n in n1 n2; do
  since=$(date +%s)
  e2e_wg_quick "$WG_QUICK_WAIT" "${node_ns[$n]}" up "$out/${n}_wg0.conf"
  e2e_wait_handshake "$n and the hub" "$HANDSHAKE_WAIT" "${node_ns[$n]}" "${n}_wg0" \
    "$hub_pub" "$TUNNEL_HUB" "$since"
done
# ping_ok NODE TARGET: three echo requests, all answered.
ping_ok() {
  in_ns "${node_ns[$1]}" ping -c 3 -i 0.2 -w 5 -q "$2" >"$tmp/ping.out" 2>&1 || {
    cat "$tmp/ping.out"
    fail "$1 cannot ping $2"
  }
}
ping_ok n1 "$TUNNEL_HUB"
ping_ok n2 "$TUNNEL_HUB"
ping_ok n1 "${node_ip[n2]}" # node to node, forwarded by the hub
ping_ok n2 "${node_ip[n1]}"
log "n1 ${node_ip[n1]} and n2 ${node_ip[n2]}: handshakes, pings to the hub and to each other"

st=$(in_hub "$t" status "$out" 2>"$tmp/err" | plain)
st_status=${PIPESTATUS[0]}
[ ! -s "$tmp/err" ] || fail "status wrote to stderr: $(cat "$tmp/err")"
got=$(grep -v '^\[' <<<"$st" | awk '{ print $1, $2, $3 }')
want="n3 ${node_ip[n3]} never
n1 ${node_ip[n1]} up
n2 ${node_ip[n2]} up"
{ [ "$got" = "$want" ] && [ "$st_status" -eq 1 ] &&
  [ "$(tail -n 1 <<<"$st")" = "[INFO] status: 3 nodes, 2 up, 0 down, 1 never, 0 absent, 0 errors" ]; } || {
  printf '%s\n' "$st"
  fail "status exited with $st_status; the table is not n3 never, n1 up, n2 up"
}
log "status, in address order: n3 never, n1 up, n2 up; status 1"

log "all checks passed"
exit 0
