#!/usr/bin/env bash
# A network behind a node, on real WireGuard: a hub, a site (site1) with a LAN behind it (a host
# at 192.168.10.5 in a namespace of its own), and two wg_only nodes, n1 and n2.
#
#   1. the hub, n1 and n2 up; `generate --route 192.168.10.0/24` makes site1, naming the node
#      files that lack the route, and audit warns of each ("cannot reach ... behind site1");
#   2. `route --update-nodes` rewrites both files (keys kept), but only n1 runs its new one;
#      `orvo-sync --apply` puts site1 on the hub with the route in its AllowedIPs and adds the
#      kernel route ("[INFO] wg0: route 192.168.10.0/24 added"), as `wg-quick up` would;
#   3. n1 pings 192.168.10.5 through the hub, n2 (its file not updated) cannot; n2 runs its new
#      file: it can;
#   4. a route the hub already has some other way (a LAN of its own) is refused by --apply,
#      named with that way, and the peers are applied anyway;
#   5. `route site1 --remove` and `orvo-sync --apply`: the kernel route goes, the pings stop.
# At every step every node still reaches the hub and the other nodes through its tunnel.
#
#   n1, n2, site1 (198.18.0.11-13) -- bridge in the hub's namespace -- hub (198.18.0.1)
#   site1 lan0 192.168.10.1/24 -- veth -- lan host 192.168.10.5 (default route via site1)
#
# The script builds a tunrig for this run's hub (see hub_build.sh).
#
#   site_routes.sh --tunrig BIN --source DIR --build-dir DIR [build options]
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or a tool or /etc/wireguard missing).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="site-routes"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
# shellcheck source-path=SCRIPTDIR source=hub_build.sh
. "$here/hub_build.sh"

readonly BUILD_TIMEOUT=600 # configure, then build, of the tunrig for this hub
readonly NETWORK_BUDGET=90 # everything after the build, enforced by a watchdog
readonly WG_QUICK_WAIT=15  # one wg-quick up or down
readonly HANDSHAKE_WAIT=10 # per node
readonly ROUTE=192.168.10.0/24 LAN_HOST=192.168.10.5 OTHER_LAN=192.168.30.0/24

E2E_USAGE=$HUB_BUILD_USAGE
hub_build_read_options "$@"

e2e_require wg-quick ping cmake nsenter mount bash
e2e_require_mount_points /etc/wireguard
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin $((2 * BUILD_TIMEOUT + NETWORK_BUDGET))

node_names=(n1 n2 site1)
declare -A node_ip=([n1]=10.8.0.2 [n2]=10.8.0.3 [site1]=10.8.0.4)
declare -A node_ns

# ---------------------------------------------------------------------------------------------
# The hub's key pair and a tunrig built for this hub; the namespaces.
hub_build_keys "$tunrig"
hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"
e2e_watchdog_start "$NETWORK_BUDGET"
network_started=$(date +%s%N)

hub_ns=tunrig-sr-$sfx-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24" forwarding
e2e_private_mounts "$hub_ns" /etc/wireguard
in_hub() { in_ns "$hub_ns" "$@"; }
k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  node_ns[$n]=tunrig-sr-$sfx-$n
  e2e_add_ns "${node_ns[$n]}"
  e2e_bridge_port "$hub_ns" "${node_ns[$n]}" "v$n" "$UNDERLAY_PREFIX.$((10 + k))/24"
  e2e_private_mounts "${node_ns[$n]}"
done
# The LAN behind site1: its host routes back through site1, which forwards.
lan_ns=tunrig-sr-$sfx-lan
e2e_add_ns "$lan_ns"
ip -n "${node_ns[site1]}" link add lan0 type veth peer name eth0 netns "$lan_ns" ||
  fail "the LAN's veth pair"
ip -n "${node_ns[site1]}" addr add 192.168.10.1/24 dev lan0 || fail "site1's LAN address"
ip -n "${node_ns[site1]}" link set lan0 up || fail "site1's LAN up"
ip -n "$lan_ns" addr add "$LAN_HOST/24" dev eth0 || fail "the LAN host's address"
ip -n "$lan_ns" link set eth0 up || fail "the LAN host's link"
ip -n "$lan_ns" route add default via 192.168.10.1 || fail "the LAN host's route back"
in_ns "${node_ns[site1]}" sysctl -qw net.ipv4.ip_forward=1 || fail "forwarding on site1"

# ---------------------------------------------------------------------------------------------
# Helpers.
out=$tmp/wireguard_configs
wg_quick() { e2e_wg_quick "$WG_QUICK_WAIT" "$@"; } # NS up|down WHAT
# run_tunrig NAME ARG...: the hub's tunrig in the hub's namespace; its output, colours
# stripped, in $tmp/NAME.out, its status in $ran.
run_tunrig() {
  local name=$1
  shift
  in_hub "$hub_tunrig" "$@" >"$tmp/$name.raw" 2>"$tmp/$name.err"
  ran=$?
  [ ! -s "$tmp/$name.err" ] || fail "tunrig $1 wrote to stderr: $(cat "$tmp/$name.err")"
  plain <"$tmp/$name.raw" >"$tmp/$name.out"
}
# expect_out NAME TEXT: the output of run NAME is TEXT.
expect_out() {
  [ "$(cat "$tmp/$1.out")" = "$2" ] || {
    diff <(echo "$2") "$tmp/$1.out"
    fail "$1 did not say what it should"
  }
}
make_node() {
  "$hub_tunrig" generate --hostname "$1" --ip next --out "$out" "${@:2}" </dev/null \
    >"$tmp/gen-$1.out" || fail "generate $1 exited with $?: $(cat "$tmp/gen-$1.out")"
  grep -qxF "Address = ${node_ip[$1]}/24" "$out/${1}_wg0.conf" || fail "$1 has not ${node_ip[$1]}"
  hub_build_check_node "$out/${1}_wg0.conf" "$HUB_UNDERLAY:$PORT"
}
# start_node NAME: wg-quick up on its file (as it is now), and a handshake of this start.
start_node() {
  local since
  since=$(date +%s)
  wg_quick "${node_ns[$1]}" up "$out/${1}_wg0.conf"
  e2e_wait_handshake "$1 and the hub" "$HANDSHAKE_WAIT" "${node_ns[$1]}" "${1}_wg0" \
    "$hub_pub" "$HUB_TUNNEL" "$since"
}
restart_node() {
  wg_quick "${node_ns[$1]}" down "$out/${1}_wg0.conf"
  start_node "$1"
}
# ping_from NS TARGET: up to 3 echo requests, one answer is enough.
ping_from() { in_ns "$1" ping -c 3 -i 0.3 -W 1 -q "$2" >/dev/null 2>&1; }
reaches() { ping_from "${node_ns[$1]}" "$LAN_HOST"; }
# Every tunnel as it was: each node reaches the hub and the other nodes.
tunnels_ok() {
  local n m
  for n in "$@"; do
    ping_from "${node_ns[$n]}" "$HUB_TUNNEL" || fail "$1 ($2): $n no longer reaches the hub"
    for m in "$@"; do
      [ "$n" = "$m" ] && continue
      ping_from "${node_ns[$n]}" "${node_ip[$m]}" || fail "$n no longer reaches $m"
    done
  done
}
hub_route() { in_hub ip -4 route show "$ROUTE"; }

# ---------------------------------------------------------------------------------------------
# 1. The hub, n1 and n2; then site1 with its route.
e2e_hub_interface "$tmp/operator.conf" "$hub_priv" "$HUB_TUNNEL/24" "$PORT"
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub sh -c 'umask 077 && cat >"$1"' writer "$HUB_FILE" <"$tmp/operator.conf" ||
  fail "cannot write $HUB_FILE"
make_node n1
make_node n2
run_tunrig sync orvo-sync "$out"
[ "$ran" -eq 0 ] || fail "orvo-sync: $(cat "$tmp/sync.out")"
wg_quick "$hub_ns" up "$HUB_IF"
start_node n1
start_node n2
tunnels_ok n1 n2
make_node site1 --route "$ROUTE"
grep -qxF "[WARN] $out/n1_wg0.conf lacks $ROUTE; run tunrig route --update-nodes" \
  <(plain <"$tmp/gen-site1.out") || fail "generate --route did not name n1: $(cat "$tmp/gen-site1.out")"
grep -qxF "# tunrig: routes $ROUTE" "$out/site1_wg0.conf" || fail "site1 has no routes line"
run_tunrig audit audit "$out"
for n in n1 n2; do
  grep -qE "^\[WARN\] $out/${n}_wg0.conf:[0-9]+: cannot reach $ROUTE behind site1; run tunrig route --update-nodes\$" \
    "$tmp/audit.out" || fail "audit did not warn that $n cannot reach the site: $(cat "$tmp/audit.out")"
done
log "generate --route $ROUTE: site1 made, n1 and n2 named; audit warns of both"

# ---------------------------------------------------------------------------------------------
# 2. The node files updated (only n1 runs its new file), the hub applied.
n1_key=$(cat "$out/n1_private.key")
run_tunrig update route --update-nodes --out "$out"
[ "$ran" -eq 0 ] || fail "route --update-nodes: $(cat "$tmp/update.out")"
for n in n1 n2; do
  grep -qxF "[INFO] updated $out/${n}_wg0.conf: AllowedIPs = 10.8.0.0/24, $ROUTE" "$tmp/update.out" ||
    fail "route --update-nodes did not update $n: $(cat "$tmp/update.out")"
done
[ "$(cat "$out/n1_private.key")" = "$n1_key" ] || fail "route --update-nodes changed n1's key"
run_tunrig apply orvo-sync "$out" --apply
[ "$ran" -eq 0 ] || fail "orvo-sync --apply: $(cat "$tmp/apply.out")"
grep -qxF "[INFO] $HUB_IF: route $ROUTE added" "$tmp/apply.out" ||
  fail "orvo-sync --apply added no route: $(cat "$tmp/apply.out")"
in_hub grep -qxF "AllowedIPs = ${node_ip[site1]}/32, $ROUTE" "$HUB_FILE" ||
  fail "the hub's file has not the site's AllowedIPs"
[ -n "$(hub_route)" ] || fail "the hub has no kernel route to $ROUTE"
grep -q "dev $HUB_IF" <<<"$(hub_route)" || fail "the hub routes $ROUTE elsewhere: $(hub_route)"
log "route --update-nodes: n1 and n2 rewritten, keys kept; orvo-sync --apply: $(hub_route)"

# ---------------------------------------------------------------------------------------------
# 3. The pings: n1 runs its new file, n2 still its old one.
start_node site1
restart_node n1
tunnels_ok n1 n2 site1
reaches n1 || fail "n1 does not reach $LAN_HOST behind site1"
reaches n2 && fail "n2 reaches $LAN_HOST without the route in its file"
log "n1 pings $LAN_HOST through the hub; n2, its file not copied again, cannot"
restart_node n2
reaches n2 || fail "n2 does not reach $LAN_HOST after running its new file"
tunnels_ok n1 n2 site1
log "n2 on its new file pings $LAN_HOST too; every tunnel still up"

# ---------------------------------------------------------------------------------------------
# 4. A route the hub has already some other way: refused, named, the peers applied.
ip -n "$hub_ns" link add lan9 type veth peer name lan9b || fail "the hub's own LAN"
ip -n "$hub_ns" addr add 192.168.30.1/24 dev lan9 || fail "the hub's own LAN address"
ip -n "$hub_ns" link set lan9b up || fail "the hub's own LAN up"
ip -n "$hub_ns" link set lan9 up || fail "the hub's own LAN up"
run_tunrig route30 route site1 --add "$OTHER_LAN" --out "$out"
[ "$ran" -eq 0 ] || fail "route --add $OTHER_LAN: $(cat "$tmp/route30.out")"
run_tunrig apply30 orvo-sync "$out" --apply
[ "$ran" -eq 1 ] || fail "orvo-sync --apply over the hub's own LAN exited with $ran"
way=$(in_hub ip -4 route show match "$OTHER_LAN" | grep -v '^default' | sed 's/ *$//')
grep -qxF "[ERROR] $HUB_IF: route $OTHER_LAN not added: the hub routes it already: \"$way\"" \
  "$tmp/apply30.out" || fail "orvo-sync --apply did not name the other way: $(cat "$tmp/apply30.out")"
grep -qxF "[INFO] $HUB_IF: 1 peer changed" "$tmp/apply30.out" ||
  fail "the peers were not applied: $(cat "$tmp/apply30.out")"
in_hub ip -4 route show "$OTHER_LAN" | grep -q "dev lan9" || fail "the hub's own LAN was moved"
in_hub ip -4 route show "$OTHER_LAN" | grep -q "dev $HUB_IF" && fail "$OTHER_LAN routed into wg0"
run_tunrig remove30 route site1 --remove "$OTHER_LAN" --out "$out"
run_tunrig apply30b orvo-sync "$out" --apply
[ "$ran" -eq 0 ] || fail "orvo-sync --apply without $OTHER_LAN: $(cat "$tmp/apply30b.out")"
tunnels_ok n1 n2 site1
log "a route over the hub's own LAN: refused with \"$way\", the peer applied, the LAN kept"

# ---------------------------------------------------------------------------------------------
# 5. The route taken out: off the hub, the pings stop.
run_tunrig remove route site1 --remove "$ROUTE" --out "$out"
[ "$ran" -eq 0 ] || fail "route --remove: $(cat "$tmp/remove.out")"
run_tunrig apply2 orvo-sync "$out" --apply
[ "$ran" -eq 0 ] || fail "orvo-sync --apply after --remove: $(cat "$tmp/apply2.out")"
grep -qxF "[INFO] $HUB_IF: route $ROUTE removed" "$tmp/apply2.out" ||
  fail "orvo-sync --apply removed no route: $(cat "$tmp/apply2.out")"
[ -z "$(hub_route)" ] || fail "the hub still routes $ROUTE: $(hub_route)"
reaches n1 && fail "n1 still reaches $LAN_HOST after the route was removed"
tunnels_ok n1 n2 site1
run_tunrig apply3 orvo-sync "$out" --apply
expect_out apply3 "[INFO] $HUB_FILE: up to date
[INFO] $HUB_IF: already in step"
log "route removed: off the hub, no ping; every tunnel still up"
log "network phase took $((($(date +%s%N) - network_started) / 1000000)) ms; all checks passed"
exit 0
