#!/usr/bin/env bash
# Holds tunrig audit to the real tools' verdict, file by file, over a corpus of node files.
#
# For each corpus file the tools' verdict is what `wg-quick up` would meet before any DNS is
# set: `wg-quick strip FILE | wg setconf IFACE /dev/stdin` on a wireguard-go interface in a
# private network namespace, then `ip address add` of each Address item as wg-quick splits
# them, `ip link set mtu` with its MTU as wg-quick reads it, and with a Table named (not off or
# auto) `ip route add` of each allowed network to that table, on a node whose rt_tables defines
# one name more, "abc". The file is accepted when all of that succeeds. Audit must agree: status 0 exactly for
# what the tools accept, except the files listed in the corpus's STRICTER (taken by the tools,
# refused by a rule of this network), which must get status 1.
#
# Host names in Endpoint lines resolve through a hosts file given to wg only (audit never
# resolves names; the tools reach no name server either).
#
#   audit_differential.sh --tunrig BIN [--corpus DIR]
#   audit_differential.sh --tools-only [--corpus DIR]    the tools' verdicts as a table
#
# Exit status: 0 every file agreed, 1 a disagreement or a broken run, 77 skipped (not root, or
# no /dev/net/tun, network namespaces, wg, wg-quick, wireguard-go, ip, mount or getent).
set -uo pipefail

readonly BUDGET=240          # seconds for the whole run, enforced by a watchdog
readonly HUB_HOST=orvo.example.net

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="audit-diff"
E2E_USAGE="(--tunrig BIN | --tools-only) [--corpus DIR]"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"

corpus=$here/audit_corpus
tools_only=0
take_option() {
  case $1 in
    --tools-only) tools_only=1 ;;
    --tunrig) e2e_take_tunrig "$@" ;;
    --corpus) corpus=$2 ;;
    *) return 1 ;;
  esac
}
e2e_flags=(--tools-only)
e2e_options take_option "$@"
[ -n "$tunrig" ] || [ "$tools_only" -eq 1 ] || usage

e2e_require wg-quick mount getent
[ "$tools_only" -eq 1 ] || [ -x "$tunrig" ] || fail "tunrig binary not found at $tunrig"
[ -d "$corpus" ] || fail "no corpus at $corpus"

# ---------------------------------------------------------------------------------------------
# The corpus, and the files audit refuses by rule although the tools take them.
shopt -s nullglob
files=("$corpus"/*.conf)
shopt -u nullglob
[ "${#files[@]}" -ge 60 ] || fail "corpus $corpus holds ${#files[@]} files, fewer than 60"

declare -A stricter=()
if [ -f "$corpus/STRICTER" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in '' | '#'*) continue ;; esac
    name=${line%%:*}
    { [ "$name" != "$line" ] && [ -n "${line#*:}" ]; } || fail "STRICTER: no reason given in: $line"
    [ -f "$corpus/$name" ] || fail "STRICTER names $name, which is not in the corpus"
    stricter[$name]=${line#*: }
  done <"$corpus/STRICTER"
fi

# ---------------------------------------------------------------------------------------------
# wg-quick's own reading of Address lines: its parse_options (and the helpers it calls), taken
# from the installed script, so the items are split exactly as `wg-quick up` splits them.
wg_quick=$(command -v wg-quick)
parser=$(sed -n -e '/^die() {/,/^}/p' -e '/^parse_options() {/,/^}/p' -e '/^read_bool() {/,/^}/p' \
  "$wg_quick")
{ grep -q '^parse_options() {' <<<"$parser" && grep -q 'ADDRESSES+=' <<<"$parser"; } ||
  skip "$wg_quick has no parse_options reading Address lines as expected"

# Its patterns need extglob when the functions are read and when they run.
shopt -s extglob
eval "$parser"
# Prints FILE's Address items, one a line, as wg-quick would add them; fails where wg-quick dies.
wg_quick_addresses() {
  (
    export LC_ALL=C
    # shellcheck disable=SC2034  # die, in the evaluated code, names the program by it
    PROGRAM=wg-quick
    ADDRESSES=()
    parse_options "$1" >/dev/null 2>&1 || exit 1
    [ "${#ADDRESSES[@]}" -eq 0 ] || printf '%s\n' "${ADDRESSES[@]}"
  )
}
# Prints FILE's MTU as wg-quick would set it; nothing when it works one out itself.
wg_quick_mtu() {
  (
    # shellcheck disable=SC2034  # as above
    PROGRAM=wg-quick
    MTU=""
    LC_ALL=C parse_options "$1" >/dev/null 2>&1 || exit 1
    printf '%s' "$MTU"
  )
}

# Prints FILE's Table as wg-quick reads it; nothing for none.
wg_quick_table() {
  (
    # shellcheck disable=SC2034  # as above
    PROGRAM=wg-quick
    TABLE=""
    LC_ALL=C parse_options "$1" >/dev/null 2>&1 || exit 1
    printf '%s' "$TABLE"
  )
}

# ---------------------------------------------------------------------------------------------
# This run's namespace, with one wireguard-go interface that every file is loaded into.
e2e_begin "$BUDGET"
ns=tunrig-wgd-$sfx
ifc=tgd$sfx
e2e_add_ns "$ns"
e2e_start_wg "$ns" "$ifc"

# in_ns_hosts CMD...: CMD in the namespace with a hosts file of its own, bind-mounted in the
# mount namespace `ip netns exec` makes (it does not propagate back), so the hub's name
# resolves there and nothing on the host changes. The namespace has no route anywhere: any
# other name fails at once.
hosts=$tmp/hosts
printf '127.0.0.1 localhost\n::1 localhost\n%s %s\n' "$HUB_UNDERLAY" "$HUB_HOST" >"$hosts"
in_ns_hosts() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  ip netns exec "$ns" sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
}
# in_ns_tables CMD...: CMD in the namespace with an rt_tables of its own, as a node that defines
# the table name "abc" has (the corpus's name for a table only the node knows).
rt_tables=$tmp/rt_tables
printf '255\tlocal\n254\tmain\n253\tdefault\n0\tunspec\n100\tabc\n' >"$rt_tables"
in_ns_tables() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  ip netns exec "$ns" sh -c 'mount --bind "$0" /etc/iproute2/rt_tables && exec "$@"' \
    "$rt_tables" "$@"
}
[ -f /etc/iproute2/rt_tables ] || skip "no /etc/iproute2/rt_tables to stand in for"
resolved=$(in_ns_hosts getent hosts "$HUB_HOST" 2>&1)
[[ $resolved == "$HUB_UNDERLAY "* ]] ||
  fail "cannot give the namespace a hosts file that resolves $HUB_HOST: $resolved"

# ---------------------------------------------------------------------------------------------
# The tools' verdict on FILE: sets `verdict` (accept or refuse) and `tool_message`.
first_line() { tr '\r' ' ' <"$1" | grep -v '^$' | head -n 1; }
tools_verdict() {
  local file=$1 stripped=$tmp/stripped.conf err=$tmp/tool.err item proto mtu
  verdict=refuse
  if ! wg-quick strip "$file" >"$stripped" 2>"$err"; then
    tool_message="wg-quick strip: $(first_line "$err")"
    return
  fi
  if ! WG_ENDPOINT_RESOLUTION_RETRIES=0 in_ns_hosts wg setconf "$ifc" /dev/stdin \
    <"$stripped" 2>"$err"; then
    tool_message="wg setconf: $(first_line "$err")"
    return
  fi
  ip -n "$ns" link set down dev "$ifc" 2>/dev/null
  ip -n "$ns" -4 route flush table all dev "$ifc" 2>/dev/null
  ip -n "$ns" -6 route flush table all dev "$ifc" 2>/dev/null
  ip -n "$ns" address flush dev "$ifc" 2>/dev/null
  ip -n "$ns" link set mtu 1420 dev "$ifc" 2>/dev/null
  if ! wg_quick_addresses "$file" >"$tmp/addresses"; then
    tool_message="wg-quick: cannot read Address lines"
    return
  fi
  while IFS= read -r item; do
    proto=-4
    [[ $item == *:* ]] && proto=-6
    if ! ip -n "$ns" "$proto" address add "$item" dev "$ifc" 2>"$err"; then
      tool_message="ip address add $item: $(first_line "$err")"
      return
    fi
  done <"$tmp/addresses"
  mtu=$(wg_quick_mtu "$file")
  if [ -n "$mtu" ] && ! ip -n "$ns" link set mtu "$mtu" dev "$ifc" 2>"$err"; then
    tool_message="ip link set mtu $mtu: $(first_line "$err")"
    return
  fi
  table_routes "$file" "$err" || return
  verdict=accept
  tool_message=""
}

# With a Table named (not off or auto), wg-quick up brings the link up and adds a route for each
# of the peers' allowed networks to that table, as it lists them from wg; false, with
# `tool_message` set, at the first that ip refuses.
table_routes() {
  local file=$1 err=$2 table route proto routes
  table=$(wg_quick_table "$file")
  case $table in '' | off | auto) return 0 ;; esac
  ip -n "$ns" link set up dev "$ifc" 2>/dev/null
  mapfile -t routes < <(in_ns "$ns" wg show "$ifc" allowed-ips | cut -f 2 | tr ' ' '\n' |
    grep -E '^[0-9a-z:.]+/[0-9]+$' | sort -nr -k 2 -t /)
  for route in "${routes[@]}"; do
    proto=-4
    [[ $route == *:* ]] && proto=-6
    if ! in_ns_tables ip "$proto" route add "$route" dev "$ifc" table "$table" 2>"$err"; then
      tool_message="ip route add $route table $table: $(first_line "$err")"
      return 1
    fi
  done
}

# What the tools made of the file they took last: the addresses as ip reads them, the
# endpoints as wg resolved them.
describe_accepted() {
  local ip_read endpoints
  ip_read=$(ip -n "$ns" -o address show dev "$ifc" | awk '$4 !~ /^fe80:/ { printf "%s ", $4 }')
  endpoints=$(in_ns "$ns" wg show "$ifc" endpoints | awk '{ printf "%s ", $2 }')
  ip_read=${ip_read% }
  endpoints=${endpoints% }
  tool_message="ip: ${ip_read:-none}; endpoints: ${endpoints:-none}"
}

# Every 8-character piece of each PrivateKey and PresharedKey value in FILE, as wg reads them
# (comment cut, blanks deleted, key names in any case): audit must show none of them.
private_pieces() {
  awk '{
    line = $0; sub(/#.*/, "", line); gsub(/[ \t\r]/, "", line)
    if (tolower(line) ~ /^(privatekey|presharedkey)=/) {
      v = substr(line, index(line, "=") + 1)
      for (i = 1; i + 7 <= length(v); i++) print substr(v, i, 8)
    }
  }' "$1"
}

# summary_agrees OUTPUT STATUS [FILES]: OUTPUT ends with the summary of FILES files (1 unless
# given), one read as a node, and its error count is 0 exactly when STATUS is.
summary_agrees() {
  local last errors count=${3:-1}
  last=$(tail -n 1 <<<"$1" | plain)
  [[ $last =~ ^\[INFO\]\ audit:\ $count\ files,\ 1\ nodes,\ ([0-9]+)\ errors,\ [0-9]+\ warnings$ ]] ||
    return 1
  errors=${BASH_REMATCH[1]}
  { [ "$errors" -eq 0 ] && [ "$2" -eq 0 ]; } || { [ "$errors" -gt 0 ] && [ "$2" -eq 1 ]; }
}

# wg-quick wants NAME.conf with NAME a valid interface name; audit reads the same copy. It is
# private (0600) unless the corpus file is named mode_<octal>_..., which sets its mode.
copy=$tmp/case/wgd0.conf
mkdir -m 700 "$tmp/case" || fail "mkdir $tmp/case"
passed=0
failed=0
accepted=0
refused=0
[ "$tools_only" -eq 0 ] || printf '%-44s %-7s %s\n' FILE VERDICT "TOOL MESSAGE"
for f in "${files[@]}"; do
  name=${f##*/}
  mode=600
  [[ $name =~ ^mode_([0-7]{3,4})_ ]] && mode=${BASH_REMATCH[1]}
  { cp "$f" "$copy" && chmod "$mode" "$copy"; } || fail "cannot copy $f"
  tools_verdict "$copy"
  if [ "$verdict" = accept ]; then accepted=$((accepted + 1)); else refused=$((refused + 1)); fi
  if [ "$tools_only" -eq 1 ]; then
    [ "$verdict" = refuse ] || describe_accepted
    printf '%-44s %-7s %s\n' "$name" "$verdict" "$tool_message"
    continue
  fi

  audit_out=$(timeout 10 "$tunrig" audit "$copy" 2>"$tmp/audit.err")
  audit_status=$?
  problem=""
  private_pieces "$copy" >"$tmp/pieces"
  if [ -s "$tmp/audit.err" ]; then
    problem="audit wrote to stderr: $(head -c 300 "$tmp/audit.err")"
  elif [ "$audit_status" -ne 0 ] && [ "$audit_status" -ne 1 ]; then
    problem="audit exited with $audit_status"
  elif ! summary_agrees "$audit_out" "$audit_status"; then
    problem="audit's last line is not the summary of one node file with its status"
  elif grep -qF -f "$tmp/pieces" <<<"$audit_out"; then
    problem="audit shows part of a private key"
  elif [ -n "${stricter[$name]+set}" ]; then
    if [ "$verdict" = refuse ]; then
      problem="listed in STRICTER, but the tools refuse it"
    elif [ "$audit_status" -ne 1 ]; then
      problem="tools accept, STRICTER wants an error (${stricter[$name]}), audit passed it"
    fi
  elif [ "$verdict" = accept ] && [ "$audit_status" -ne 0 ]; then
    problem="tools accept, audit refuses"
  elif [ "$verdict" = refuse ] && [ "$audit_status" -ne 1 ]; then
    problem="tools refuse, audit passes"
  fi
  if [ -z "$problem" ]; then
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  [ "$verdict" = refuse ] || describe_accepted
  echo "DISAGREE $name: $problem; tools: $verdict ($tool_message); audit status $audit_status:"
  [ -z "$audit_out" ] || printf '%s\n' "$audit_out" | plain | sed 's/^/    /'
done

# ---------------------------------------------------------------------------------------------
# The hub's [Peer] for the node, as wg loads it: each file of the corpus's hub/ is a hub's file
# (pair B's) whose [Peer] has pair A's key, checked with the node file sound_wg_only.conf made
# for that hub (pair B's public key for the placeholder). The
# tools' verdict is what `wg show allowed-ips` gives for that key once `wg setconf` has loaded
# the file: the node's address alone (10.8.0.7/32), or anything else. `audit --hub HUB NODE`
# must give status 0 exactly for the first.
readonly NODE_KEY=9iI6AJTYs/lpcXwfNBoYyTqFtAV4IyP8RBU+78Q1fhY=
readonly HUB_KEY=pggbS6V+0DnAjop6qiAJo6IRxwNmZSL+UKcN3y0oXx0=
readonly PLACEHOLDER_HUB_KEY=OrvoHubPlaceholderPublicKeyReplaceBeforeUsA=
shopt -s nullglob
hubs=("$corpus"/hub/*.conf)
shopt -u nullglob
hub_copy=$tmp/case/hub.conf
for f in "${hubs[@]}"; do
  name=hub/${f##*/}
  { cp "$f" "$hub_copy" && chmod 600 "$hub_copy" &&
    sed "s|$PLACEHOLDER_HUB_KEY|$HUB_KEY|" "$corpus/sound_wg_only.conf" >"$copy" &&
    chmod 600 "$copy"; } || fail "cannot copy $f"
  loaded="wg setconf refuses the file"
  if wg-quick strip "$hub_copy" >"$tmp/stripped.conf" 2>/dev/null &&
    in_ns "$ns" wg setconf "$ifc" "$tmp/stripped.conf" 2>/dev/null; then
    loaded=$(in_ns "$ns" wg show "$ifc" allowed-ips |
      awk -v k="$NODE_KEY" '$1 == k { $1 = ""; print substr($0, 2) }')
  fi
  verdict=refuse
  [ "$loaded" = 10.8.0.7/32 ] && verdict=accept
  if [ "$verdict" = accept ]; then accepted=$((accepted + 1)); else refused=$((refused + 1)); fi
  if [ "$tools_only" -eq 1 ]; then
    printf '%-44s %-7s %s\n' "$name" "$verdict" "the node's peer routes: $loaded"
    continue
  fi
  audit_out=$(timeout 10 "$tunrig" audit --hub "$hub_copy" "$copy" 2>"$tmp/audit.err")
  audit_status=$?
  private_pieces "$hub_copy" >"$tmp/pieces"
  problem=""
  if [ -s "$tmp/audit.err" ]; then
    problem="audit wrote to stderr: $(head -c 300 "$tmp/audit.err")"
  elif ! summary_agrees "$audit_out" "$audit_status" 2; then
    problem="audit's last line is not the summary of a hub and a node file with its status"
  elif grep -qF -f "$tmp/pieces" <<<"$audit_out"; then
    problem="audit shows part of a private key"
  elif [ "$verdict" = accept ] && [ "$audit_status" -ne 0 ]; then
    problem="wg routes the node's address alone, audit refuses"
  elif [ "$verdict" = refuse ] && [ "$audit_status" -ne 1 ]; then
    problem="wg routes more or other than the node's address, audit passes"
  fi
  if [ -z "$problem" ]; then
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  echo "DISAGREE $name: $problem; the node's peer routes: $loaded; audit status $audit_status:"
  [ -z "$audit_out" ] || printf '%s\n' "$audit_out" | plain | sed 's/^/    /'
done

{ [ "$accepted" -gt 0 ] && [ "$refused" -gt 0 ]; } ||
  fail "the tools gave one verdict to the whole corpus ($accepted accepted, $refused refused)"
log "tools: $accepted accepted, $refused refused, ${#stricter[@]} listed as stricter by rule"
[ "$tools_only" -eq 1 ] && exit 0
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || exit 1
exit 0
