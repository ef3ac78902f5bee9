#!/usr/bin/env bash
# A node's whole life on a real running hub, each change made by one tunrig command and brought
# onto the hub's running wg0 by `orvo-sync --apply`, while every other node's tunnel runs on:
#
#   1. hub up with `wg-quick up wg0` and no peers; n1..n6 from `generate --ip next` (n5 with
#      `--expires` three days ahead, n6 full_tunnel); `orvo-sync --apply` puts all six on wg0
#      ("wg0: 6 peers added"), and a second run says "already in step";
#   2. that second run through a stand-in wg that records its words, its environment and its
#      input, then runs the real wg: no private key on a command line or in an environment, the
#      hub's own key only on syncconf's standard input; audit warns of n5's expiry;
#   3. `disable n3` + `--apply`: n3 cut off; `--ip next` skips its address and an explicit
#      `--ip` of it is refused; a state line mangled by hand is an error of audit and a refusal
#      of orvo-sync (n3 stays off); each refusal of the commands writes nothing (every file's
#      bytes, mode and owner compared); `enable n3` + `--apply`: n3, never restarted, connects
#      again with its key and address, its file byte for byte as before;
#   4. `expire n4 --at YESTERDAY`, then the README's cron line, run as cron runs it: silent, and
#      n4 cut off;
#   5. `rotate n6` + `--apply`: n6, still on its old key, is refused; its new file connects, and
#      its routing is full_tunnel still (an address beyond the node network answers through the
#      tunnel);
#   6. `remove n2` + `--apply`: n2 cut off, its files gone;
#   7. `--check --apply` writes nothing; wg failing under `--apply` (an interface that does not
#      run): status 1, the file written, wg's own text in the error, wg0 untouched; the next
#      `--apply` brings wg0 in step;
#      on a full disk, generate and --apply fail and change nothing;
#   8. status, as a table and in JSON (held to docs/status.schema.json): n4 expired, the nodes
#      that run up.
# After every step each node that is not its subject still pings the hub through the tunnel and
# its peer on the hub is the one it had (its counters never started over). A node "cut off" has
# no peer on the hub and its pings, which it sends, go unanswered.
#
#   n1..n6 (198.18.0.11-16) -- bridge in the hub's namespace -- hub (198.18.0.1)
#
# The hub is a namespace with a private /run, /etc/wireguard (where the node tree lives, as the
# README has it) and /usr/local/bin (this run's tunrig, where the cron line calls it); each node
# runs wireguard-go loaded as wg-quick would load its file. The script builds a tunrig for this
# run's hub (see hub_build.sh).
#
#   lifecycle.sh --tunrig BIN --source DIR --build-dir DIR [build options]
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, or a tool or a mount point missing).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="lifecycle"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
# shellcheck source-path=SCRIPTDIR source=hub_build.sh
. "$here/hub_build.sh"

readonly BUILD_TIMEOUT=600  # configure, then build, of the tunrig for this hub
readonly NETWORK_BUDGET=240 # everything after the build, enforced by a watchdog
readonly WG_QUICK_WAIT=15   # the hub's wg-quick up
readonly HANDSHAKE_WAIT=10  # a node's first handshake, or one with a new key
# A node the hub takes back without a restart handshakes again at its next retry: wireguard-go
# retries every 5 s (REKEY_TIMEOUT) while it has data to send, and starts 15 s after data that
# got no answer (and after 90 s of retries it waits for new data to send).
readonly RECONNECT_WAIT=40
readonly BEYOND=192.0.2.1 # an address the hub holds outside the node network

E2E_USAGE=$HUB_BUILD_USAGE
hub_build_read_options "$@"
readme=$hub_build_source/README.md

e2e_require wg-quick ping cmake nsenter unshare mount bash sha256sum python3
e2e_require_mount_points /etc/wireguard /usr/local/bin
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
[ -f "$readme" ] || fail "no README at $readme"
e2e_begin $((2 * BUILD_TIMEOUT + NETWORK_BUDGET))

# ---------------------------------------------------------------------------------------------
# 0. The README's cron line that enforces expiry: the crontab line of the chapter "Taking a
# node off and back on" that runs orvo-sync --apply, taken as cron takes it.
cron_line=$(awk '
  /^## / { inside = ($0 == "## Taking a node off and back on"); next }
  inside && /^```crontab$/ { fenced = 1; next }
  fenced && /^```$/ { fenced = 0; next }
  fenced && /orvo-sync --apply/ { print }
' "$readme")
[ "$(grep -c . <<<"$cron_line")" -eq 1 ] ||
  fail "README: want one crontab line with orvo-sync --apply in \"Taking a node off and back on\", got: $cron_line"
read -r _ _ _ _ _ cron_command <<<"$cron_line"
[[ ${cron_command//\\%/} == *%* ]] && fail "README: cron cuts this line at its %: $cron_line"
cron_command=${cron_command//\\%/%}
log "the README's cron line: $cron_line"

# ---------------------------------------------------------------------------------------------
# 1. The hub's key pair and a tunrig built for this hub; the namespaces.
hub_build_keys "$tunrig"
hub_build_tunrig "$hub_pub" "$HUB_UNDERLAY" "$BUILD_TIMEOUT"
e2e_watchdog_start "$NETWORK_BUDGET"
network_started=$(date +%s%N)

mkdir -p "$tmp/bin" "$tmp/home" "$tmp/wg-calls" || fail "mkdir in $tmp"
cp "$hub_tunrig" "$tmp/bin/tunrig" || fail "copying tunrig to $tmp/bin"
cp "$(command -v wg)" "$tmp/real-wg" || fail "copying wg"
hub_ns=tunrig-lc-$sfx-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24" forwarding
ip -n "$hub_ns" address add "$BEYOND/32" dev lo || fail "address $BEYOND on the hub"
e2e_private_mounts "$hub_ns" /etc/wireguard "/usr/local/bin=$tmp/bin"
in_hub() { in_ns "$hub_ns" "$@"; }
hub_root=/proc/${e2e_holder[$hub_ns]}/root
etc=$hub_root/etc/wireguard
cfg=$etc/wireguard_configs

node_names=(n1 n2 n3 n4 n5 n6)
declare -A node_ip node_pub node_ns node_if
k=0
for n in "${node_names[@]}"; do
  k=$((k + 1))
  node_ip[$n]=10.8.0.$((k + 1))
  node_ns[$n]=tunrig-lc-$sfx-$n
  node_if[$n]=lc${sfx}$k
  e2e_add_ns "${node_ns[$n]}"
  e2e_bridge_port "$hub_ns" "${node_ns[$n]}" "v$n" "$UNDERLAY_PREFIX.$((10 + k))/24"
done

# ---------------------------------------------------------------------------------------------
# Running tunrig, and what it must have said.

# trig ARG...: this run's tunrig in the hub's /etc/wireguard, standard input /dev/null unless
# TRIG_INPUT names a file; r_out is its output (colours stripped), r_status its status. It must
# write nothing to its standard error. The milliseconds of each orvo-sync --apply are kept in
# apply_ms.
runs=0
apply_ms=()
TRIG_INPUT=/dev/null
trig() {
  local started
  runs=$((runs + 1))
  started=$(date +%s%N)
  # shellcheck disable=SC2016 # expanded by the inner shell
  in_hub sh -c 'cd /etc/wireguard && exec "$@"' sh "$hub_tunrig" "$@" <"$TRIG_INPUT" \
    >"$tmp/run.$runs" 2>"$tmp/run.err"
  r_status=$?
  [ "$*" = "orvo-sync --apply" ] && apply_ms+=($((($(date +%s%N) - started) / 1000000)))
  [ ! -s "$tmp/run.err" ] || fail "tunrig $* wrote to its standard error: $(cat "$tmp/run.err")"
  r_out=$(plain <"$tmp/run.$runs")
}
# expect_run STATUS OUTPUT ARG...: trig ARG... exits with STATUS and prints exactly OUTPUT.
expect_run() {
  local want_status=$1 want=$2
  shift 2
  trig "$@"
  [ "$r_status" -eq "$want_status" ] && [ "$r_out" = "$want" ] && return 0
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$r_out")
  fail "tunrig $*: status $r_status (want $want_status), output not as wanted (diff above)"
}
short() { printf '%s…' "${1:0:8}"; }
conf_of() { echo "wireguard_configs/${1}_wg0.conf"; }

# Every entry of the hub's /etc/wireguard: path, type, mode, owner, size and content's hash.
tree_state() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  in_hub sh -c 'cd /etc/wireguard && find . -printf "%p %y %m %U %G %s\n" | sort &&
    find . -type f -exec sha256sum {} + | sort -k 2'
}
# refused STATUS OUTPUT ARG...: expect_run, and every file as it was.
refused() {
  local before
  before=$(tree_state)
  expect_run "$@"
  [ "$(tree_state)" = "$before" ] || {
    diff <(echo "$before") <(tree_state)
    fail "tunrig ${*:3} was refused but changed /etc/wireguard"
  }
  log "refused, nothing written: tunrig ${*:3} (status $1)"
}

# run_cron: the README's cron line as cron runs it (sh, PATH=/usr/bin:/bin, from the home
# directory) on the hub; cron_out is what it printed, which cron would mail.
run_cron() {
  # shellcheck disable=SC2016 # expanded by cron's shell
  in_hub sh -c 'cd "$1" && exec env -i PATH=/usr/bin:/bin HOME="$1" LOGNAME=root SHELL=/bin/sh /bin/sh -c "$2"' \
    cron "$tmp/home" "$cron_command" </dev/null >"$tmp/cron.out" 2>&1
  cron_status=$?
  cron_out=$(plain <"$tmp/cron.out")
}

# ---------------------------------------------------------------------------------------------
# The tunnels.

# The hub's view of a peer: "<latest handshake> <rx> <tx>"; nothing when wg0 has no such peer.
hub_peer() {
  in_hub wg show "$HUB_IF" dump | awk -v k="$1" -F '\t' '$1 == k { print $5, $6, $7 }'
}
# The node's bytes sent, as its interface counts them.
node_sent() { in_ns "${node_ns[$1]}" wg show "${node_if[$1]}" transfer | awk '{ print $3 }'; }
# up NAME: wireguard-go for the node, loaded with its file as it now is.
up_node() {
  e2e_start_wg "${node_ns[$1]}" "${node_if[$1]}"
  load_node "$1"
}
# load_node NAME: the node's file, copied out of the hub as the operator copies it (wg-quick
# resolves a path through /proc/PID/root to the host's own tree), loaded into its interface.
load_node() {
  install -D -m 600 "$cfg/${1}_wg0.conf" "$tmp/nodes/${1}_wg0.conf" || fail "copying $1's file"
  e2e_load "${node_ns[$1]}" "${node_if[$1]}" "$tmp/nodes/${1}_wg0.conf"
  node_pub[$1]=$(cat "$cfg/${1}_public.key") || fail "no public key file for $1"
}
# connects WHO NAME SINCE: NAME and the hub complete a handshake from SINCE on, within WHO's
# limit (RECONNECT_WAIT for a node that is not restarted).
connects() {
  e2e_wait_handshake "$1" "$2" "${node_ns[$3]}" "${node_if[$3]}" "$hub_pub" "$HUB_TUNNEL" "$4"
  wait_for 5 handshake_with "$hub_ns" "$HUB_IF" "${node_pub[$3]}" "$4" ||
    fail "$1: the hub has no handshake with ${node_pub[$3]}"
}

# The nodes whose tunnel must run, and each one's peer on the hub as last seen.
running=()
declare -A seen_rx seen_hs
# bystanders STEP [NAME...]: every running node but the NAMEs pings the hub through its tunnel,
# and the hub's peer of it is the one it had: its handshake and counters went only forward
# (a peer removed and added again starts from zero).
bystanders() {
  local step=$1 n hs rx checked=()
  shift
  for n in "${running[@]}"; do
    [[ " $* " == *" $n "* ]] && continue
    in_ns "${node_ns[$n]}" ping -c 1 -W 2 -q "$HUB_TUNNEL" >/dev/null ||
      fail "$step: $n, a bystander, cannot ping the hub"
    read -r hs rx _ <<<"$(hub_peer "${node_pub[$n]}")"
    [ -n "$hs" ] || fail "$step: the hub lost $n's peer"
    { [ "$hs" -gt 0 ] && [ "$hs" -ge "${seen_hs[$n]:-0}" ] && [ "$rx" -gt "${seen_rx[$n]:-0}" ]; } ||
      fail "$step: $n's peer started over (handshake ${seen_hs[$n]:-0} -> $hs, rx ${seen_rx[$n]:-0} -> $rx)"
    seen_hs[$n]=$hs
    seen_rx[$n]=$rx
    checked+=("$n")
  done
  log "$step: bystanders ${checked[*]} kept their tunnels"
}
# cut_off STEP NAME: NAME's key is not on the hub, and its pings, which it sends, go unanswered.
cut_off() {
  local sent
  [ -z "$(hub_peer "${node_pub[$2]}")" ] || fail "$1: $2's key is still on the hub"
  sent=$(node_sent "$2")
  if in_ns "${node_ns[$2]}" ping -c 3 -i 0.3 -W 1 -q "$HUB_TUNNEL" >/dev/null 2>&1; then
    fail "$1: $2 still reaches the hub"
  fi
  [ "$(node_sent "$2")" -gt "$sent" ] || fail "$1: $2 sent nothing, so its silence says nothing"
  log "$1: $2 cut off (no peer on the hub, its pings unanswered)"
}
# join NAME: NAME's tunnel runs from now on, its peer on the hub as it now is.
join() {
  local hs rx
  read -r hs rx _ <<<"$(hub_peer "${node_pub[$1]}")"
  seen_hs[$1]=$hs
  seen_rx[$1]=$rx
  running+=("$1")
}
drop_running() {
  local n keep=()
  for n in "${running[@]}"; do [ "$n" = "$1" ] || keep+=("$n"); done
  running=("${keep[@]}")
}

# ---------------------------------------------------------------------------------------------
# 2. The hub, its nodes, and the first --apply.
e2e_hub_interface "$tmp/operator.conf" "$hub_priv" "$HUB_TUNNEL/24" "$PORT"
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub sh -c 'umask 077 && cat >"$1"' writer "$HUB_FILE" <"$tmp/operator.conf" ||
  fail "cannot write $HUB_FILE"
e2e_wg_quick "$WG_QUICK_WAIT" "$hub_ns" up "$HUB_IF"

soon=$(date -u -d '+3 days' +%F)
yesterday=$(date -u -d '-1 day' +%F)
for n in "${node_names[@]}"; do
  args=(generate --hostname "$n" --ip next)
  [ "$n" = n5 ] && args+=(--expires "$soon")
  [ "$n" = n6 ] && args+=(--routing full_tunnel)
  trig "${args[@]}"
  [ "$r_status" -eq 0 ] || fail "tunrig ${args[*]}: status $r_status: $r_out"
  grep -qxF "Address = ${node_ip[$n]}/24" "$cfg/${n}_wg0.conf" || fail "$n has not ${node_ip[$n]}"
  hub_build_check_node "$cfg/${n}_wg0.conf" "$HUB_UNDERLAY:$PORT"
done
grep -qxF "AllowedIPs = 0.0.0.0/0, ::/0" "$cfg/n6_wg0.conf" || fail "n6 is not full_tunnel"

want=""
for n in "${node_names[@]}"; do want+="[INFO] added $n ${node_ip[$n]}"$'\n'; done
expect_run 0 "${want}[INFO] $HUB_FILE: written
[INFO] $HUB_IF: 6 peers added" orvo-sync --apply
for n in "${node_names[@]}"; do
  since=$(date +%s)
  up_node "$n"
  connects "$n's first handshake" "$HANDSHAKE_WAIT" "$n" "$since"
  join "$n"
done
# n6 reaches an address beyond the node network through the tunnel: its routing is full_tunnel.
ip -n "${node_ns[n6]}" route add "$BEYOND/32" dev "${node_if[n6]}" || fail "route to $BEYOND on n6"
in_ns "${node_ns[n6]}" ping -c 1 -W 2 -q "$BEYOND" >/dev/null ||
  fail "n6 (full_tunnel) does not reach $BEYOND through the tunnel"
bystanders "all six up"

# ---------------------------------------------------------------------------------------------
# 3. A second --apply, through a stand-in wg: a recorder of its words, environment and input
# in front of the real wg, mounted over /usr/bin/wg for that one run.
cat >"$tmp/wg-stand-in" <<EOF
#!/bin/sh
rec=$tmp/wg-calls/\$\$
printf '%s\n' "\$@" >"\$rec.args"
/bin/cat /proc/\$\$/environ >"\$rec.env"
if [ "\$1" = syncconf ]; then
  /usr/bin/tee "\$rec.input" | $tmp/real-wg "\$@"
else
  exec $tmp/real-wg "\$@"
fi
EOF
chmod 755 "$tmp/wg-stand-in"
runs=$((runs + 1))
# shellcheck disable=SC2016 # expanded by the inner shell
in_hub unshare --mount --propagation private sh -c \
  'mount --bind "$1" /usr/bin/wg && cd /etc/wireguard && exec "$2" orvo-sync --apply' \
  sh "$tmp/wg-stand-in" "$hub_tunrig" </dev/null >"$tmp/run.$runs" 2>&1
[ "$(plain <"$tmp/run.$runs")" = "[INFO] $HUB_FILE: up to date
[INFO] $HUB_IF: already in step" ] || fail "a second --apply said: $(cat "$tmp/run.$runs")"
calls=$(cat "$tmp"/wg-calls/*.args | tr '\n' ' ')
records=("$tmp"/wg-calls/*.args)
[ "${#records[@]}" -eq 3 ] || fail "the stand-in wg ran other than 3 times: $calls"
for f in "${records[@]}"; do
  case $(tr '\n' ' ' <"$f") in
    "show $HUB_IF dump " | "syncconf $HUB_IF /dev/stdin ") ;;
    *) fail "wg ran with other words: $(cat "$f")" ;;
  esac
  [ ! -s "${f%.args}.env" ] || fail "wg ran with an environment: $(tr '\0' ' ' <"${f%.args}.env")"
done
secrets=("$hub_priv")
for n in "${node_names[@]}"; do secrets+=("$(cat "$cfg/${n}_private.key")"); done
for key in "${secrets[@]}"; do
  for ((i = 0; i + 12 <= 44; i += 8)); do
    grep -qF -- "${key:i:12}" "$tmp"/wg-calls/*.args && fail "a private key on wg's command line"
  done
done
input=$(cat "$tmp"/wg-calls/*.input)
grep -qxF "PrivateKey = $hub_priv" <<<"$input" || fail "syncconf's input lacks the hub's key ($(grep -c . <<<"$input") lines)"
grep -q '^Address' <<<"$input" && fail "syncconf's input is not stripped: $input"
rm -f "$tmp"/wg-calls/*.input
log "a second --apply: already in step; wg ran as $calls; no environment, no key in its words"

expect_run 0 "[WARN] $(conf_of n5):10: n5 expires $soon, within 7 days: orvo-sync takes it off the hub from then
[INFO] audit: 7 files, 6 nodes, 0 errors, 1 warnings" audit --hub wg0.conf
log "audit warns that n5 expires $soon"

# ---------------------------------------------------------------------------------------------
# 4. disable n3, the refusals, enable n3.
n3_file=$(cat "$cfg/n3_wg0.conf")
expect_run 0 "[INFO] n3 disabled: $(conf_of n3)
run tunrig orvo-sync --apply to take n3 off the hub" disable n3
# Until the hub is brought in step, status says that n3 can still connect.
trig status
{ [ "$r_status" -eq 1 ] && grep -qE "^n3 +${node_ip[n3]//./\\.} +disabled" <<<"$r_out" &&
  grep -qF "n3 is disabled but its key is on $HUB_IF: it can still connect; run tunrig orvo-sync --apply" <<<"$r_out"; } ||
  fail "status after disable n3, before --apply: status $r_status: $r_out"
expect_run 0 "[INFO] removed n3 ${node_ip[n3]} $(short "${node_pub[n3]}") (disabled)
[INFO] $HUB_FILE: written
[INFO] $HUB_IF: 1 peer removed" orvo-sync --apply
drop_running n3
cut_off "disable n3" n3
bystanders "disable n3"

refused 1 "[ERROR] address ${node_ip[n3]} already used by $(conf_of n3):13" \
  generate --hostname n8 --ip "${node_ip[n3]}"
refused 1 "[ERROR] no configuration file of n9 in wireguard_configs (n9_<interface>.conf)" \
  remove n9 --yes
refused 2 "[ERROR] invalid hostname format" remove 'n 2' --yes
printf 'n\n' >"$tmp/no"
TRIG_INPUT=$tmp/no refused 1 "Remove n2 (${node_ip[n2]})? (y/N): [ERROR] aborted" remove n2
refused 1 "[ERROR] no configuration file of n9 in wireguard_configs" rotate n9
refused 2 "[ERROR] --at \"2027-13-01\": not a date (YYYY-MM-DD), an RFC 3339 time (2027-02-01T09:30:00+01:00) or never" \
  expire n2 --at 2027-13-01
refused 0 "[INFO] n3 is already disabled" disable n3

# A state line mangled by hand fails closed: audit names it, orvo-sync refuses, n3 stays off.
disabled_file=$(cat "$cfg/n3_wg0.conf")
sed -i 's/^\(# tunrig: disabled [0-9-]*\)T/\1 /' "$cfg/n3_wg0.conf"
bad_line=$(grep '^# tunrig:' "$cfg/n3_wg0.conf")
hub_before=$(cat "$etc/wg0.conf")
trig audit --hub wg0.conf
{ [ "$r_status" -eq 1 ] &&
  grep -qF "[ERROR] $(conf_of n3):10: state line tunrig cannot read: $bad_line;" <<<"$r_out"; } ||
  fail "audit of a mangled state line: status $r_status: $r_out"
refused 1 "[ERROR] $(conf_of n3):10: state line tunrig cannot read: $bad_line; it writes \"# tunrig: disabled 2027-01-04T10:00:00Z\" or \"# tunrig: expires 2027-02-01T00:00:00Z\", a time that exists, in UTC
[ERROR] $HUB_FILE: not written: 1 errors" orvo-sync --apply
[ "$(cat "$etc/wg0.conf")" = "$hub_before" ] || fail "the hub's file changed"
run_cron
grep -qF "state line tunrig cannot read: $bad_line" <<<"$cron_out" ||
  fail "the cron line says nothing of the mangled state line: $cron_out"
[ "$(cat "$etc/wg0.conf")" = "$hub_before" ] || fail "the cron line changed the hub's file"
cut_off "a mangled state line" n3
printf '%s\n' "$disabled_file" >"$cfg/n3_wg0.conf"

expect_run 0 "[INFO] address 10.8.0.8 (next free)
[INFO] config written: $(conf_of n7)
[INFO] set permissions: chmod 600 <file>" generate --hostname n7 --ip next
log "generate --ip next skipped disabled n3's ${node_ip[n3]}: n7 has 10.8.0.8"

since=$(date +%s)
expect_run 0 "[INFO] n3 enabled: $(conf_of n3)
run tunrig orvo-sync --apply to put n3 on the hub" enable n3
[ "$(cat "$cfg/n3_wg0.conf")" = "$n3_file" ] || fail "n3's file is not as it was before disable"
expect_run 0 "[INFO] added n3 ${node_ip[n3]}
[INFO] added n7 10.8.0.8
[INFO] $HUB_FILE: written
[INFO] $HUB_IF: 2 peers added" orvo-sync --apply
connects "n3 back on its old file" "$RECONNECT_WAIT" n3 "$since"
log "enable n3: its handshake $(($(e2e_latest_handshake "$hub_ns" "$HUB_IF" "${node_pub[n3]}") - since)) s after the enable"
[ "$(in_hub wg show "$HUB_IF" allowed-ips | awk -v k="${node_pub[n3]}" '$1 == k { print $2 }')" = "${node_ip[n3]}/32" ] ||
  fail "n3 is back with other allowed IPs"
join n3
bystanders "enable n3" n3
log "enable n3: it connects again with its key and ${node_ip[n3]}, not restarted"

# ---------------------------------------------------------------------------------------------
# 5. n4 expired yesterday; the README's cron line takes it off.
expect_run 0 "[INFO] n4 expires $yesterday: $(conf_of n4)
run tunrig orvo-sync --apply to take n4 off the hub" expire n4 --at "$yesterday"
run_cron
{ [ "$cron_status" -eq 0 ] && [ -z "$cron_out" ]; } ||
  fail "the cron line exited with $cron_status and printed: $cron_out"
grep -qF "${node_pub[n4]}" "$etc/wg0.conf" && fail "n4's peer is still in the hub's file"
drop_running n4
cut_off "the cron line after n4's expiry" n4
bystanders "n4 expired"
expect_run 0 "[INFO] $HUB_FILE: up to date
[INFO] $HUB_IF: already in step" orvo-sync --apply

# ---------------------------------------------------------------------------------------------
# 6. rotate n6 (full_tunnel).
old_n6_pub=${node_pub[n6]}
old_n6_file=$(cat "$cfg/n6_wg0.conf")
trig rotate n6
new_n6_pub=$(cat "$cfg/n6_public.key")
{ [ "$r_status" -eq 0 ] && [ "$r_out" = "[INFO] n6: new key $(short "$new_n6_pub")
[INFO] config written: $(conf_of n6)
[INFO] install it on n6, then run tunrig orvo-sync --apply to put the new key on the hub" ]; } ||
  fail "rotate n6: status $r_status: $r_out"
# Only the PrivateKey line and the public key in the header differ.
diff <(grep -v -e '^PrivateKey = ' -e "$old_n6_pub" <<<"$old_n6_file") \
  <(grep -v -e '^PrivateKey = ' -e "$new_n6_pub" "$cfg/n6_wg0.conf") ||
  fail "rotate changed more of n6's file than its key"
expect_run 0 "[INFO] removed n6 ${node_ip[n6]} $(short "$old_n6_pub")
[INFO] added n6 ${node_ip[n6]}
[INFO] $HUB_FILE: written
[INFO] $HUB_IF: 1 peer added, 1 removed" orvo-sync --apply
drop_running n6
cut_off "rotate n6, its old key" n6
since=$(date +%s)
load_node n6
connects "n6 on its new file" "$HANDSHAKE_WAIT" n6 "$since"
[ "$(in_ns "${node_ns[n6]}" wg show "${node_if[n6]}" allowed-ips | cut -f 2)" = "0.0.0.0/0 ::/0" ] ||
  fail "n6's new file routes other than full_tunnel"
ip -n "${node_ns[n6]}" route replace "$BEYOND/32" dev "${node_if[n6]}" || fail "route to $BEYOND"
in_ns "${node_ns[n6]}" ping -c 1 -W 2 -q "$BEYOND" >/dev/null ||
  fail "n6 on its new key does not reach $BEYOND through the tunnel"
join n6
bystanders "rotate n6" n6
log "rotate n6: the old key refused, the new file connects, full_tunnel still"

# ---------------------------------------------------------------------------------------------
# 7. remove n2.
expect_run 0 "[INFO] removed wireguard_configs/n2_private.key
[INFO] removed wireguard_configs/n2_public.key
[INFO] removed $(conf_of n2)
run tunrig orvo-sync --apply to take n2 off the hub" remove n2 --yes
for f in n2_private.key n2_public.key n2_wg0.conf; do
  [ ! -e "$cfg/$f" ] || fail "remove n2 left $f"
done
expect_run 0 "[INFO] removed n2 ${node_ip[n2]} $(short "${node_pub[n2]}")
[INFO] $HUB_FILE: written
[INFO] $HUB_IF: 1 peer removed" orvo-sync --apply
drop_running n2
cut_off "remove n2" n2
bystanders "remove n2"

# ---------------------------------------------------------------------------------------------
# 8. wg failing under --apply: an interface that does not run, as the real wg says it.
absent=lc${sfx}x
wg_said=$(in_hub wg show "$absent" dump 2>&1 >/dev/null | head -n 1)
[ -n "$wg_said" ] || fail "wg show $absent said nothing"
trig generate --hostname n8 --ip next
[ "$r_status" -eq 0 ] || fail "generate n8: $r_out"
# The peers and their allowed IPs (wireguard-go lists its peers in no fixed order).
hub_routes() { in_hub wg show "$HUB_IF" allowed-ips | sort; }
wg0_before=$(hub_routes)
# --check --apply: the file and the interface compared, nothing written.
before=$(tree_state)
trig orvo-sync --check --apply
{ [ "$r_status" -eq 1 ] && [ "$(tree_state)" = "$before" ] && [ "$(hub_routes)" = "$wg0_before" ] &&
  [ "$(head -n 2 <<<"$r_out")" = "[INFO] would add n8 ${node_ip[n2]}
[INFO] $HUB_FILE: out of date" ] && [ "$(tail -n 1 <<<"$r_out")" = "[ERROR] $HUB_IF: out of step: 1 error" ]; } ||
  fail "orvo-sync --check --apply: status $r_status, or something written: $r_out"
log "orvo-sync --check --apply: n8 would be added, wg0 out of step, nothing written"
expect_run 1 "[INFO] added n8 ${node_ip[n2]}
[INFO] $HUB_FILE: written
[ERROR] $HUB_FILE was written, $absent was not: wg show failed: $wg_said" \
  orvo-sync --apply --interface "$absent"
grep -qxF "PublicKey = $(cat "$cfg/n8_public.key")" "$etc/wg0.conf" ||
  fail "the failed --apply did not leave the file written"
[ "$(hub_routes)" = "$wg0_before" ] ||
  fail "the failed --apply changed $HUB_IF"
[ "$(find "$etc" -maxdepth 1 | sort)" = "$(printf '%s\n' "$etc" "$etc/wg0.conf" "$etc/wireguard_configs")" ] ||
  fail "the failed --apply left something behind: $(ls -a "$etc")"
expect_run 0 "[INFO] $HUB_FILE: up to date
[INFO] $HUB_IF: 1 peer added" orvo-sync --apply
bystanders "wg failing"
log "wg failing under --apply: status 1, the file written, wg's text: $wg_said"

# ---------------------------------------------------------------------------------------------
# A run that fails leaves nothing half-done: with the hub's /etc/wireguard full, generate and an
# orvo-sync --apply with a node to add fail, every file as it was, no temporary file left and
# wg0 untouched.
trig generate --hostname n9 --ip next
[ "$r_status" -eq 0 ] || fail "generate n9: $r_out"
in_hub dd if=/dev/zero of=/etc/wireguard/fill bs=4k >/dev/null 2>&1
[ "$(in_hub df --output=avail /etc/wireguard | tail -n 1 | tr -d ' ')" = 0 ] ||
  fail "could not fill the hub's /etc/wireguard"
full_before=$(tree_state)
wg0_before=$(hub_routes)
for args in "generate --hostname n10 --ip next" "orvo-sync --apply"; do
  read -ra words <<<"$args"
  trig "${words[@]}"
  [ "$r_status" -eq 1 ] || fail "tunrig $args on a full disk: status $r_status: $r_out"
  [ "$(tree_state)" = "$full_before" ] || {
    diff <(echo "$full_before") <(tree_state)
    fail "tunrig $args failed on a full disk but changed /etc/wireguard"
  }
  log "full disk: tunrig $args failed, nothing changed: $(tail -n 1 <<<"$r_out")"
done
[ "$(hub_routes)" = "$wg0_before" ] || fail "a failed run on a full disk changed $HUB_IF"
rm -f "$etc/fill" "$cfg"/n9_* || fail "removing the fill and n9"
bystanders "a full disk"

# ---------------------------------------------------------------------------------------------
# 9. status: the nodes that run are up, the expired one is shown so and counts as fine.
trig status --ignore-down n7,n8
printf '%s\n' "$r_out" >"$tmp/status.shown"
grep -v '^\[' <<<"$r_out" | awk '{ print $1, $2, $3 }' >"$tmp/status.states"
printf '%s\n' "n1 10.8.0.2 up" "n8 10.8.0.3 never" "n3 10.8.0.4 up" "n4 10.8.0.5 expired" \
  "n5 10.8.0.6 up" "n6 10.8.0.7 up" "n7 10.8.0.8 never" >"$tmp/status.want"
{ [ "$r_status" -eq 0 ] && cmp -s "$tmp/status.states" "$tmp/status.want" &&
  grep -qE "^n4 +10\.8\.0\.5 +expired $yesterday\$" "$tmp/status.shown"; } || {
  cat "$tmp/status.shown"
  fail "status: states not as expected (status $r_status)"
}
log "status: $(tail -n 1 <<<"$r_out")"
trig status --json --ignore-down n7,n8
documents=$(e2e_check_status_json "$hub_build_source" "$tmp/run.$runs") || fail "$documents"
[ "$documents" = 1 ] || fail "status --json printed no document: $r_out"
python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
states = {n["name"]: n["state"] for n in doc["nodes"]}
assert states == {"n1": "up", "n3": "up", "n4": "expired", "n5": "up", "n6": "up",
                  "n7": "never", "n8": "never"}, states
assert doc["counts"]["expired"] == 1 and "disabled" not in doc["counts"], doc["counts"]
' "$tmp/run.$runs" || fail "status --json: $r_out"
[ "$r_status" -eq 0 ] || fail "status --json exited with $r_status"
log "status --json: the same states, and docs/status.schema.json holds"

# ---------------------------------------------------------------------------------------------
# 10. No output of the run shows a fragment of a private key.
for key in "${secrets[@]}" "$(cat "$cfg/n6_private.key")"; do
  for ((i = 0; i + 12 <= 44; i += 8)); do
    grep -qF -- "${key:i:12}" "$tmp"/run.* && fail "a tunrig output shows a private key"
  done
done
log "no private key in the $runs outputs"
log "orvo-sync --apply took ${apply_ms[*]} ms"
log "network phase took $((($(date +%s%N) - network_started) / 1000000)) ms; all checks passed"
exit 0
