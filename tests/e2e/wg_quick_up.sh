#!/usr/bin/env bash
# Holds audit's MTU, Table, ListenPort, Endpoint and PrivateKey rules to a real `wg-quick up`, where the differential
# (wg setconf and ip address add alone) cannot see the failure: each listed corpus file is
# brought up by wg-quick on wireguard-go in a network namespace of its own, with a private /run
# (wireguard-go's control socket) and a hosts file that resolves the hub's name, then taken down.
#
#   wg_quick_up.sh --tunrig BIN
#
# Exit status: 0 every case as expected, 1 a case not, 77 skipped (as the other e2e scripts).
set -uo pipefail

readonly BUDGET=120
readonly HUB_HOST=orvo.example.net

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="wg-quick-up"
E2E_USAGE="--tunrig BIN"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"
e2e_tunrig_options "$@"
e2e_require wg-quick mount
[ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"

# FILE, what wg-quick up does with it (up or fails), audit's status, and a line audit must print.
cases=(
  "mtu_0.conf fails 1 MTU 0: under 68"
  "mtu_67.conf fails 1 MTU 67: under 68"
  "mtu_68.conf up 0"
  "mtu_65535.conf up 0"
  "mtu_65536.conf fails 1 MTU 65536: over 65535"
  "mtu_70000.conf fails 1 MTU 70000: over 65535"
  "mtu_not_number.conf fails 1 MTU large: not a number"
  "mtu_octal.conf up 0 ip reads it as octal, 784"
  "table_unknown_name.conf fails 0 Table abc: not a number or a table every system knows"
  "table_number.conf up 0"
  "table_off.conf up 0"
  "table_main.conf fails 1 AllowedIPs 10.8.0.0/24: the Address 10.8.0.7/24 put this route in the main table"
  "table_254.conf fails 1 put this route in the main table"
  "table_zero.conf fails 1 put this route in the main table"
  "table_minus_zero.conf fails 1 put this route in the main table"
  "table_main_hex.conf fails 1 put this route in the main table"
  "table_main_wrapped.conf fails 1 put this route in the main table"
  "table_unspec.conf fails 1 put this route in the main table"
  "table_main_capitalised.conf fails 1 Table Main: \"off\", \"auto\" and \"main\" only in lower case"
  "table_off_capitalised.conf fails 1 Table Off: \"off\", \"auto\" and \"main\" only in lower case"
  "table_auto_capitalised.conf fails 1 Table Auto: \"off\", \"auto\" and \"main\" only in lower case"
  "table_over_32_bits.conf fails 1 Table 4294967296: over 4294967295"
  "table_negative.conf fails 1 Table -1: negative, and ip refuses it"
  "table_max.conf up 0"
  "listen_port_minus_zero.conf up 0"
  "endpoint_url_udp.conf fails 1 a URL: wg takes host:port"
  "private_key_all_zero.conf up 1 PrivateKey: all 32 bytes 0"
)

e2e_begin "$BUDGET"
ns=tunrig-wqu-$sfx
ifc=tq$sfx
e2e_add_ns "$ns"
hosts=$tmp/hosts
printf '127.0.0.1 localhost\n%s %s\n' "$HUB_UNDERLAY" "$HUB_HOST" >"$hosts"
mkdir -m 700 "$tmp/case" || fail "mkdir $tmp/case"
conf=$tmp/case/$ifc.conf

# wg-quick up CONF in the namespace; on success the interface's private key, then down again.
wg_quick_up() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  ip netns exec "$ns" sh -c 'mount -t tmpfs none /run && mount --bind "$0" /etc/hosts &&
    wg-quick up "$1" >/dev/null 2>"$3" || { grep -v "^\[#\]" "$3" >"$3.why"; exit 1; }
    wg show "$2" private-key; wg-quick down "$1" >/dev/null 2>&1' \
    "$hosts" "$conf" "$ifc" "$tmp/up.err"
}

failed=0
for c in "${cases[@]}"; do
  read -r name want status words <<<"$c"
  install -m 600 "$here/audit_corpus/$name" "$conf" || fail "cannot copy $name"
  rm -f "$tmp/up.err.why"
  if key=$(WG_ENDPOINT_RESOLUTION_RETRIES=0 wg_quick_up); then got=up; else got=fails; fi
  why=$(tail -n 1 "$tmp/up.err.why" 2>/dev/null)
  "$tunrig" audit "$conf" >"$tmp/audit.out" 2>&1
  audit_status=$?
  audit_out=$(plain <"$tmp/audit.out")
  problem=""
  [ "$got" = "$want" ] || problem="wg-quick up: $got, expected $want ($why)"
  if [ -z "$problem" ] && [ "$name" = private_key_all_zero.conf ] && [ "$key" != "(none)" ]; then
    problem="the interface's private key is $key, expected (none)"
  fi
  if [ -z "$problem" ] && [ "$audit_status" != "$status" ]; then
    problem="audit status $audit_status, expected $status"
  fi
  if [ -z "$problem" ] && [ -n "$words" ] && ! grep -qF -- "$words" <<<"$audit_out"; then
    problem="audit does not say \"$words\""
  fi
  if [ -n "$problem" ]; then
    failed=$((failed + 1))
    echo "DISAGREE $name: $problem"
    printf '%s\n' "$audit_out" | sed 's/^/    /'
  else
    log "$name: wg-quick up $got${why:+ ($why)}${words:+; audit: $words}"
  fi
done
[ "$failed" -eq 0 ] || fail "$failed of ${#cases[@]} cases disagreed"
log "${#cases[@]} cases agreed"
