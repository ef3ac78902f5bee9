#!/usr/bin/env bash
# A fault audit catches, shown on a real network: two nodes given the same address.
#
#   n1 10.8.0.2 --\
#                  +-- bridge in the hub's namespace, underlay 198.18.0.0/24 -- hub 10.8.0.1
#   n2 10.8.0.2 --/        (after the fix: n2 10.8.0.3)
#
# `generate` itself refuses to give n2 the address n1's file holds, so n2 is made in another
# directory and copied in, as happens when nodes are made in two places. The hub's file has a
# [Peer] for each, both with AllowedIPs 10.8.0.2/32. WireGuard gives the route to the later
# peer, so the hub drops what the earlier node sends it: n1 has a handshake but no tunnel.
# `tunrig audit --hub` on the same files must say so, at n2's Address line naming n1's; after
# the fix (`generate --hostname n2 --ip next --force` moves n2 to the next free address and says
# why, the hub's peer for it replaced) audit must find no error and every node must reach the
# hub and the other node.
#
# The node files come from this build's `generate` (built for the placeholder hub); their hub
# [Peer] lines are then pointed at this run's hub, and audit checks them against the hub file.
#
#   audit_fault.sh --tunrig BIN
#
# Exit status: 0 all checks passed, 1 a check failed, 77 skipped (not root, or no /dev/net/tun,
# network namespaces, wg, wg-quick, wireguard-go, ping or sysctl).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="audit-fault"
E2E_USAGE="--tunrig BIN"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"

readonly BUDGET=50           # seconds for the whole run, enforced by a watchdog
readonly SHARED_IP=10.8.0.2
readonly FIXED_IP=10.8.0.3
readonly HANDSHAKE_WAIT=12   # per node
readonly PLACEHOLDER_PEER_KEY="PublicKey = OrvoHubPlaceholderPublicKeyReplaceBeforeUsA="
readonly PLACEHOLDER_ENDPOINT="Endpoint = orvo.example.net:$PORT"

e2e_tunrig_options "$@"

e2e_require wg-quick ping sysctl
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin "$BUDGET"
# Every output of tunrig is kept, and searched for the keys of the run at its end.
e2e_recorded tunrig

# ---------------------------------------------------------------------------------------------
# 1. The files: this run's hub, and two nodes generated with the same address.
hub_priv=$(wg genkey) || fail "wg genkey"
hub_pub=$(printf '%s' "$hub_priv" | wg pubkey) || fail "wg pubkey"
nodes=$tmp/nodes
hub_dir=$tmp/hub
mkdir -m 700 "$hub_dir" || fail "mkdir $hub_dir"
hub_conf=$hub_dir/wg0.conf

address_line() { grep -n -m 1 '^Address = ' "$1" | cut -d: -f1; }

declare -A node_ip node_pub
# make_node_in DIR NAME IP [ARG...]: NAME's files from generate (with ARGs) in DIR, its hub
# [Peer] naming this run's hub; node_ip gets the address generate wrote, `generated` what it said.
make_node_in() {
  local dir=$1 n=$2 ip=$3 conf=$1/${2}_wg0.conf
  shift 3
  generated=$("$tunrig" generate --hostname "$n" --ip "$ip" --out "$dir" "$@" </dev/null) ||
    fail "tunrig generate --hostname $n --ip $ip exited with $?: $generated"
  { grep -qxF "$PLACEHOLDER_PEER_KEY" "$conf" && grep -qxF "$PLACEHOLDER_ENDPOINT" "$conf"; } ||
    fail "$conf does not name the built-in placeholder hub"
  sed -i -e "s|^$PLACEHOLDER_PEER_KEY\$|PublicKey = $hub_pub|" \
    -e "s|^$PLACEHOLDER_ENDPOINT\$|Endpoint = $HUB_UNDERLAY:$PORT|" "$conf" || fail "sed $conf"
  node_ip[$n]=$(sed -n 's|^Address = \(.*\)/24$|\1|p' "$conf")
  node_pub[$n]=$(cat "$dir/${n}_public.key")
}
# make_node NAME IP [ARG...]: the same in the nodes' directory.
make_node() { make_node_in "$nodes" "$@"; }

# write_hub_conf NODE...: the hub's file with a [Peer] from orvo-peer for each NODE, in order.
write_hub_conf() {
  local n out
  e2e_hub_interface "$hub_conf" "$hub_priv" "$HUB_TUNNEL/24" "$PORT"
  for n in "$@"; do
    out=$("$tunrig" orvo-peer --name "$n" --pub "${node_pub[$n]}" --ip "${node_ip[$n]}") ||
      fail "tunrig orvo-peer for $n exited with $?: $out"
    # Three banner lines come first; the block is what follows.
    printf '\n%s\n' "$(printf '%s\n' "$out" | tail -n +4)" >>"$hub_conf"
  done
}

make_node n1 "$SHARED_IP"
n1_at=$nodes/n1_wg0.conf:$(address_line "$nodes/n1_wg0.conf")
# generate refuses the address n1 holds, before it writes anything.
refused=$("$tunrig" generate --hostname n2 --ip "$SHARED_IP" --out "$nodes" </dev/null)
refused_status=$?
{ [ "$refused_status" -eq 1 ] &&
  [ "$(plain <<<"$refused")" = "[ERROR] address $SHARED_IP already used by $n1_at" ] &&
  [ ! -e "$nodes/n2_wg0.conf" ] && [ ! -e "$nodes/n2_private.key" ]; } ||
  fail "generate gave n2 n1's address (status $refused_status): $refused"
log "generate refuses n2 at $SHARED_IP: $(plain <<<"$refused")"
# Made elsewhere and copied in, n2 shares it.
make_node_in "$tmp/elsewhere" n2 "$SHARED_IP"
mv "$tmp/elsewhere"/n2_* "$nodes/" || fail "mv n2's files into $nodes"
write_hub_conf n1 n2
log "n1 and n2 both at $SHARED_IP; hub peers: n1 then n2"

# ---------------------------------------------------------------------------------------------
# 2. audit on the faulty files: status 1, the finding at n2's Address line naming n1's.
run_audit() {
  audit_out=$(timeout 10 "$tunrig" audit --hub "$hub_conf" "$nodes" 2>"$tmp/audit.err")
  audit_status=$?
  audit_out=$(plain <<<"$audit_out")
  [ ! -s "$tmp/audit.err" ] || fail "audit wrote to stderr: $(cat "$tmp/audit.err")"
  # Three files (two nodes and the hub's), two of them nodes.
  grep -qE '^\[INFO\] audit: 3 files, 2 nodes, [0-9]+ errors, [0-9]+ warnings$' \
    <<<"$(tail -n 1 <<<"$audit_out")" || {
    printf '%s\n' "$audit_out"
    fail "audit's last line is not its summary of 3 files and 2 nodes"
  }
}

run_audit
n2_at=$nodes/n2_wg0.conf:$(address_line "$nodes/n2_wg0.conf")
[ "$audit_status" -eq 1 ] || {
  printf '%s\n' "$audit_out"
  fail "audit exited with $audit_status on two nodes with one address (want 1)"
}
finding=$(grep -F "[ERROR] $n2_at: " <<<"$audit_out" | grep -F "$n1_at")
[ -n "$finding" ] || {
  printf '%s\n' "$audit_out"
  fail "audit has no error at $n2_at naming $n1_at"
}
log "audit, status 1, at n2's Address line: $finding"
printf '%s\n' "$audit_out" | sed 's/^/    /'

# ---------------------------------------------------------------------------------------------
# 3. The network: a bridge in the hub's namespace, one veth pair per node.
hub_ns=tunrig-af-$sfx-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24" forwarding

declare -A node_ns node_if
# add_node NAME HOST-NUMBER: NAME's namespace, eth0 at 198.18.0.HOST-NUMBER on the bridge, and
# its wireguard-go interface.
add_node() {
  local ns=tunrig-af-$sfx-$1
  e2e_add_ns "$ns"
  e2e_bridge_port "$hub_ns" "$ns" "v$1" "$UNDERLAY_PREFIX.$2/24"
  node_ns[$1]=$ns
  node_if[$1]=tgf$sfx$2
  e2e_start_wg "$ns" "${node_if[$1]}"
}

hub_if=tgf${sfx}h
e2e_start_wg "$hub_ns" "$hub_if"
e2e_load "$hub_ns" "$hub_if" "$hub_conf"
add_node n1 11
add_node n2 12
for n in n1 n2; do
  e2e_load "${node_ns[$n]}" "${node_if[$n]}" "$nodes/${n}_wg0.conf"
  e2e_underlay_ok "$n" "${node_ns[$n]}" "$HUB_UNDERLAY"
done

# ---------------------------------------------------------------------------------------------
# 4. What the fault does: n1's tunnel comes up, but the hub routes its address to n2.
pings() { in_ns "${node_ns[$1]}" ping -c 3 -i 0.2 -W 1 -q "$2" >/dev/null 2>&1; }
hub_routes_for() { in_ns "$hub_ns" wg show "$hub_if" allowed-ips | awk -v k="$1" '$1 == k { $1 = ""; print substr($0, 2) }'; }

for n in n1 n2; do
  e2e_wait_handshake "$n and the hub" "$HANDSHAKE_WAIT" "${node_ns[$n]}" "${node_if[$n]}" \
    "$hub_pub" "$HUB_TUNNEL"
done
log "hub's routes: n1 -> $(hub_routes_for "${node_pub[n1]}"), n2 -> $(hub_routes_for "${node_pub[n2]}")"
[ "$(hub_routes_for "${node_pub[n1]}")" = "(none)" ] ||
  fail "the hub kept a route for n1 although n2's peer has the same AllowedIPs"
[ "$(hub_routes_for "${node_pub[n2]}")" = "$SHARED_IP/32" ] || fail "the hub has no route to n2"
wait_for 5 pings n2 "$HUB_TUNNEL" || fail "n2 (which has the route) cannot ping the hub"
pings n1 "$HUB_TUNNEL" && fail "n1 reached the hub although the hub routes $SHARED_IP to n2"
# wireguard-go names a peer by the first and last four characters of its key.
n1_short="peer(${node_pub[n1]:0:4}…${node_pub[n1]:39:4})"
dropped=$(grep -cF "packet with disallowed source address from $n1_short" "$tmp/log/$hub_if.log")
log "n2 pings the hub; n1 has a handshake but its pings to $HUB_TUNNEL are lost" \
  "(the hub logged $dropped packet(s) from $n1_short with a source it does not route to it)"

# ---------------------------------------------------------------------------------------------
# 5. The fix: n2 made again with --ip next, which moves it off the address n1 holds; the hub's
# peer for it replaced.
fixed=$(date +%s)
make_node n2 next --force
moved="[INFO] address $FIXED_IP (next free; $nodes/n2_wg0.conf had address $SHARED_IP already used by $n1_at)"
{ [ "$(plain <<<"$generated" | head -n 1)" = "$moved" ] && [ "${node_ip[n2]}" = "$FIXED_IP" ]; } ||
  fail "generate --ip next did not move n2 to $FIXED_IP: $generated"
log "generate --ip next moves n2: $moved"
write_hub_conf n1 n2
run_audit
{ [ "$audit_status" -eq 0 ] && ! grep -q '^\[ERROR\]' <<<"$audit_out"; } || {
  printf '%s\n' "$audit_out"
  fail "audit exited with $audit_status after the fix (want 0, no error)"
}
log "audit after the fix, status 0: $(tail -n 1 <<<"$audit_out")"

e2e_load "$hub_ns" "$hub_if" "$hub_conf" syncconf
e2e_load "${node_ns[n2]}" "${node_if[n2]}" "$nodes/n2_wg0.conf"
# A handshake of the fixed n2, not one left from before the fix.
e2e_wait_handshake "n2 and the hub after the fix" "$HANDSHAKE_WAIT" "${node_ns[n2]}" \
  "${node_if[n2]}" "$hub_pub" "$HUB_TUNNEL" "$fixed"
for n in n1 n2; do
  wait_for 5 pings "$n" "$HUB_TUNNEL" || fail "$n cannot ping the hub after the fix"
done
wait_for 5 pings n1 "$FIXED_IP" || fail "n1 cannot ping n2 ($FIXED_IP) after the fix"
log "after the fix every node pings the hub, and n1 pings n2 through it"
# The search at the end finds what it looks for: an output holding 8 characters of a key fails.
probe=$tmp/outputs/probe
printf 'key %s\n' "$(head -c 20 "$nodes/n1_private.key" | tail -c 8)" >"$probe"
# shellcheck disable=SC2119 # no directory but $tmp
e2e_no_key_leak >"$tmp/leak.out" && fail "the search for keys in outputs missed $probe"
grep -qF "$probe holds 8 characters of" "$tmp/leak.out" || fail "the search said: $(cat "$tmp/leak.out")"
rm -f "$probe"
log "all checks passed"
exit 0
