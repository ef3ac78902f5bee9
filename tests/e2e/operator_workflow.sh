#!/usr/bin/env bash
# The operator's whole workflow on a real WireGuard network, with no hand edit of any file
# tunrig writes:
#
#   1. the hub's /etc/wireguard/wg0.conf written by the operator: [Interface] only;
#   2. n1, n2, n3 made with `generate --ip next`, which picks 10.8.0.2, .3 and .4;
#   3. the hub's peers filled in by `orvo-sync`, the hub brought up with `wg-quick up wg0`,
#      each node with `wg-quick up` on its file: every node pings the hub and, forwarded by
#      the hub, every other node;
#   4. n4 made with `generate --ip next` (10.8.0.5), `orvo-sync` again, and the command it
#      prints (`wg syncconf wg0 <(wg-quick strip /etc/wireguard/wg0.conf)`) run on the running
#      hub while n1 pings the hub: no echo request is lost, and the hub's tunnels to n1, n2
#      and n3 never drop (their latest handshakes and endpoints stay as they were, their byte
#      counters only grow); n4 comes up and pings the hub and n1;
#   5. `audit --hub` finds no error and `orvo-sync --check` finds the hub's file up to date.
#
#   n1..n4 (wg_only, 198.18.0.11-14) -- bridge in the hub's namespace -- hub (Orvo, 198.18.0.1)
#
# Every machine is a network namespace with a mount namespace of its own in which /run is a
# private tmpfs (wireguard-go's control sockets), and for the hub also /etc/wireguard, so the
# host's /etc/wireguard and /run/wireguard are never touched; that is checked at the end.
# Without a WireGuard kernel module wg-quick falls back to wireguard-go.
#
# The hub's key and host are fixed when tunrig is built, so the script builds a tunrig for
# this run's hub in a build directory of its own (see hub_build.sh).
#
# Only addresses made here, inside namespaces made here, are ever used: the underlay lies in
# 198.18.0.0/15 (set aside for benchmarking networks) and the tunnel in 10.8.0.0/24.
#
#   operator_workflow.sh --tunrig BIN --source DIR --build-dir DIR [build options]
#
# Exit status: 0 all checks passed, 1 a check failed, 77 skipped (not root, or no /dev/net/tun,
# network namespaces, /etc/wireguard, or one of the tools).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="operator-workflow"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
# shellcheck source-path=SCRIPTDIR source=hub_build.sh
. "$here/hub_build.sh"

# Generous upper bounds; a healthy run needs a fraction of each.
# Configure, then build, of the tunrig for this hub (on 2 cores under asan: over 150 s).
readonly BUILD_TIMEOUT=600
readonly NETWORK_BUDGET=45   # everything after the build, enforced by a watchdog
readonly WG_QUICK_WAIT=15    # one wg-quick up
readonly HANDSHAKE_WAIT=10   # per node
# The ping that runs through the syncconf: an echo request every 50 ms for 3 s. wg syncconf
# hands each kept peer to the interface again with its AllowedIPs replaced, which the
# implementation does as a removal and an insertion; a packet of that peer arriving in the
# microseconds between them is dropped. So one lost reply may be that window; a tunnel that
# dropped loses every reply until a new handshake, seconds later.
readonly STEADY_COUNT=60
readonly STEADY_INTERVAL=0.05
readonly STEADY_MAY_LOSE=1

E2E_USAGE=$HUB_BUILD_USAGE
hub_build_read_options "$@"

e2e_require wg-quick ping sysctl cmake nsenter mount bash
# The hub's file goes where an operator keeps it, on a tmpfs mounted over that directory.
e2e_require_mount_points /etc/wireguard
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin $((2 * BUILD_TIMEOUT + NETWORK_BUDGET))

node_names=(n1 n2 n3 n4)
declare -A node_ip=([n1]=10.8.0.2 [n2]=10.8.0.3 [n3]=10.8.0.4 [n4]=10.8.0.5)
declare -A node_pub node_ns node_if

# What this run must leave as it found it: the host's /etc/wireguard, and the control sockets
# in the host's /run/wireguard under the interface names used here (another wg0 may be up).
host_state() {
  local ifc
  stat -c '%n %F %i %a %u %s %Y' /etc/wireguard /etc/wireguard/* 2>&1
  for ifc in "$HUB_IF" "${node_names[@]/%/_wg0}"; do
    stat -c '%n %F %i %Y' "/run/wireguard/$ifc.sock" 2>&1
  done
  # A mount made in a private namespace that leaked would show up here.
  grep -F "$e2e_mount_tag" /proc/self/mountinfo
}

# ---------------------------------------------------------------------------------------------
# 1. The hub's key pair, and a tunrig built for this hub.
hub_build_keys "$tunrig"
log "hub public key $hub_pub, endpoint $HUB_UNDERLAY:$PORT"
hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"
e2e_watchdog_start "$NETWORK_BUDGET"
network_started=$(date +%s%N)
e2e_watch_host host_state "the host's /etc/wireguard or /run/wireguard"

# ---------------------------------------------------------------------------------------------
# 2. The underlay: a bridge in the hub's namespace, one veth pair per node; every namespace
# with its private mounts.
hub_ns=tunrig-ow-$sfx-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24" forwarding
e2e_private_mounts "$hub_ns" /etc/wireguard
in_hub() { in_ns "$hub_ns" "$@"; }

k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  ns=tunrig-ow-$sfx-$n
  node_ns[$n]=$ns
  node_if[$n]=${n}_wg0 # wg-quick names the interface after the file
  e2e_add_ns "$ns"
  e2e_bridge_port "$hub_ns" "$ns" "v$n" "$UNDERLAY_PREFIX.$((10 + k))/24"
  e2e_private_mounts "$ns"
done
for n in "${node_names[@]}"; do e2e_underlay_ok "$n" "${node_ns[$n]}" "$HUB_UNDERLAY"; done

# ---------------------------------------------------------------------------------------------
# 3. The operator's part of the hub's file: its [Interface], nothing else. The key goes in on
# standard input, never on a command line.
operator_text=$tmp/operator.conf
e2e_hub_interface "$operator_text" "$hub_priv" "$HUB_TUNNEL/24" "$PORT"
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub sh -c 'umask 077 && cat >"$1"' writer "$HUB_FILE" <"$operator_text" ||
  fail "cannot write $HUB_FILE in the hub's namespace"
e2e_host_unchanged || fail "writing the hub's file changed the host's"

# ---------------------------------------------------------------------------------------------
# 4. The nodes, each made with `generate --ip next`.
out=$tmp/wireguard_configs
# make_node NAME: generate NAME with the next free address; checks that it is node_ip[NAME],
# said so before the files, and that the file names this run's hub.
make_node() {
  local n=$1 conf=$out/${1}_wg0.conf gen_out first
  gen_out=$("$hub_tunrig" generate --hostname "$n" --ip next --out "$out" </dev/null \
    2>"$tmp/generate.err") || fail "tunrig generate --hostname $n --ip next exited with $?: $gen_out"
  [ ! -s "$tmp/generate.err" ] || fail "generate wrote to stderr: $(cat "$tmp/generate.err")"
  first=$(plain <<<"$gen_out" | head -n 1)
  [ "$first" = "[INFO] address ${node_ip[$n]} (next free)" ] || {
    printf '%s\n' "$gen_out"
    fail "generate --ip next for $n did not start with taking ${node_ip[$n]}"
  }
  grep -qxF "Address = ${node_ip[$n]}/24" "$conf" || fail "$conf has not Address ${node_ip[$n]}/24"
  hub_build_check_node "$conf" "$HUB_UNDERLAY:$PORT"
  node_pub[$n]=$(cat "$out/${n}_public.key") || fail "no public key file for $n"
  log "generate --hostname $n --ip next: $first"
}

# sync_hub EXPECTED-CHANGE...: orvo-sync on the hub's file must list exactly these changes,
# say it wrote the file, then print the command that applies it; sets apply_command.
sync_hub() {
  local sync_out expected
  sync_out=$(in_hub "$hub_tunrig" orvo-sync "$out" 2>"$tmp/sync.err") ||
    fail "tunrig orvo-sync exited with $?: $sync_out"
  [ ! -s "$tmp/sync.err" ] || fail "orvo-sync wrote to stderr: $(cat "$tmp/sync.err")"
  expected=$(printf '[INFO] %s\n' "$@" "$HUB_FILE: written"
    echo "wg syncconf $HUB_IF <(wg-quick strip $HUB_FILE)")
  [ "$(plain <<<"$sync_out")" = "$expected" ] || {
    diff <(printf '%s\n' "$expected") <(plain <<<"$sync_out")
    fail "orvo-sync did not list exactly the expected changes and command"
  }
  apply_command=$(tail -n 1 <<<"$sync_out")
  grep -qF "$hub_priv" <<<"$sync_out" && fail "orvo-sync printed the hub's private key"
  [ "$(in_hub stat -c %a "$HUB_FILE")" = 600 ] || fail "$HUB_FILE lost its mode 0600"
  # The operator's lines stay the first lines of the file, byte for byte.
  in_hub head -c "$(stat -c %s "$operator_text")" "$HUB_FILE" | cmp -s - "$operator_text" ||
    fail "orvo-sync changed the operator's lines of $HUB_FILE"
  log "orvo-sync: $(plain <<<"$sync_out" | tr '\n' '|')"
}

# hub_routes: the hub's peers as WireGuard has them, "KEY ALLOWED-IPS" sorted.
hub_routes() { in_hub wg show "$HUB_IF" allowed-ips | sort; }
# expected_routes NODE...: the same for what the hub should have.
expected_routes() {
  local n
  for n in "$@"; do printf '%s\t%s/32\n' "${node_pub[$n]}" "${node_ip[$n]}"; done | sort
}

# wg_quick_up NS WHAT: the real wg-quick up on WHAT, in NS's namespaces.
wg_quick_up() { e2e_wg_quick "$WG_QUICK_WAIT" "$1" up "$2"; }

wait_handshake() {
  e2e_wait_handshake "$1 and the hub" "$HANDSHAKE_WAIT" "${node_ns[$1]}" "${node_if[$1]}" \
    "$hub_pub" "$HUB_TUNNEL"
}

# ping_pairs "FROM TO"...: each FROM node pings TO (a node, or hub) three times, all pairs at
# once; every echo request must be answered.
ping_pairs() {
  local from to target i pids=() failed=""
  local -a pairs=("$@")
  for i in "${!pairs[@]}"; do
    read -r from to <<<"${pairs[$i]}"
    if [ "$to" = hub ]; then target=$HUB_TUNNEL; else target=${node_ip[$to]}; fi
    in_ns "${node_ns[$from]}" ping -c 3 -i 0.2 -w 5 -q "$target" >"$tmp/ping.$i" 2>&1 &
    pids[i]=$!
  done
  for i in "${!pairs[@]}"; do
    if ! wait "${pids[$i]}"; then
      cat "$tmp/ping.$i"
      failed+=" ${pairs[$i]/ /->}"
    fi
  done
  [ -z "$failed" ] || fail "pings not all answered:$failed"
  log "every echo request answered: $(printf '%s, ' "${pairs[@]/ /->}" | sed 's/, $//')"
}

for n in n1 n2 n3; do make_node "$n"; done
sync_hub "added n1 ${node_ip[n1]}" "added n2 ${node_ip[n2]}" "added n3 ${node_ip[n3]}"

# ---------------------------------------------------------------------------------------------
# 5. The hub and three nodes up; everyone reaches everyone.
wg_quick_up "$hub_ns" "$HUB_IF"
implementation=$(e2e_wg_implementation)
[ "$(hub_routes)" = "$(expected_routes n1 n2 n3)" ] || {
  hub_routes
  fail "the hub's peers are not n1, n2 and n3 with their addresses"
}
log "hub up with wg-quick ($implementation): peers n1, n2, n3"
for n in n1 n2 n3; do wg_quick_up "${node_ns[$n]}" "$out/${node_if[$n]}.conf"; done
for n in n1 n2 n3; do wait_handshake "$n"; done
ping_pairs "n1 hub" "n2 hub" "n3 hub" "n1 n2" "n1 n3" "n2 n1" "n2 n3" "n3 n1" "n3 n2"

# ---------------------------------------------------------------------------------------------
# 6. n4 added while the hub runs.
# tunnel_state: for each of n1..n3 as the hub sees it, "NAME HANDSHAKE ENDPOINT RX TX".
tunnel_state() {
  local n hs ep tr
  hs=$(in_hub wg show "$HUB_IF" latest-handshakes)
  ep=$(in_hub wg show "$HUB_IF" endpoints)
  tr=$(in_hub wg show "$HUB_IF" transfer)
  for n in n1 n2 n3; do
    printf '%s %s %s %s\n' "$n" \
      "$(awk -v k="${node_pub[$n]}" '$1 == k { print $2 }' <<<"$hs")" \
      "$(awk -v k="${node_pub[$n]}" '$1 == k { print $2 }' <<<"$ep")" \
      "$(awk -v k="${node_pub[$n]}" '$1 == k { print $2, $3 }' <<<"$tr")"
  done
}
before=$(tunnel_state)
while read -r n hs ep rx tx; do
  { [ "$hs" -gt 0 ] && [[ $ep == "$UNDERLAY_PREFIX".* ]]; } ||
    fail "the hub has no tunnel to $n: $hs $ep"
done <<<"$before"

make_node n4
sync_hub "added n4 ${node_ip[n4]}"

# A ping from n1 to the hub runs through the whole syncconf; -D stamps each reply.
steady=$tmp/steady.ping
in_ns "${node_ns[n1]}" ping -D -n -c "$STEADY_COUNT" -i "$STEADY_INTERVAL" -W 1 "$HUB_TUNNEL" \
  >"$steady" 2>&1 &
steady_pid=$!
wait_for 2 grep -q 'icmp_seq=3 ' "$steady" || fail "the steady ping did not start: $(cat "$steady")"
apply_started=$(date +%s.%N)
in_hub bash -c "$apply_command" >"$tmp/apply.log" 2>&1 ||
  fail "'$apply_command' failed: $(cat "$tmp/apply.log")"
apply_ended=$(date +%s.%N)
[ -s "$tmp/apply.log" ] && fail "'$apply_command' printed: $(cat "$tmp/apply.log")"
wait "$steady_pid" || fail "the ping from n1 to the hub failed: $(tail -n 4 "$steady")"
summary=$(grep 'packets transmitted' "$steady")
read -r sent received < <(sed -n 's/^\([0-9]*\) packets transmitted, \([0-9]*\) received.*/\1 \2/p' \
  <<<"$summary")
{ [ "${sent:-0}" -eq "$STEADY_COUNT" ] && [ "${received:-0}" -ge $((sent - STEADY_MAY_LOSE)) ]; } ||
  fail "the ping from n1 to the hub through the syncconf: $summary"
# The replies must reach from before the syncconf to after it, or it ran beside nothing.
first_reply=$(grep -m 1 -o '^\[[0-9.]*\]' "$steady" | tr -d '[]')
last_reply=$(grep -o '^\[[0-9.]*\]' "$steady" | tail -n 1 | tr -d '[]')
awk -v a="$first_reply" -v s="$apply_started" -v e="$apply_ended" -v b="$last_reply" \
  'BEGIN { exit !(a < s && e < b) }' ||
  fail "the ping ($first_reply..$last_reply) did not run through the syncconf ($apply_started..$apply_ended)"
log "'$apply_command' took $(awk -v s="$apply_started" -v e="$apply_ended" \
  'BEGIN { printf "%d", (e - s) * 1000 }') ms; ping n1 -> hub around it: $summary"
[ "$(hub_routes)" = "$(expected_routes n1 n2 n3 n4)" ] || {
  hub_routes
  fail "after the syncconf the hub's peers are not n1..n4 with their addresses"
}

wg_quick_up "${node_ns[n4]}" "$out/${node_if[n4]}.conf"
wait_handshake n4
ping_pairs "n4 hub" "n4 n1" "n1 n4" "n2 n4" "n3 hub"

# The first three tunnels never dropped: the hub still has the very handshake it had before
# (a peer taken away and put back would have none, or a new one), from the same endpoint, and
# its byte counters went on counting instead of starting again: each of the three has sent
# through it since.
after=$(tunnel_state)
while read -r n hs ep rx tx && read -r _ hs2 ep2 rx2 tx2 <&5; do
  [ "$hs2" = "$hs" ] || fail "the hub's handshake with $n changed from $hs to $hs2"
  [ "$ep2" = "$ep" ] || fail "the hub's endpoint of $n changed from $ep to $ep2"
  { [ "$rx2" -gt "$rx" ] && [ "$tx2" -gt "$tx" ]; } ||
    fail "the hub's byte counters of $n did not go on: rx $rx -> $rx2, tx $tx -> $tx2"
  log "hub <-> $n kept: handshake $(($(date +%s) - hs))s ago, endpoint $ep, rx $rx -> $rx2, tx $tx -> $tx2"
done <<<"$before" 5<<<"$after"

# ---------------------------------------------------------------------------------------------
# 7. tunrig's own verdict on the result.
audit_out=$(in_hub "$hub_tunrig" audit --hub "$HUB_FILE" "$out" 2>"$tmp/audit.err")
audit_status=$?
audit_out=$(plain <<<"$audit_out")
[ ! -s "$tmp/audit.err" ] || fail "audit wrote to stderr: $(cat "$tmp/audit.err")"
summary=$(tail -n 1 <<<"$audit_out")
if [ "$audit_status" -ne 0 ] || grep -q '^\[ERROR\]' <<<"$audit_out" ||
  ! [[ $summary =~ ^\[INFO\]\ audit:\ 5\ files,\ 4\ nodes,\ 0\ errors,\ [0-9]+\ warnings$ ]]; then
  printf '%s\n' "$audit_out"
  fail "audit --hub $HUB_FILE exited with $audit_status (want 0, no error, 5 files, 4 nodes)"
fi
log "audit --hub $HUB_FILE, status 0: $summary"
check_out=$(in_hub "$hub_tunrig" orvo-sync --check "$out" 2>&1)
check_status=$?
{ [ "$check_status" -eq 0 ] && [ "$(plain <<<"$check_out")" = "[INFO] $HUB_FILE: up to date" ]; } ||
  fail "orvo-sync --check exited with $check_status: $check_out"
log "orvo-sync --check, status 0: $(plain <<<"$check_out")"
log "the hub's file after the operator's lines:"
in_hub tail -c +$(($(stat -c %s "$operator_text") + 1)) "$HUB_FILE" | sed 's/^/    /'

e2e_host_unchanged || fail "the host's /etc/wireguard or /run/wireguard changed"

log "network phase took $((($(date +%s%N) - network_started) / 1000000)) ms"
log "all checks passed"
exit 0
