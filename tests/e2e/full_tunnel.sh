#!/usr/bin/env bash
# Brings one full_tunnel node up with the real `wg-quick up` on the file tunrig generates, and
# down again, against a hub configured by hand; both in network namespaces of their own, with
# userspace wireguard-go wherever the kernel has no WireGuard.
#
#   node (full_tunnel, 10.8.0.2) --veth, underlay 198.18.0.0/24-- hub (Orvo, 10.8.0.1, :51820)
#
# The node file is what `tunrig generate --routing full_tunnel` wrote, except that the hub's
# public key and host in its [Peer] section are rewritten to this run's hub.
#
# Its DNS line makes wg-quick call resolvconf, which rewrites /etc/resolv.conf; its AllowedIPs
# 0.0.0.0/0, ::/0 make wg-quick route everything through the tunnel, with a fwmark and a
# routing table of their own so that the tunnel's own packets still take the underlay.
# wg-quick therefore runs in a mount namespace of its own in which
#   - /etc/resolv.conf is a private file, bind-mounted over the host's;
#   - /etc/resolvconf.conf is a private one that lets only the libc subscriber write (the
#     distribution's would also write the host's unbound and pdnsd configuration and restart
#     name services);
#   - /run is a private tmpfs: openresolv's state (/run/resolvconf), wireguard-go's control
#     socket and every pid file a resolvconf hook might signal.
# The host's /etc/resolv.conf, its neighbours and /run/resolvconf are fingerprinted at the
# start and must be the same while the tunnel is up and after everything is gone.
#
# Also shown: without resolvconf on the PATH, `wg-quick up` fails and removes the interface.
#
# Only addresses made here, inside namespaces made here, are ever used: the underlay lies in
# 198.18.0.0/15 (set aside for benchmarking networks) and the tunnel in 10.8.0.0/24. Route
# lookups name 198.19.0.1 to see where traffic would go; nothing is ever sent there.
#
# Exit status: 0 all checks passed, 1 a check failed, 77 skipped (not root, no /dev/net/tun or
# network namespaces, a tool missing, resolvconf not openresolv, or no regular /etc/resolv.conf
# or /etc/resolvconf.conf to shadow).
set -uo pipefail

readonly NODE_UNDERLAY=198.18.0.2
readonly OFF_LINK=198.19.0.1 # covered by no route but a default one; only ever looked up
readonly NODE_TUNNEL=10.8.0.2
readonly NODE=ft
readonly IFACE=${NODE}_wg0 # wg-quick names the interface after the file
# Generous upper bounds; a healthy run needs a fraction of each.
readonly BUDGET=40        # the whole run, enforced by a watchdog
readonly WG_QUICK_WAIT=15 # one wg-quick up or down
readonly HANDSHAKE_WAIT=10

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="full-tunnel"
E2E_USAGE="--tunrig BIN"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"

e2e_tunrig_options "$@"

e2e_require wg-quick ping nsenter mount sha256sum
# wg-quick installs its default-route rules with nft, or iptables-restore when nft is missing.
command -v nft >/dev/null 2>&1 || command -v iptables-restore >/dev/null 2>&1 ||
  skip "neither nft nor iptables-restore installed (package nftables)"
command -v resolvconf >/dev/null 2>&1 || skip "resolvconf not installed (package openresolv)"
# Another resolvconf (systemd-resolved's) would hand the servers to the host's resolver.
resolvconf_version=$(resolvconf --version 2>&1 | head -n 1)
[[ $resolvconf_version == openresolv* ]] ||
  skip "resolvconf is not openresolv's: $resolvconf_version"
e2e_require_mount_points /etc/resolv.conf /etc/resolvconf.conf
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
e2e_begin "$BUDGET"
# Every output of tunrig is kept, and searched for the keys of the run at its end.
e2e_recorded tunrig

# ---------------------------------------------------------------------------------------------
# Names of this run. The hub's wireguard-go keeps its control socket in the host's
# /var/run/wireguard, so its interface name carries the run's suffix.
hub_ns=tunrig-ft-$sfx-hub
node_ns=tunrig-ft-$sfx-node
hub_if=tf${sfx}h
mkdir -p "$tmp/out" "$tmp/private"

# The host's resolver files and openresolv's state there: whatever this run does must leave
# all of it as it found it.
host_state() {
  local f
  for f in /etc/resolv.conf /etc/resolvconf.conf; do
    sha256sum "$f" 2>&1
    stat -c '%n %i %a %s %Y' "$f" 2>&1
  done
  printf '%s\n' /etc/resolv* # and a backup openresolv might have put beside it
  if [ -e /run/resolvconf ]; then
    find /run/resolvconf -printf '%p %y %s %T@\n' | sort
  else
    echo "/run/resolvconf absent"
  fi
}
e2e_watch_host host_state "the host's resolver files"

# ---------------------------------------------------------------------------------------------
# 1. The node's file, as generate writes it, pointed at this run's hub.
hub_priv=$(wg genkey) || fail "wg genkey"
hub_pub=$(printf '%s' "$hub_priv" | wg pubkey) || fail "wg pubkey"

gen_out=$("$tunrig" generate --hostname "$NODE" --ip "$NODE_TUNNEL" --routing full_tunnel \
  --out "$tmp/out" </dev/null) || fail "tunrig generate exited with $?: $gen_out"
conf=$tmp/out/$IFACE.conf
[ -f "$conf" ] || fail "tunrig generate did not write $conf"
node_pub=$(cat "$tmp/out/${NODE}_public.key") || fail "no public key file"
generated=$tmp/generated.conf
cp -p "$conf" "$generated"

# section_lines FILE SECTION: the lines of FILE's [SECTION].
section_lines() {
  awk -v s="[$2]" '/^\[/ { on = ($0 == s); next } on' "$1"
}
interface_lines=$(section_lines "$conf" Interface)
peer_lines=$(section_lines "$conf" Peer)
grep -qxF "DNS = 1.1.1.1, 8.8.8.8" <<<"$interface_lines" ||
  fail "no full_tunnel DNS line in [Interface] of $conf"
grep -qxF "AllowedIPs = 0.0.0.0/0, ::/0" <<<"$peer_lines" ||
  fail "no full_tunnel AllowedIPs line in [Peer] of $conf"

sed -i -e '/^\[Peer\]$/,$ {' \
  -e "s|^PublicKey = .*|PublicKey = $hub_pub|" \
  -e "s|^Endpoint = .*:\([0-9]*\)$|Endpoint = $HUB_UNDERLAY:\1|" \
  -e '}' "$conf"
# Exactly the hub's key and host differ from what generate wrote, and the port is the hub's.
removed=$(diff "$generated" "$conf" | grep -c '^<')
added=$(diff "$generated" "$conf" | sed -n 's/^> //p')
expected=$(printf 'PublicKey = %s\nEndpoint = %s:%s' "$hub_pub" "$HUB_UNDERLAY" "$PORT")
if [ "$removed" -ne 2 ] || [ "$added" != "$expected" ]; then
  diff "$generated" "$conf"
  fail "rewriting the hub's lines changed more or less than its key and endpoint"
fi
log "node file $conf: generated for full_tunnel, hub key $hub_pub, endpoint $HUB_UNDERLAY:$PORT"

# ---------------------------------------------------------------------------------------------
# 2. The underlay, and the hub configured by hand.
e2e_add_ns "$hub_ns"
e2e_add_ns "$node_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24"
e2e_bridge_port "$hub_ns" "$node_ns" u0 "$NODE_UNDERLAY/24"
# Like any machine, the node has a default route of its own, which the tunnel must win over.
ip -n "$node_ns" route add default via "$HUB_UNDERLAY" dev eth0 || fail "node default route"

e2e_start_wg "$hub_ns" "$hub_if"
hub_conf=$tmp/hub.conf
printf '[Interface]\nPrivateKey = %s\nListenPort = %s\n\n[Peer]\nPublicKey = %s\nAllowedIPs = %s/32\n' \
  "$hub_priv" "$PORT" "$node_pub" "$NODE_TUNNEL" >"$hub_conf"
in_ns "$hub_ns" wg setconf "$hub_if" "$hub_conf" || fail "wg setconf on the hub"
ip -n "$hub_ns" addr add "$HUB_TUNNEL/24" dev "$hub_if" || fail "hub tunnel address"
ip -n "$hub_ns" link set "$hub_if" up || fail "hub interface up"
e2e_underlay_ok "the node" "$node_ns" "$HUB_UNDERLAY"

# ---------------------------------------------------------------------------------------------
# 3. The node's mount namespace, so that wg-quick up, the checks and wg-quick down all see the
# same private files.
#
# The private resolver file starts with openresolv's signature, as on a machine whose
# resolv.conf openresolv manages: a file without it would first be copied to
# /etc/resolv.conf.bak, which is the host's /etc. The node's own resolver (the hub's underlay
# address; never asked anything) is then registered for eth0, as a DHCP client would.
private_resolv=$tmp/private/resolv.conf
private_resolvconf_conf=$tmp/private/resolvconf.conf
echo "# Generated by resolvconf" >"$private_resolv"
{
  echo "# Only the libc subscriber, and it restarts no name service."
  echo "resolv_conf=/etc/resolv.conf"
  echo "libc_restart=true"
} >"$private_resolvconf_conf"
e2e_private_mounts "$node_ns" "/etc/resolv.conf=$private_resolv" \
  "/etc/resolvconf.conf=$private_resolvconf_conf"

# Runs a command in the node's network and mount namespaces.
in_node() { in_ns "$node_ns" "$@"; }
# The nameserver lines of the resolver file the node sees, on one line.
node_nameservers() { in_node grep '^nameserver' /etc/resolv.conf | tr '\n' ' '; }
# Succeeds when the node's namespace holds no process but the holder (wireguard-go is gone).
only_holder_left() { [ "$(ip netns pids "$node_ns")" = "${e2e_holder[$node_ns]}" ]; }

in_node resolvconf -a eth0 <<<"nameserver $HUB_UNDERLAY" || fail "resolvconf -a eth0"
[ "$(node_nameservers)" = "nameserver $HUB_UNDERLAY " ] ||
  fail "the node's resolver file is not the private one: $(in_node cat /etc/resolv.conf)"
e2e_host_unchanged ||
  fail "registering the node's resolver changed the host's files"
# The first line of a route lookup, without the querying user.
route_to() { ip -n "$node_ns" route get "$@" | head -n 1 | sed 's/ *uid .*//'; }
log "node before wg-quick: $(node_nameservers)| route to $OFF_LINK: $(route_to "$OFF_LINK")"

# ---------------------------------------------------------------------------------------------
# 4. Without resolvconf on the PATH, wg-quick up fails at the DNS line and takes the interface
# down again. The PATH keeps every other command: each directory holding a resolvconf is
# replaced by a copy of it as symbolic links, less resolvconf.
path_without_resolvconf=""
k=0
IFS=: read -ra path_dirs <<<"$PATH"
for d in "${path_dirs[@]}"; do
  if [ -e "$d/resolvconf" ]; then
    k=$((k + 1))
    shadow=$tmp/path$k
    mkdir "$shadow"
    for f in "$d"/*; do
      [ "${f##*/}" = resolvconf ] || ln -s "$f" "$shadow/"
    done
    d=$shadow
  fi
  path_without_resolvconf+=${path_without_resolvconf:+:}$d
done
# wg-quick puts its own directory first; resolvconf must not be found there either.
wg_quick_dir=$(dirname "$(readlink -f "$(command -v wg-quick)")")
if PATH=$wg_quick_dir:$path_without_resolvconf command -v resolvconf >/dev/null ||
  ! PATH=$path_without_resolvconf command -v ip >/dev/null; then
  fail "cannot build a PATH that has ip but not resolvconf"
fi

in_node env PATH="$path_without_resolvconf" WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go \
  timeout "$WG_QUICK_WAIT" wg-quick up "$conf" >"$tmp/log/up-without.log" 2>&1
without_status=$?
if [ "$without_status" -eq 0 ] || ! grep -q 'resolvconf: command not found' "$tmp/log/up-without.log"; then
  cat "$tmp/log/up-without.log"
  fail "wg-quick up without resolvconf exited with $without_status, not failing at resolvconf"
fi
ip -n "$node_ns" link show dev "$IFACE" >/dev/null 2>&1 &&
  fail "wg-quick up without resolvconf left $IFACE behind"
wait_for 5 only_holder_left ||
  fail "wireguard-go still running after the failed wg-quick up: $(ip netns pids "$node_ns")"
[ "$(node_nameservers)" = "nameserver $HUB_UNDERLAY " ] ||
  fail "the failed wg-quick up changed the node's resolver file"
log "without resolvconf: wg-quick up exited with $without_status" \
  "($(grep -m 1 'resolvconf: command not found' "$tmp/log/up-without.log")), $IFACE removed"

# ---------------------------------------------------------------------------------------------
# 5. wg-quick up, the real one.
e2e_wg_quick "$WG_QUICK_WAIT" "$node_ns" up "$conf"
up_log=$e2e_wg_quick_log
implementation=$(e2e_wg_implementation)
dns_step=$(grep -m 1 "^\[#\] resolvconf -a $IFACE " "$up_log") ||
  fail "wg-quick up did not hand the DNS line to resolvconf: $(cat "$up_log")"
log "wg-quick up: done ($implementation), DNS through '${dns_step#\[#\] }'"

# DNS: the tunnel's servers alone (wg-quick asks for exclusive use), in the file's order, in the
# private file only.
[ "$(node_nameservers)" = "nameserver 1.1.1.1 nameserver 8.8.8.8 " ] ||
  fail "the node's resolv.conf does not name exactly 1.1.1.1 and 8.8.8.8: $(in_node cat /etc/resolv.conf)"
in_node test -f "/run/resolvconf/interfaces/$IFACE" ||
  fail "openresolv keeps no state for $IFACE in the node's /run/resolvconf"
e2e_host_unchanged || fail "wg-quick up changed the host's resolver files"
log "node resolv.conf: $(node_nameservers)(host's unchanged)"

# Routes: everything through the tunnel, except packets bearing the tunnel's own fwmark.
# wg shows the mark in hex; wg-quick names the table after it in decimal.
mark_hex=$(in_node wg show "$IFACE" fwmark) || fail "wg show $IFACE fwmark"
[[ $mark_hex =~ ^0x[0-9a-f]+$ ]] || fail "wg-quick set no fwmark on $IFACE: '$mark_hex'"
fwmark=$((mark_hex))
for proto in -4 -6; do
  rules=$(ip -n "$node_ns" "$proto" rule show)
  if ! grep -q "not from all fwmark $mark_hex lookup $fwmark" <<<"$rules" ||
    ! grep -q "from all lookup main suppress_prefixlength 0" <<<"$rules"; then
    printf '%s\n' "$rules"
    fail "ip $proto rule: no wg-quick rules for fwmark $fwmark"
  fi
  table=$(ip -n "$node_ns" "$proto" route show table "$fwmark")
  grep -q "^default dev $IFACE" <<<"$table" ||
    fail "ip $proto route table $fwmark has no default route through $IFACE: $table"
done
tunnel_route=$(route_to "$OFF_LINK")
marked_route=$(route_to "$OFF_LINK" mark "$fwmark")
grep -q " dev $IFACE " <<<"$tunnel_route" ||
  fail "traffic to $OFF_LINK does not go through the tunnel: $tunnel_route"
grep -q " via $HUB_UNDERLAY dev eth0 " <<<"$marked_route" ||
  fail "the tunnel's own packets do not take the underlay: $marked_route"
log "routes: $tunnel_route; with fwmark $mark_hex: $marked_route"

# Traffic: the node pings the hub's tunnel address, and it goes through the tunnel (its
# counters grow), not over the underlay the default route would otherwise have used.
received_bytes() { in_node wg show "$IFACE" transfer | awk '{ print $2 }'; }
grep -q " dev $IFACE " <<<"$(route_to "$HUB_TUNNEL")" ||
  fail "the hub's tunnel address is not routed through $IFACE"
rx_before=$(received_bytes)
e2e_wait_handshake "the node and the hub" "$HANDSHAKE_WAIT" "$node_ns" "$IFACE" "$hub_pub" \
  "$HUB_TUNNEL"
if ! ping_out=$(in_node ping -c 3 -i 0.2 -w 5 -q "$HUB_TUNNEL" 2>&1); then
  printf '%s\n' "$ping_out"
  fail "the node cannot ping $HUB_TUNNEL"
fi
rx_after=$(received_bytes)
[ "$rx_after" -gt "$rx_before" ] ||
  fail "the tunnel received nothing ($rx_before -> $rx_after bytes) while the ping was answered"
hub_endpoint=$(in_ns "$hub_ns" wg show "$hub_if" endpoints | awk '{ print $2 }')
[[ $hub_endpoint == "$NODE_UNDERLAY:"* ]] || fail "the hub does not see the node at $NODE_UNDERLAY"
handshake=$(e2e_latest_handshake "$node_ns" "$IFACE" "$hub_pub")
log "handshake $(($(date +%s) - handshake))s ago; ping $HUB_TUNNEL:" \
  "$(grep -E 'packets transmitted' <<<"$ping_out"); tunnel received $rx_before -> $rx_after bytes;" \
  "hub sees the node at $hub_endpoint"

# ---------------------------------------------------------------------------------------------
# 6. wg-quick down: interface, rules and DNS servers gone, the node's own resolver back.
e2e_wg_quick "$WG_QUICK_WAIT" "$node_ns" down "$conf"
ip -n "$node_ns" link show dev "$IFACE" >/dev/null 2>&1 && fail "$IFACE still there after down"
for proto in -4 -6; do
  rules=$(ip -n "$node_ns" "$proto" rule show)
  if grep -q "lookup $fwmark" <<<"$rules" || grep -q "suppress_prefixlength" <<<"$rules"; then
    printf '%s\n' "$rules"
    fail "ip $proto rule: wg-quick's rules left after down"
  fi
done
[ "$(node_nameservers)" = "nameserver $HUB_UNDERLAY " ] ||
  fail "the node's resolver is not back after down: $(in_node cat /etc/resolv.conf)"
in_node test -e "/run/resolvconf/interfaces/$IFACE" &&
  fail "openresolv still keeps state for $IFACE after down"
wait_for 5 only_holder_left ||
  fail "wireguard-go still running after wg-quick down: $(ip netns pids "$node_ns")"
e2e_host_unchanged || fail "wg-quick down changed the host's resolver files"
log "wg-quick down: done; node resolv.conf: $(node_nameservers)| route to $OFF_LINK:" \
  "$(route_to "$OFF_LINK")"

# The last look at the host's files is taken by the exit handler, once the private mount
# namespace is gone with its last process.
log "all checks passed"
exit 0
