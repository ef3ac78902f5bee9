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

# Generous upper bounds; a healthy run needs a fraction of each.
# Configure and build of the tunrig for this hub: on 2 cores under asan, beside the other e2e
# builds, they took over 150 s.
readonly BUILD_TIMEOUT=600
readonly NETWORK_BUDGET=45   # everything after the build, enforced by a watchdog
readonly HANDSHAKE_WAIT=15   # per node
readonly CONTROL_WAIT=7      # the refused node gets this long (wireguard-go retries after 5 s)

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="wg-network"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
# shellcheck source-path=SCRIPTDIR source=hub_build.sh
. "$here/hub_build.sh"

E2E_USAGE=$HUB_BUILD_USAGE
hub_build_read_options "$@"

e2e_require wg-quick ping sysctl cmake
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin $((2 * BUILD_TIMEOUT + NETWORK_BUDGET))
ns_prefix="tunrig-e2e-$sfx"

# ---------------------------------------------------------------------------------------------
# 1. The hub's key pair, and a tunrig built for this hub.
hub_build_keys "$tunrig"
log "hub public key $hub_pub, endpoint $HUB_UNDERLAY:$PORT"
hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"
# From here on only bounded network work is left; the watchdog makes sure it stays that way.
e2e_watchdog_start "$NETWORK_BUDGET"
# Every handshake the checks see must be one of this run's network.
network_started=$(date +%s)

# ---------------------------------------------------------------------------------------------
# 2. The node files and the hub's configuration.
out=$tmp/out
mkdir -p "$tmp/hub" "$tmp/control"
hub_conf=$tmp/hub/orvo.conf
e2e_hub_interface "$hub_conf" "$hub_priv" "$HUB_TUNNEL/24" "$PORT"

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
  hub_build_check_node "$conf" "$HUB_UNDERLAY:$PORT"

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
log "generated $(cd "$out" && echo *)"

# ---------------------------------------------------------------------------------------------
# 3. The underlay: a bridge in the hub's namespace, one veth pair per node.
hub_ns=$ns_prefix-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24" forwarding

# For full_tunnel the file also asks for DNS servers and, through AllowedIPs 0.0.0.0/0 and ::/0,
# for default routes over the tunnel. e2e_load sets neither: DNS would rewrite the host's
# resolver configuration, and the default routes (wg-quick puts them in a table of their own
# with a fwmark rule so the tunnel's own packets bypass them) would only lead to a hub with no
# onward route. The tunnel subnet route from the Address line, plus the underlay's own
# connected route, is all the checks need, and keeps the hub's endpoint reachable.
# full_tunnel.sh brings such a node up with the real wg-quick, DNS and routes included.
# add_node NAME HOST-NUMBER IFACE FILE: NAME's namespace, eth0 at 198.18.0.HOST-NUMBER on the
# bridge, and wireguard-go's IFACE there loaded with FILE.
add_node() {
  local ns=$ns_prefix-$1
  e2e_add_ns "$ns"
  e2e_bridge_port "$hub_ns" "$ns" "v$1" "$UNDERLAY_PREFIX.$2/24"
  e2e_start_wg "$ns" "$3"
  e2e_load "$ns" "$3" "$4"
}

hub_if=tg${sfx}h
e2e_start_wg "$hub_ns" "$hub_if"
e2e_load "$hub_ns" "$hub_if" "$hub_conf"

# Node K gets underlay host number 10+K and interface tg<suffix>K.
declare -A node_ns node_if
k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  node_ns[$n]=$ns_prefix-$n
  node_if[$n]=tg${sfx}$k
  add_node "$n" $((10 + k)) "${node_if[$n]}" "$out/${n}_wg0.conf"
done
log "namespaces up: ${e2e_namespaces[*]}"

# ---------------------------------------------------------------------------------------------
# 4. Checks.
for n in "${node_names[@]}"; do e2e_underlay_ok "$n" "${node_ns[$n]}" "$HUB_UNDERLAY"; done

for n in "${node_names[@]}"; do
  e2e_wait_handshake "$n and the hub" "$HANDSHAKE_WAIT" "${node_ns[$n]}" "${node_if[$n]}" \
    "$hub_pub" "$HUB_TUNNEL" "$network_started"
  ts=$(e2e_latest_handshake "${node_ns[$n]}" "${node_if[$n]}" "$hub_pub")
  log "handshake $n <-> hub: latest $(($(date +%s) - ts))s ago"
done
for n in "${node_names[@]}"; do
  handshake_with "$hub_ns" "$hub_if" "${node_pub[$n]}" "$network_started" ||
    fail "hub shows no handshake with $n"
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
val_plain=$(plain <<<"$val_out")
for n in "${node_names[@]}"; do
  # The lines from this file's banner to the next banner must include "file is valid".
  section=$(printf '%s\n' "$val_plain" |
    awk -v f="$out/${n}_wg0.conf" '/^Validating: / { on = ($0 == ("Validating: " f)) } on')
  if ! grep -qxF "[INFO] file is valid" <<<"$section"; then
    printf '%s\n' "$val_plain"
    fail "tunrig validate does not report $out/${n}_wg0.conf as valid"
  fi
done
[ "$val_status" -eq 0 ] || {
  printf '%s\n' "$val_plain"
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
add_node nx 14 "$nx_if" "$control"
e2e_underlay_ok "the control node" "$nx_ns" "$HUB_UNDERLAY"
if wait_for "$CONTROL_WAIT" e2e_poke_handshake "$nx_ns" "$nx_if" "$hub_pub" "$HUB_TUNNEL"; then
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
