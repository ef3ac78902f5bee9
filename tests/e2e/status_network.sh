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
#   4. run as an unprivileged user: wg's error, status 3 (and in --json, one wg-show-failed);
#      a mistyped --hub: no such file, status 3 (and in --json, one unreadable-hub);
#   5. n1's key rotated as the README says (rotate n1: n1 absent, its old key still connected a row
#      named n1 that holds its address, both errors; orvo-sync --apply, which says what changed
#      on the interface, and a second --apply says "already in step"): n1 never, n2 still up
#      with the very handshake it had; n1 started on its new file: up;
#   6. a peer of the operator's own in the hub file, outside orvo-sync's block, under "### Client
#      laptop", loaded by orvo-sync --apply and connected from a namespace of its own: a row named
#      laptop, marked, no error, status 0 with --ignore-down n3,n4; without the comment: named by
#      its key;
#   7. the laptop takes n3's address (wg set ... allowed-ips 10.8.0.4/32): n3's row marked, the
#      error naming both, status 1, the JSON's address_held_by; orvo-sync --apply puts it back;
#   8. n2's files removed while it is connected: its row named from the block, marked, the error
#      that it can connect, status 1, has_node_file false; after orvo-sync --apply: no n2 row, n2
#      off wg0, status 0 with --ignore-down n3,n4.
#   6b. (with the drift of 3) the README's crontab line writes status --prometheus's reading;
#      a real node_exporter's textfile collector reads it and /metrics shows tunrig's gauges and
#      the wireguard_* series, and node_textfile_scrape_error 1 for a file it cannot read.
# No status output holds a fragment of any private key; every --json output holds to
# docs/status.schema.json (python3-jsonschema), each finding with its kind and what it concerns.
#
#   n1..n4, laptop (198.18.0.11-15) -- bridge in the hub's namespace -- hub (198.18.0.1)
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

readonly BUILD_TIMEOUT=600   # configure, then build, of the tunrig for this hub
readonly NETWORK_BUDGET=150  # everything after the build, enforced by a watchdog
readonly WG_QUICK_WAIT=15    # one wg-quick up or down
readonly HANDSHAKE_WAIT=10   # per node
# Seconds between n2's handshake and n1's, so that a --stale between their ages is sure to fall
# between them however the seconds tick.
readonly HANDSHAKE_GAP=4

E2E_USAGE=$HUB_BUILD_USAGE
hub_build_read_options "$@"

e2e_require wg-quick ping cmake nsenter mount bash setpriv python3 curl prometheus-node-exporter
# The hub's file goes where an operator keeps it, on a tmpfs mounted over that directory.
e2e_require_mount_points /etc/wireguard
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin $((2 * BUILD_TIMEOUT + NETWORK_BUDGET))

node_names=(n1 n2 n3 n4)
declare -A node_ip=([n1]=10.8.0.2 [n2]=10.8.0.3 [n3]=10.8.0.4 [n4]=10.8.0.5)
declare -A node_pub node_ns

# ---------------------------------------------------------------------------------------------
# 1. The hub's key pair and a tunrig built for this hub.
hub_build_keys "$tunrig"
hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"
e2e_watchdog_start "$NETWORK_BUDGET"
network_started=$(date +%s%N)

# ---------------------------------------------------------------------------------------------
# 2. The underlay, and every namespace with its private mounts.
hub_ns=tunrig-st-$sfx-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24"
e2e_private_mounts "$hub_ns" /etc/wireguard
in_hub() { in_ns "$hub_ns" "$@"; }
k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  node_ns[$n]=tunrig-st-$sfx-$n
  e2e_add_ns "${node_ns[$n]}"
  e2e_bridge_port "$hub_ns" "${node_ns[$n]}" "v$n" "$UNDERLAY_PREFIX.$((10 + k))/24"
  e2e_private_mounts "${node_ns[$n]}"
done
laptop_ns=tunrig-st-$sfx-laptop
e2e_add_ns "$laptop_ns"
e2e_bridge_port "$hub_ns" "$laptop_ns" vlaptop "$UNDERLAY_PREFIX.15/24"
e2e_private_mounts "$laptop_ns"

# ---------------------------------------------------------------------------------------------
# 3. The hub's file, the nodes, the hub up.
e2e_hub_interface "$tmp/operator.conf" "$hub_priv" "$HUB_TUNNEL/24" "$PORT"
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub sh -c 'umask 077 && cat >"$1"' writer "$HUB_FILE" <"$tmp/operator.conf" ||
  fail "cannot write $HUB_FILE"
out=$tmp/wireguard_configs
# make_node NAME [ARG...]: generate NAME (with ARGs) at the next free address, which must be
# node_ip[NAME], its file naming this run's hub.
make_node() {
  local conf=$out/${1}_wg0.conf
  "$hub_tunrig" generate --hostname "$1" --ip next --out "$out" "${@:2}" </dev/null \
    >"$tmp/gen.out" || fail "generate $1 exited with $?: $(cat "$tmp/gen.out")"
  grep -qxF "Address = ${node_ip[$1]}/24" "$conf" || fail "$1 has not ${node_ip[$1]}"
  hub_build_check_node "$conf" "$HUB_UNDERLAY:$PORT"
  node_pub[$1]=$(cat "$out/${1}_public.key") || fail "no public key file for $1"
}
# orvo-sync; sets apply_command to the line it printed last.
sync_hub() {
  in_hub "$hub_tunrig" orvo-sync "$out" >"$tmp/sync.out" || fail "orvo-sync: $(cat "$tmp/sync.out")"
  apply_command=$(tail -n 1 "$tmp/sync.out")
  [ "$apply_command" = "wg syncconf $HUB_IF <(wg-quick strip $HUB_FILE)" ] ||
    fail "orvo-sync printed no syncconf line: $(cat "$tmp/sync.out")"
}
apply() { in_hub bash -c "$apply_command" || fail "'$apply_command' failed"; }
wg_quick() { e2e_wg_quick "$WG_QUICK_WAIT" "$@"; } # NS up|down WHAT
# The hub's latest handshake with node NAME, as wg has it (0: none).
hub_handshake() { e2e_latest_handshake "$hub_ns" "$HUB_IF" "${node_pub[$1]}"; }
# start_node NAME: wg-quick up on its file, then pings until the node and then the hub have a
# handshake of this start (the hub may still have one from before).
start_node() {
  local since
  since=$(date +%s)
  wg_quick "${node_ns[$1]}" up "$out/${1}_wg0.conf"
  e2e_wait_handshake "$1 and the hub" "$HANDSHAKE_WAIT" "${node_ns[$1]}" "${1}_wg0" \
    "$hub_pub" "$HUB_TUNNEL" "$since"
  wait_for 5 handshake_with "$hub_ns" "$HUB_IF" "${node_pub[$1]}" "$since" ||
    fail "the hub has no handshake with $1 since it started"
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
# expect_states "NAME STATE"...: the table's lines, in order, name, address (node_ip) and state.
expect_states() {
  local want got pair n state
  want=$(for pair in "$@"; do
    read -r n state <<<"$pair"
    echo "$n ${node_ip[$n]} $state"
  done)
  got=$(grep -v '^\[' <<<"$st" | awk '{ print $1, $2, $3 }')
  [ "$got" = "$want" ] || {
    printf '%s\n' "$st"
    fail "status: states not as expected: $*"
  }
}
# row_of NAME: the table's line of NAME, each run of blanks one blank.
row_of() { grep -v '^\[' <<<"$st" | awk -v n="$1" '$1 == n' | tr -s ' '; }
# expect_summary LINE-AFTER-[INFO] STATUS: the last line and the exit status.
expect_summary() {
  { [ "$(tail -n 1 <<<"$st")" = "[INFO] status: $1" ] && [ "$st_status" -eq "$2" ]; } || {
    printf '%s\n' "$st"
    fail "status: want '$1' and status $2, got status $st_status"
  }
}

# The README's crontab line for --prometheus, run as cron runs it (by sh) in the hub's namespace,
# with this run's textfile directory, tunrig and node tree; then a real node_exporter reads the
# directory and /metrics is scraped over loopback: tunrig's gauges and the wireguard_* series are
# there, the file read without error (node_exporter writes its labels by name, a value past 1e6
# in exponent form, and a label a sample of the family lacks as empty). A file it cannot read shows as node_textfile_scrape_error.
readonly TEXTFILE_DIR=/var/lib/prometheus/node-exporter
readonly EXPORTER_ADDRESS=127.0.0.1:9100   # the loopback of the hub's own namespace: free
scrape() { in_hub curl -sf --max-time 5 "http://$EXPORTER_ADDRESS/metrics" -o "$tmp/metrics"; }
expect_metric() {   # LINE: a line of the scrape, whole
  grep -qxF -- "$1" "$tmp/metrics" || {
    grep -E '^(tunrig_|wireguard_|node_textfile)' "$tmp/metrics"
    fail "the scrape has no line: $1"
  }
}
scrape_through_node_exporter() {
  local cron_line command textfiles=$tmp/textfile
  cron_line=$(grep -m 1 -E '^\* \* \* \* \* .*tunrig status --prometheus' "$hub_build_source/README.md") ||
    fail "the README has no crontab line for status --prometheus"
  read -r _ _ _ _ _ command <<<"$cron_line"
  command=${command//$TEXTFILE_DIR/$textfiles}
  command=${command/cd \/etc\/wireguard/cd $tmp}
  command=${command/\/usr\/local\/bin\/tunrig /$hub_tunrig }
  mkdir -p "$textfiles"
  in_hub sh -c "$command" >"$tmp/cron.out" 2>&1 || fail "the crontab line failed: $(cat "$tmp/cron.out")"
  [ ! -s "$tmp/cron.out" ] || fail "the crontab line printed (cron would mail it): $(cat "$tmp/cron.out")"
  [ "$(ls "$textfiles")" = tunrig.prom ] || fail "the crontab line left: $(ls "$textfiles")"
  in_hub prometheus-node-exporter --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textfiles" --web.listen-address="$EXPORTER_ADDRESS" \
    >"$tmp/log/node_exporter.log" 2>&1 &
  wait_for 10 scrape || fail "node_exporter does not answer: $(cat "$tmp/log/node_exporter.log")"
  expect_metric "node_textfile_scrape_error 0"
  expect_metric "tunrig_node_up{address=\"10.8.0.2\",node=\"n1\",state=\"up\"} 1"
  expect_metric "tunrig_node_up{address=\"10.8.0.4\",node=\"n3\",state=\"never\"} 0"
  expect_metric "tunrig_node_up{address=\"10.8.0.5\",node=\"n4\",state=\"absent\"} 0"
  expect_metric "tunrig_findings{kind=\"peer-not-in-file\",severity=\"error\"} 1"
  expect_metric "tunrig_findings{kind=\"peer-not-on-interface\",severity=\"error\"} 1"
  grep -qE "^wireguard_latest_handshake_seconds\{allowed_ips=\"10\.8\.0\.2/32\",friendly_name=\"n1\",interface=\"wg0\",public_key=\"${node_pub[n1]//+/\\+}\"\} 1\.[0-9]+e\+09$" "$tmp/metrics" ||
    fail "no handshake time of n1 in the scrape: $(grep '^wireguard_latest' "$tmp/metrics")"
  # A peer without a friendly_name: node_exporter gives it the label, empty, as the family has it.
  expect_metric "wireguard_latest_handshake_seconds{allowed_ips=\"10.8.0.99/32\",friendly_name=\"\",interface=\"wg0\",public_key=\"$hand_pub\"} 0"
  grep -qE "^wireguard_sent_bytes_total\{allowed_ips=\"10\.8\.0\.3/32\",friendly_name=\"n2\",interface=\"wg0\",public_key=\"[^\"]+\"\} [1-9]" "$tmp/metrics" ||
    fail "no bytes sent to n2 in the scrape"
  log "node_exporter read the crontab line's file: tunrig_node_up, tunrig_findings, wireguard_* with friendly_name, no scrape error"
  # A file it cannot read shows in the scrape.
  printf 'tunrig_node_up{node="x" 1\n' >"$textfiles/broken.prom"
  scrape || fail "node_exporter does not answer"
  expect_metric "node_textfile_scrape_error 1"
  rm "$textfiles/broken.prom"
  log "a file node_exporter cannot read: node_textfile_scrape_error 1"
}

# ---------------------------------------------------------------------------------------------
# 4. n2 first, n1 later; n3 never.
start_node n2
sleep "$HANDSHAKE_GAP"
start_node n1
run_status
expect_states "n1 up" "n2 up" "n3 never"
expect_summary "3 nodes, 2 up, 0 down, 1 never, 0 absent, 0 errors" 1
grep -qE '^n1 +10\.8\.0\.2 +up +handshake [0-9]+ s ago +rx [0-9.]+ [KM]?i?B +tx [0-9.]+ [KM]?i?B +from 198\.18\.0\.11:[0-9]+$' <<<"$st" || {
  printf '%s\n' "$st"
  fail "n1's line is not name, address, up, handshake, bytes, endpoint"
}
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

# ---------------------------------------------------------------------------------------------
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

# ---------------------------------------------------------------------------------------------
# 6. Drift: a peer by hand, a node in the file but not loaded, then the syncconf.
hand_pub=$(wg genkey | wg pubkey)
in_hub wg set "$HUB_IF" peer "$hand_pub" allowed-ips 10.8.0.99/32 || fail "wg set"
make_node n4
sync_hub
hand_name="${hand_pub:0:8}…"
node_ip[$hand_name]=10.8.0.99
run_status
expect_states "n1 up" "n2 up" "n3 never" "n4 absent" "$hand_name never"
n4_pub=${node_pub[n4]}
run_status --json
python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
about = [(f["kind"], f["node"], f["address"], f["public_key"]) for f in doc["findings"]]
want = [("peer-not-on-interface", "n4", "10.8.0.5", sys.argv[2]),
        ("peer-not-in-file", None, None, sys.argv[3])]
assert about == want, about
' "$tmp/status.$runs" "$n4_pub" "$hand_pub" || fail "status --json of the drift: $(cat "$tmp/status.$runs")"
log "status --json: each drift finding with its kind, and n4 or the hand-made peer by its key"
scrape_through_node_exporter
run_status
n4_line=$(in_hub grep -n -B1 "^PublicKey = $n4_pub\$" "$HUB_FILE" | sed -n 's/^\([0-9]*\)-\[Peer\]$/\1/p')
want="[ERROR] $HUB_FILE:$n4_line: peer 10.8.0.5/32 (${n4_pub:0:8}…) is not on wg0: it comes at the next restart; \`$apply_command\` loads it now
[ERROR] wg0: peer 10.8.0.99/32 (${hand_pub:0:8}…) is on the interface but not in $HUB_FILE: it goes at the next restart; \`$apply_command\` removes it now
[INFO] status: 4 nodes, 2 up, 0 down, 1 never, 1 absent, 1 peer without a node file, 2 errors"
[ "$(grep '^\[' <<<"$st")" = "$want" ] || {
  diff <(echo "$want") <(grep '^\[' <<<"$st")
  fail "drift"
}
[ "$(row_of n4)" = "n4 10.8.0.5 absent not on wg0: run tunrig orvo-sync --apply" ] ||
  fail "n4's line has no hint: $st"
[ "$(row_of "$hand_name")" = "$hand_name 10.8.0.99 never no handshake rx 0 B tx 0 B (no node file)" ] ||
  fail "the hand-made peer has no marked row: $st"
log "status: n4 absent with its hint and error, the hand-made peer a marked row and its drift"
apply
run_status
expect_states "n1 up" "n2 up" "n3 never" "n4 never"
expect_summary "4 nodes, 2 up, 0 down, 2 never, 0 absent, 0 errors" 1
grep -q '^\[ERROR\]' <<<"$st" && fail "errors after the syncconf: $st"
log "after '$apply_command': no drift, n4 never"

# ---------------------------------------------------------------------------------------------
# 7. Without the right to read the interface.
nobody_out=$(in_hub setpriv --reuid=65534 --regid=65534 --clear-groups "$hub_tunrig" status "$out" 2>&1)
nobody_status=$?
nobody_want="[ERROR] wg0: wg show failed: Unable to access interface: Permission denied"
{ [ "$(plain <<<"$nobody_out")" = "$nobody_want" ] &&
  [ "$nobody_status" -eq 3 ]; } || fail "status as nobody exited with $nobody_status: $nobody_out"
log "status as nobody: $(plain <<<"$nobody_out"), status 3"
runs=$((runs + 1))
in_hub setpriv --reuid=65534 --regid=65534 --clear-groups "$hub_tunrig" status --json "$out" \
  >"$tmp/status.$runs" 2>&1
nobody_status=$?
{ [ "$nobody_status" -eq 3 ] && python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["nodes"] == [] and [f["kind"] for f in doc["findings"]] == ["wg-show-failed"], doc
' "$tmp/status.$runs"; } ||
  fail "status --json as nobody exited with $nobody_status: $(cat "$tmp/status.$runs")"
log "status --json as nobody: one wg-show-failed finding, status 3"

# A mistyped --hub: status 3, the file named as missing, and wg not blamed.
runs=$((runs + 1))
in_hub "$hub_tunrig" status --hub /etc/wireguard/wg9.conf "$out" >"$tmp/status.$runs" 2>&1
missing_status=$?
missing_out=$(plain <"$tmp/status.$runs")
{ [ "$missing_status" -eq 3 ] &&
  [[ $missing_out == "[ERROR] /etc/wireguard/wg9.conf: open /etc/wireguard/wg9.conf: No such file or directory; name the hub's own configuration file with --hub FILE"* ]] &&
  ! grep -q "wg show" <<<"$missing_out"; } ||
  fail "status --hub of a missing file exited with $missing_status: $missing_out"
runs=$((runs + 1))
in_hub "$hub_tunrig" status --json --hub /etc/wireguard/wg9.conf "$out" >"$tmp/status.$runs" 2>&1
missing_status=$?
{ [ "$missing_status" -eq 3 ] && python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["nodes"] == [] and [f["kind"] for f in doc["findings"]] == ["unreadable-hub"], doc
' "$tmp/status.$runs"; } ||
  fail "status --json --hub of a missing file exited with $missing_status: $(cat "$tmp/status.$runs")"
log "status --hub of a missing file: no such file, status 3 (and in --json, one unreadable-hub)"

# ---------------------------------------------------------------------------------------------
# 8. n2 back, then n1's key rotated as the README says.
old_n1_key=$(cat "$out/n1_private.key")
# Kept below $tmp, so that the search at the end looks for the key rotate replaces too.
printf '%s' "$old_n1_key" >"$tmp/old_n1_private.key"
start_node n2
n2_before=$(hub_handshake n2)
old_n1_pub=${node_pub[n1]}
in_hub "$hub_tunrig" rotate n1 --out "$out" >"$tmp/rotate.out" ||
  fail "rotate n1: $(cat "$tmp/rotate.out")"
node_pub[n1]=$(cat "$out/n1_public.key")
[ "${node_pub[n1]}" != "$old_n1_pub" ] || fail "rotate n1 kept the old key"
grep -qxF "Address = ${node_ip[n1]}/24" "$out/n1_wg0.conf" || fail "rotate n1 moved its address"
# Before the hub has the new key: n1 absent, and its old key, still in the block and connected, a
# row of its own named from the block that holds n1's address.
run_status
expect_states "n1 absent" "n1 up" "n2 up" "n3 never" "n4 never"
old_n1="n1 (${old_n1_pub:0:8}…)"
rotating=$(grep -F -e "(n1, no node file)" -e "n1's address" <<<"$st" | sed 's/^\[ERROR\] [^ ]*: //')
{ [ "$rotating" = "n1's address 10.8.0.2 is held on wg0 by $old_n1, whose AllowedIPs 10.8.0.2/32 take its traffic; run tunrig orvo-sync --apply
[Peer] 10.8.0.2/32 (n1, no node file) is on wg0 and can connect: run tunrig orvo-sync --apply" ] &&
  [ "$st_status" -eq 1 ]; } || {
  printf '%s\n' "$st"
  fail "status between rotate and orvo-sync --apply"
}
log "rotated, not yet applied: n1 absent, its old key a row named n1 that holds its address, status 1"
in_hub "$hub_tunrig" orvo-sync "$out" --apply >"$tmp/sync.out" ||
  fail "orvo-sync --apply: $(cat "$tmp/sync.out")"
[ "$(plain <"$tmp/sync.out" | tail -n 1)" = "[INFO] $HUB_IF: 1 peer added, 1 removed" ] ||
  fail "orvo-sync --apply after rotate said: $(cat "$tmp/sync.out")"
in_hub "$hub_tunrig" orvo-sync "$out" --apply >"$tmp/sync.out" ||
  fail "a second orvo-sync --apply: $(cat "$tmp/sync.out")"
[ "$(plain <"$tmp/sync.out" | tail -n 1)" = "[INFO] $HUB_IF: already in step" ] ||
  fail "a second orvo-sync --apply said: $(cat "$tmp/sync.out")"
in_hub wg show "$HUB_IF" peers | grep -qxF "$old_n1_pub" && fail "the old key is still on the hub"
run_status
expect_states "n1 never" "n2 up" "n3 never" "n4 never"
wg_quick "${node_ns[n1]}" down "$out/n1_wg0.conf"
start_node n1
run_status
expect_states "n1 up" "n2 up" "n3 never" "n4 never"
[ "$(hub_handshake n2)" = "$n2_before" ] || fail "n2's handshake changed during the rotation"
log "n1's key rotated: never until it ran its new file, then up; n2's handshake kept"

# ---------------------------------------------------------------------------------------------
# 9. A peer of the operator's own: in the hub file outside the block, under "### Client laptop",
# loaded with orvo-sync --apply, connected from a namespace of its own.
lap_priv=$(wg genkey)
lap_pub=$(wg pubkey <<<"$lap_priv")
node_ip[laptop]=10.8.0.40
node_ip[${lap_pub:0:8}…]=10.8.0.40
begin_line=$(in_hub grep -n '^# BEGIN tunrig orvo-sync' "$HUB_FILE" | cut -d: -f1)
in_hub awk -v at="$begin_line" -v key="$lap_pub" 'NR == at {
  print "### Client laptop"; print "[Peer]"; print "PublicKey = " key; print "AllowedIPs = 10.8.0.40/32"; print ""
} { print }' "$HUB_FILE" >"$tmp/hub.new" || fail "cannot add the laptop to $HUB_FILE"
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub sh -c 'cat "$1" >"$2"' writer "$tmp/hub.new" "$HUB_FILE" || fail "cannot write $HUB_FILE"
in_hub "$hub_tunrig" orvo-sync "$out" --apply >"$tmp/sync.out" ||
  fail "orvo-sync --apply with the laptop: $(cat "$tmp/sync.out")"
log "orvo-sync --apply with the laptop's peer: $(plain <"$tmp/sync.out" | tail -n 1)"
cat >"$tmp/laptop.conf" <<EOF
[Interface]
PrivateKey = $lap_priv
Address = 10.8.0.40/24

[Peer]
PublicKey = $hub_pub
Endpoint = $HUB_UNDERLAY:$PORT
AllowedIPs = 10.8.0.0/24
PersistentKeepalive = 25
EOF
chmod 600 "$tmp/laptop.conf"
since=$(date +%s)
wg_quick "$laptop_ns" up "$tmp/laptop.conf"
e2e_wait_handshake "the laptop and the hub" "$HANDSHAKE_WAIT" "$laptop_ns" laptop "$hub_pub" \
  "$HUB_TUNNEL" "$since"
wait_for 5 handshake_with "$hub_ns" "$HUB_IF" "$lap_pub" "$since" ||
  fail "the hub has no handshake with the laptop"
run_status --ignore-down n3,n4
expect_states "n1 up" "n2 up" "n3 never" "n4 never" "laptop up"
expect_summary "4 nodes, 2 up, 0 down, 2 never, 0 absent, 1 peer without a node file, 0 errors" 0
[[ "$(row_of laptop)" == *" (no node file; the hub file's own)" ]] || fail "the laptop's row: $st"
log "status --ignore-down n3,n4: the laptop a row of its own, named, marked, no error, status 0"
run_status --json --ignore-down n3,n4
python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
rows = [(n["name"], n["state"], n["has_node_file"]) for n in doc["nodes"]]
assert rows[-1] == ("laptop", "up", False) and all(r[2] for r in rows[:-1]), rows
assert doc["nodes"][-1]["file"] is None and doc["nodes"][-1]["public_key"] == sys.argv[2], doc
assert doc["counts"]["nodes"] == 4 and doc["counts"]["without_node_file"] == 1, doc["counts"]
assert doc["findings"] == [], doc["findings"]
' "$tmp/status.$runs" "$lap_pub" || fail "status --json with the laptop: $(cat "$tmp/status.$runs")"
[ "$st_status" -eq 0 ] || fail "status --json with the laptop exited with $st_status"
in_hub sed -i '/^### Client laptop$/d' "$HUB_FILE" || fail "cannot take the laptop's comment out"
run_status --ignore-down n3,n4
expect_states "n1 up" "n2 up" "n3 never" "n4 never" "${lap_pub:0:8}… up"
expect_summary "4 nodes, 2 up, 0 down, 2 never, 0 absent, 1 peer without a node file, 0 errors" 0
log "without its comment: the laptop's row named by its key, status 0"

# ---------------------------------------------------------------------------------------------
# 10. The laptop takes n3's address on the interface.
in_hub wg set "$HUB_IF" peer "$lap_pub" allowed-ips 10.8.0.4/32 || fail "wg set the laptop"
log "wg show allowed-ips after wg set: $(in_hub wg show "$HUB_IF" allowed-ips |
  grep -F -e "$lap_pub" -e "${node_pub[n3]}" | sed "s|$lap_pub|laptop|; s|${node_pub[n3]}|n3|" | tr '\t\n' ' ;')"
run_status
[ "$(row_of n3)" = "n3 10.8.0.4 never no handshake rx 0 B tx 0 B (address held by ${lap_pub:0:8}…)" ] ||
  fail "n3's row is not marked: $st"
n3_file=$(plain <<<"$st" | grep -F "n3's address")
[ "$n3_file" = "[ERROR] $out/n3_wg0.conf: n3's address 10.8.0.4 is held on wg0 by ${lap_pub:0:8}…, whose AllowedIPs 10.8.0.4/32 take its traffic" ] ||
  fail "the error of n3's address: $st"
[ "$st_status" -eq 1 ] || fail "status with n3's address taken exited with $st_status"
log "the laptop holds n3's address: n3 marked, $(plain <<<"$st" | grep -c '^\[ERROR\]') errors, status 1"
run_status --json
python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
n3 = [n for n in doc["nodes"] if n["name"] == "n3"][0]
assert n3["address_held_by"] == sys.argv[2], n3
assert any(f["text"].startswith("n3\x27s address 10.8.0.4 is held") for f in doc["findings"]), doc
' "$tmp/status.$runs" "$lap_pub" || fail "status --json with n3's address taken: $(cat "$tmp/status.$runs")"
in_hub "$hub_tunrig" orvo-sync "$out" --apply >"$tmp/sync.out" ||
  fail "orvo-sync --apply after the laptop took n3's address: $(cat "$tmp/sync.out")"
log "orvo-sync --apply: $(plain <"$tmp/sync.out" | tail -n 1)"
run_status --ignore-down n3,n4
expect_summary "4 nodes, 2 up, 0 down, 2 never, 0 absent, 1 peer without a node file, 0 errors" 0
log "after orvo-sync --apply: n3's address its own again, status 0"

# ---------------------------------------------------------------------------------------------
# 11. n2's files removed while it is connected.
old_n2_key=$(cat "$out/n2_private.key")
rm "$out"/n2_* || fail "cannot remove n2's files"
run_status
expect_states "n1 up" "n2 up" "n3 never" "n4 never" "${lap_pub:0:8}… up"
[[ "$(row_of n2)" == *" (no node file)" ]] || fail "n2's row is not marked: $st"
n2_line=$(in_hub grep -n -B1 "^PublicKey = ${node_pub[n2]}\$" "$HUB_FILE" | sed -n 's/^\([0-9]*\)-\[Peer\]$/\1/p')
want="[ERROR] $HUB_FILE:$n2_line: [Peer] 10.8.0.3/32 (n2, no node file) is on wg0 and can connect: run tunrig orvo-sync --apply
[INFO] status: 3 nodes, 1 up, 0 down, 2 never, 0 absent, 2 peers without a node file, 1 errors"
{ [ "$(grep '^\[' <<<"$st")" = "$want" ] && [ "$st_status" -eq 1 ]; } || {
  diff <(echo "$want") <(grep '^\[' <<<"$st")
  fail "n2 removed but connected: status $st_status"
}
log "n2's files removed: its row from the block, the error that it can connect, status 1"
run_status --json
python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
n2 = [n for n in doc["nodes"] if n["name"] == "n2"][0]
assert n2["has_node_file"] is False and n2["state"] == "up" and n2["file"] is None, n2
assert [f["text"].split(" is on")[0] for f in doc["findings"]] == ["[Peer] 10.8.0.3/32 (n2, no node file)"], doc
' "$tmp/status.$runs" || fail "status --json with n2 removed: $(cat "$tmp/status.$runs")"
in_hub "$hub_tunrig" orvo-sync "$out" --apply >"$tmp/sync.out" ||
  fail "orvo-sync --apply after n2 was removed: $(cat "$tmp/sync.out")"
[ "$(plain <"$tmp/sync.out" | tail -n 1)" = "[INFO] $HUB_IF: 1 peer removed" ] ||
  fail "orvo-sync --apply after n2 was removed said: $(cat "$tmp/sync.out")"
in_hub wg show "$HUB_IF" peers | grep -qxF "${node_pub[n2]}" && fail "n2's key is still on the hub"
run_status --ignore-down n3,n4
expect_states "n1 up" "n3 never" "n4 never" "${lap_pub:0:8}… up"
expect_summary "3 nodes, 1 up, 0 down, 2 never, 0 absent, 1 peer without a node file, 0 errors" 0
log "after orvo-sync --apply: n2 off wg0 and out of the table, status 0"

# No status output holds a fragment of a private key.
keys=("$hub_priv" "$old_n1_key" "$old_n2_key" "$lap_priv")
for f in "$out"/*_private.key; do keys+=("$(cat "$f")"); done
for key in "${keys[@]}"; do
  for ((i = 0; i + 12 <= 44; i += 8)); do
    grep -qF -- "${key:i:12}" "$tmp"/status.* "$tmp/textfile/tunrig.prom" "$tmp/metrics" &&
      fail "a status output shows a private key"
  done
done
log "no private key in the $runs status outputs"
checked=$(e2e_check_status_json "$hub_build_source" "$tmp"/status.*)
log "$checked status documents hold to docs/status.schema.json"
log "network phase took $((($(date +%s%N) - network_started) / 1000000)) ms; all checks passed"
exit 0
