#!/usr/bin/env bash
# Preshared keys on a real running hub, with wireguard-go in namespaces:
#
#   1. n1 made with `generate --psk`, n2 without, both synced and loaded with
#      `orvo-sync --apply`: both come up, and n2 pings n1 through the hub;
#   2. the hub's copy of n1's key changed by hand and loaded: `audit` names the disagreement
#      (before anything is run) and n1, started again, never gets a handshake; `status` tells n1
#      to check its key;
#   3. `orvo-sync --apply` puts n1's own key back, and n1 comes up again;
#   4. `rotate n2 --psk` gives n2 a key; after `orvo-sync --apply` and n2's restart it comes up;
#   5. as another local user (uid 65534) neither a psk file nor the hub's file can be read.
# No output of any command holds a fragment of any preshared or private key made.
#
#   n1, n2 (198.18.0.11-12) -- bridge in the hub's namespace -- hub (198.18.0.1)
#
#   psk_network.sh --tunrig BIN --source DIR --build-dir DIR [build options]
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or a tool or /etc/wireguard missing).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="psk-network"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
# shellcheck source-path=SCRIPTDIR source=hub_build.sh
. "$here/hub_build.sh"

readonly BUILD_TIMEOUT=600 # configure, then build, of the tunrig for this hub
readonly NETWORK_BUDGET=90 # everything after the build, enforced by a watchdog
readonly WG_QUICK_WAIT=15  # one wg-quick up or down
readonly HANDSHAKE_WAIT=10 # per node
# How long a node whose key the hub does not share is given to make a handshake it cannot make.
readonly NO_HANDSHAKE_WAIT=7

E2E_USAGE=$HUB_BUILD_USAGE
hub_build_read_options "$@"

e2e_require wg-quick ping cmake nsenter mount bash setpriv
e2e_require_mount_points /etc/wireguard
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin $((2 * BUILD_TIMEOUT + NETWORK_BUDGET))

node_names=(n1 n2)
declare -A node_ip=([n1]=10.8.0.2 [n2]=10.8.0.3)
declare -A node_pub node_ns

hub_build_keys "$tunrig"
hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"
e2e_watchdog_start "$NETWORK_BUDGET"

hub_ns=tunrig-pk-$sfx-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24" forwarding
e2e_private_mounts "$hub_ns" /etc/wireguard
in_hub() { in_ns "$hub_ns" "$@"; }
k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  node_ns[$n]=tunrig-pk-$sfx-$n
  e2e_add_ns "${node_ns[$n]}"
  e2e_bridge_port "$hub_ns" "${node_ns[$n]}" "v$n" "$UNDERLAY_PREFIX.$((10 + k))/24"
  e2e_private_mounts "${node_ns[$n]}"
done

e2e_hub_interface "$tmp/operator.conf" "$hub_priv" "$HUB_TUNNEL/24" "$PORT"
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub sh -c 'umask 077 && cat >"$1"' writer "$HUB_FILE" <"$tmp/operator.conf" ||
  fail "cannot write $HUB_FILE"
out=$tmp/wireguard_configs
# Every tunrig run goes through here, its output kept for the search for keys at the end.
runs=0
run() {
  runs=$((runs + 1))
  in_hub "$hub_tunrig" "$@" >"$tmp/run.$runs" 2>&1
  run_status=$?
  ran=$(plain <"$tmp/run.$runs")
}
must() { run "$@" && return 0; printf '%s\n' "$ran"; fail "tunrig $* exited with $run_status"; }
wg_quick() { e2e_wg_quick "$WG_QUICK_WAIT" "$@"; } # NS up|down WHAT
start_node() {
  local since
  since=$(date +%s)
  wg_quick "${node_ns[$1]}" up "$out/${1}_wg0.conf"
  e2e_wait_handshake "$1 and the hub" "$HANDSHAKE_WAIT" "${node_ns[$1]}" "${1}_wg0" \
    "$hub_pub" "$HUB_TUNNEL" "$since"
}
hub_psk() { in_hub wg show "$HUB_IF" preshared-keys | awk -v k="${node_pub[$1]}" '$1 == k { print $2 }'; }

# ---------------------------------------------------------------------------------------------
# 1. n1 with a preshared key, n2 without; synced and loaded; both up; n2 reaches n1.
must generate --hostname n1 --ip next --out "$out" --psk
must generate --hostname n2 --ip next --out "$out"
for n in n1 n2; do
  hub_build_check_node "$out/${n}_wg0.conf" "$HUB_UNDERLAY:$PORT"
  node_pub[$n]=$(cat "$out/${n}_public.key")
done
wg_quick "$hub_ns" up "$HUB_IF"
must orvo-sync "$out" --apply
[ "$(hub_psk n1)" = "$(cat "$out/n1_psk.key")" ] || fail "the hub's wg0 does not hold n1's key"
[ "$(hub_psk n2)" = "(none)" ] || fail "the hub's wg0 holds a preshared key for n2"
must audit --hub "$HUB_FILE" "$out"
start_node n1
start_node n2
in_ns "${node_ns[n2]}" ping -c 1 -W 2 "${node_ip[n1]}" >/dev/null || fail "n2 cannot ping n1"
log "n1 (with a preshared key) and n2 up, n2 pings n1 through the hub"

# ---------------------------------------------------------------------------------------------
# 2. The hub's copy of n1's key changed by hand: audit says so; n1 never gets a handshake.
other=$(wg genpsk)
in_hub sed -i "s|^PresharedKey = .*|PresharedKey = $other|" "$HUB_FILE" || fail "sed"
run audit --hub "$HUB_FILE" "$out"
[ "$run_status" -eq 1 ] || fail "audit of a changed key exited with $run_status: $ran"
first=$(head -n 1 <<<"$ran")
case $first in
  "[ERROR] $out/n1_wg0.conf:19: the hub's [Peer] for this node ($HUB_FILE:"*") holds another PresharedKey than this file; the hub's file was written after this file; run tunrig orvo-sync") ;;
  *) printf '%s\n' "$ran"; fail "audit's first line does not name the disagreement" ;;
esac
# The peer taken off first, so that it comes back with no handshake of its old session.
in_hub wg set "$HUB_IF" peer "${node_pub[n1]}" remove || fail "wg set remove"
in_hub bash -c "wg syncconf $HUB_IF <(wg-quick strip $HUB_FILE)" || fail "wg syncconf"
wg_quick "${node_ns[n1]}" down "$out/n1_wg0.conf"
before=$(e2e_latest_handshake "$hub_ns" "$HUB_IF" "${node_pub[n1]}")
wg_quick "${node_ns[n1]}" up "$out/n1_wg0.conf"
in_ns "${node_ns[n1]}" ping -c "$NO_HANDSHAKE_WAIT" -i 1 -W 1 "$HUB_TUNNEL" >/dev/null 2>&1 &&
  fail "n1 reaches the hub with a key the hub does not share"
[ "$(e2e_latest_handshake "$hub_ns" "$HUB_IF" "${node_pub[n1]}")" = "$before" ] ||
  fail "the hub has a new handshake with n1 whose keys differ"
run status "$out"
grep -qE "^n1 +10\.8\.0\.2 +never +no handshake: if this node has a preshared key, check that both sides hold the same \(tunrig audit --hub /etc/wireguard/wg0.conf\)" <<<"$ran" ||
  fail "status does not tell n1 to check its key: $ran"
log "the hub's key changed by hand: audit names it first, n1 gets no handshake, status says so"

# ---------------------------------------------------------------------------------------------
# 3. orvo-sync --apply puts n1's own key back; n1 comes up.
must orvo-sync "$out" --apply
want="[INFO] changed n1: PresharedKey
[INFO] $HUB_FILE: written
[INFO] $HUB_IF: 1 peer changed"
[ "$ran" = "$want" ] || fail "orvo-sync --apply did not mend n1's key: $ran"
must audit --hub "$HUB_FILE" "$out"
wg_quick "${node_ns[n1]}" down "$out/n1_wg0.conf"
start_node n1
log "orvo-sync --apply: n1's key back on the hub, n1 up"

# ---------------------------------------------------------------------------------------------
# 4. rotate n2 --psk: n2 gets a key, and comes up again on its new file.
must rotate n2 --out "$out" --psk
[ -s "$out/n2_psk.key" ] || fail "rotate n2 --psk wrote no psk file"
node_pub[n2]=$(cat "$out/n2_public.key")
must orvo-sync "$out" --apply
[ "$(hub_psk n2)" = "$(cat "$out/n2_psk.key")" ] || fail "the hub's wg0 does not hold n2's new key"
wg_quick "${node_ns[n2]}" down "$out/n2_wg0.conf"
start_node n2
in_ns "${node_ns[n2]}" ping -c 1 -W 2 "${node_ip[n1]}" >/dev/null || fail "n2 cannot ping n1"
must audit --hub "$HUB_FILE" "$out"
log "rotate n2 --psk: n2 up with its new key, pings n1"

# ---------------------------------------------------------------------------------------------
# 5. Another local user reads neither a psk file nor the hub's file.
for f in "$out/n1_psk.key" "$out/n2_psk.key" "$HUB_FILE"; do
  in_hub setpriv --reuid=65534 --regid=65534 --clear-groups cat "$f" >/dev/null 2>&1 &&
    fail "uid 65534 can read $f"
done
log "uid 65534 reads neither psk file nor $HUB_FILE"

# No output of any run holds 12 characters of a key made.
keys=("$hub_priv" "$other")
for f in "$out"/*_private.key "$out"/*_psk.key; do keys+=("$(cat "$f")"); done
keys+=("$(in_hub wg show "$HUB_IF" preshared-keys | awk '{ print $2 }' | grep -v none)")
for key in "${keys[@]}"; do
  [ -n "$key" ] || continue
  for ((i = 0; i + 12 <= 44; i += 8)); do
    grep -qF -- "${key:i:12}" "$tmp"/run.* && fail "an output shows a secret key"
  done
done
log "no secret key in the $runs outputs; all checks passed"
exit 0
