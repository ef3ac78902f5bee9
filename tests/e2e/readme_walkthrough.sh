#!/usr/bin/env bash
# Runs the README chapter "From nothing to a running network" exactly as written: every shell
# block of the chapter, on the machine its first line names ("# on the hub", "# on node n1"),
# in the order of the chapter. Each machine is a network namespace with a mount namespace of its
# own, joined to the others by a bridge in the hub's namespace:
#
#   n1, n2 ... veth ... bridge in the hub's namespace, underlay 198.18.0.0/24 ... hub
#                                  tunnel 10.8.0.0/24 (wg0 in every namespace)
#
# In each machine's mount namespace /etc/wireguard and /run (wireguard-go's sockets) are empty
# tmpfs mounts and /etc/hosts is a file of this run, so neither the host's WireGuard files nor
# its sockets are ever touched; on the hub, /usr/local/bin is an overlay whose writes vanish with the run. The
# blocks of one machine run in one shell, so the variables and the directory one block sets are
# there for the next, as in the operator's terminal. WireGuard is the userspace wireguard-go.
#
# What the chapter cannot do itself is done here and nothing more: the node file travels from
# the hub to the node (the chapter says "copied here from the hub's DIR", the operator uses scp),
# the hub's name resolves on the nodes (an /etc/hosts line for the host in the node's Endpoint),
# and crontab lines run as cron runs them (sh, PATH=/usr/bin:/bin, from the home directory).
#
# The build commands run in a copy of the source tree kept in --work-dir (refreshed from the
# source's files each run, so only what changed is rebuilt), never in the source's own build.
#
# After each hub block that runs `tunrig orvo-sync --apply`, the running wg0 holds exactly the
# peers of the hub's file: the block brought the interface in step itself.
#
# At the end: every node still in the network pings the hub through the tunnel, a node the
# chapter removed no longer does, a block of the chapter pings one node from another (the hub
# forwards), `tunrig audit` of the hub exits 0 (with --hub, and without it on /etc/wireguard,
# where it must find the hub's file itself), the crontab lines are silent on a sound network and
# speak on a broken one (a node file others may read; for audit's line also a node removed
# without orvo-sync, which can still connect), and the host's /etc/wireguard is as it was.
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, no /dev/net/tun, a tool missing).
set -uo pipefail

readonly CHAPTER="## From nothing to a running network"
# Generous upper bounds; a warm run needs seconds.
readonly COPY_TIMEOUT=120     # refreshing the source copy
readonly BUILD_TIMEOUT=600    # a block that builds (a cold build of one target, serially)
readonly BLOCK_TIMEOUT=60     # any other block
readonly TOTAL_BUDGET=840     # the whole run, enforced by a watchdog (CTest allows 900 s)
readonly BUILD_JOBS=4         # CMAKE_BUILD_PARALLEL_LEVEL of the hub's shell

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_TAG="readme"
E2E_USAGE="--source DIR --work-dir DIR [--readme FILE]"
# shellcheck source-path=SCRIPTDIR source=netns_lib.sh
. "$here/netns_lib.sh"

source_dir=""
work_dir=""
readme=""
e2e_option_vars+=([--source]=source_dir [--work-dir]=work_dir [--readme]=readme)
e2e_options e2e_take_var "$@"
{ [ -n "$source_dir" ] && [ -n "$work_dir" ]; } || usage
[ -n "$readme" ] || readme=$source_dir/README.md

e2e_require wg-quick ping cmake make c++ unshare nsenter mount tar
# The private mounts need their mount points; making them would change the host. /run, which
# every system has, is covered by a tmpfs of its own: /run/wireguard is made only by the first
# wireguard-go to run, so whether it is there says nothing of this machine.
e2e_require_mount_points /etc/wireguard /usr/local/bin /etc/hosts
[ -f "$readme" ] || fail "no README at $readme"
e2e_begin "$TOTAL_BUDGET"
ns_prefix="tunrig-readme-$sfx"
mkdir -p "$tmp/blocks" "$tmp/places"

declare -A place_ns place_pid place_fd
places=()

# The state of the host's /etc/wireguard, compared at the end.
host_wireguard() { find /etc/wireguard -printf '%p %y %s %m %U %G %T@\n' 2>&1 | sort; }
e2e_watch_host host_wireguard "the host's /etc/wireguard"

# ---------------------------------------------------------------------------------------------
# 1. The chapter's blocks. Each fenced block between the chapter's heading and the next "## "
# heading becomes blocks/NN.<language>, and a line "NN<TAB>language<TAB>README line of its first
# line" in blocks/index.
awk -v chapter="$CHAPTER" -v dir="$tmp/blocks" '
  /^## / { inside = ($0 == chapter); if (inside) found = 1; next }
  !inside { next }
  !fenced && /^```/ {
    fenced = 1; n++; lang = substr($0, 4)
    file = sprintf("%s/%02d.%s", dir, n, lang == "" ? "txt" : lang)
    printf "%02d\t%s\t%d\n", n, lang, NR + 1 >> (dir "/index")
    printf "" > file
    next
  }
  fenced && /^```$/ { fenced = 0; close(file); next }
  fenced { print > file }
  END {
    if (!found) { print "no heading \"" chapter "\"" > "/dev/stderr"; exit 1 }
    if (fenced) { print "a block of the chapter is not closed" > "/dev/stderr"; exit 1 }
  }
' "$readme" 2>"$tmp/extract.err" || fail "$readme: $(cat "$tmp/extract.err")"
[ -s "$tmp/blocks/index" ] || fail "the chapter \"${CHAPTER#\#\# }\" has no blocks"

# Each runnable block: its id, where it runs, how, and what it needs first.
run_ids=()
declare -A block_place block_kind block_line block_copy
while IFS=$'\t' read -r id lang line; do
  case $lang in
    sh | crontab) ;;
    *) continue ;;   # output shown to the reader, not run
  esac
  file=$tmp/blocks/$id.$lang
  marker=$(head -n 1 "$file")
  if [[ $marker =~ ^#\ on\ the\ hub(.*)$ ]]; then
    place=hub
    rest=${BASH_REMATCH[1]}
  elif [[ $marker =~ ^#\ on\ node\ ([a-z0-9][a-z0-9-]*)(.*)$ ]]; then
    place=${BASH_REMATCH[1]}
    rest=${BASH_REMATCH[2]}
  else
    fail "README.md:$line: a block of the chapter must say where it runs" \
      "(\"# on the hub\" or \"# on node NAME\"), not: $marker"
  fi
  if [ "$lang" = crontab ]; then
    [ "$place" = hub ] || fail "README.md:$line: crontab lines are for the hub"
    block_kind[$id]="crontab"
  else
    block_kind[$id]=shell
  fi
  # "with n1_wg0.conf copied here from the hub's /etc/wireguard/wireguard_configs"
  if [[ $rest =~ with\ ([^ ,]+)\ copied\ here\ from\ the\ hub\'s\ ([^ ,]+) ]]; then
    block_copy[$id]=${BASH_REMATCH[2]%/}/${BASH_REMATCH[1]}
  fi
  block_place[$id]=$place
  block_line[$id]=$line
  run_ids+=("$id")
done <"$tmp/blocks/index"
[ ${#run_ids[@]} -gt 0 ] || fail "the chapter has no block to run"
[ "${block_place[${run_ids[0]}]}" = hub ] || fail "the chapter must begin on the hub"
log "${#run_ids[@]} blocks: $(for id in "${run_ids[@]}"; do
  printf '%s@%s ' "${block_place[$id]}" "${block_line[$id]}"; done)"

# ---------------------------------------------------------------------------------------------
# 2. The copy of the source tree that the build commands run in: every file the source tracks
# (or, outside git, every file but the build directories), written with its own modification
# time so that make rebuilds only what changed; files gone from the source go from the copy.
# The copy's own build/ is kept.
refresh_copy() {
  local list=$tmp/files
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard >"$list.all" || return 1
  else
    (cd "$source_dir" && find . \( -path ./build -o -path './build-*' \) -prune -o -type f \
      -print0 | sed -z 's|^\./||') >"$list.all" || return 1
  fi
  # A tracked file deleted in the work tree is listed but gone.
  local f
  while IFS= read -r -d '' f; do
    [ -f "$source_dir/$f" ] && printf '%s\0' "$f"
  done <"$list.all" | sort -z >"$list"
  [ -s "$list" ] || return 1
  mkdir -p "$work_dir" || return 1
  tar -C "$source_dir" --null -T "$list" -cf - | tar -C "$work_dir" -xf - || return 1
  (cd "$work_dir" && find . -path ./build -prune -o -type f -print0 | sed -z 's|^\./||') |
    sort -z >"$tmp/have"
  comm -z -23 "$tmp/have" "$list" | (cd "$work_dir" && xargs -0 -r rm -f --)
}
copy_started=$(date +%s%N)
export -f refresh_copy
export source_dir work_dir tmp
timeout "$COPY_TIMEOUT" bash -c refresh_copy || fail "could not refresh the source copy $work_dir"
log "source copy $work_dir refreshed in $(( ($(date +%s%N) - copy_started) / 1000000 )) ms"

# ---------------------------------------------------------------------------------------------
# 3. The machines: the hub's namespace with a bridge, one namespace per node on it.
hub_ns=$ns_prefix-hub
e2e_add_ns "$hub_ns"
e2e_bridge "$hub_ns" "$HUB_UNDERLAY/24"
place_ns[hub]=$hub_ns

node_number=10
add_node_ns() {
  local ns=$ns_prefix-$1
  node_number=$((node_number + 1))
  e2e_add_ns "$ns"
  e2e_bridge_port "$hub_ns" "$ns" "v$1" "$UNDERLAY_PREFIX.$node_number/24"
  place_ns[$1]=$ns
}

# The shell of one machine. It reads the names of block files from a FIFO and sources each with
# errexit, so a failing command ends the block (and the shell) as it would end a script; the ERR
# trap says which. A block's output goes to <block>.out, its end is marked by <block>.done.
cat >"$tmp/place.sh" <<'EOF'
set -u
pdir=$1
kind=$2
start=$3
source=$4
early() { printf '0\t0\t%s\n' "$*" >>"$pdir/failed"; exit 1; }
mount -t tmpfs -o mode=0755 "$source" /run || early "tmpfs on /run"
mount -t tmpfs -o mode=0700 "$source" /etc/wireguard || early "tmpfs on /etc/wireguard"
mount --bind "$pdir/hosts" /etc/hosts || early "bind mount on /etc/hosts"
if [ "$kind" = hub ]; then
  mount -t tmpfs -o mode=0700 "$source" "$pdir/overlay" || early "tmpfs for the overlay"
  mkdir "$pdir/overlay/upper" "$pdir/overlay/work" || early "overlay directories"
  mount -t overlay "$source" \
    -o "lowerdir=/usr/local/bin,upperdir=$pdir/overlay/upper,workdir=$pdir/overlay/work" \
    /usr/local/bin || early "overlay on /usr/local/bin"
fi
cd "$start" || early "cd $start"
exec 9<"$pdir/cmd"
__tunrig_failed=$pdir/failed
unset pdir kind start source
set -eE -o pipefail
trap 'printf "%s\t%s\t%s\n" "$?" "$LINENO" "$BASH_COMMAND" >>"$__tunrig_failed"' ERR
while IFS= read -r -u 9 __tunrig_block; do
  source "$__tunrig_block" </dev/null >"$__tunrig_block.out" 2>&1
  : >"$__tunrig_block.done"
done
EOF

# start_place NAME KIND START-DIRECTORY
start_place() {
  local name=$1 kind=$2 start=$3 pdir=$tmp/places/$1 fd
  mkdir -p "$pdir/home" "$pdir/overlay" "$pdir/blocks"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$pdir/hosts"
  mkfifo "$pdir/cmd" || fail "fifo for $name"
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$pdir/home" USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb LANG=C.UTF-8 \
    WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go CMAKE_BUILD_PARALLEL_LEVEL=$BUILD_JOBS \
    ip netns exec "${place_ns[$name]}" unshare --mount --propagation private \
    bash --noprofile --norc "$tmp/place.sh" "$pdir" "$kind" "$start" "$e2e_mount_tag" \
    >"$pdir/shell.log" 2>&1 &
  place_pid[$name]=$!
  # The shell holds the machine's mount namespace: in_ns runs commands there.
  e2e_holder[${place_ns[$name]}]=$!
  # Read and write: opening never blocks, whether or not the shell has opened its end yet.
  exec {fd}<>"$pdir/cmd"
  place_fd[$name]=$fd
  places+=("$name")
}

# run_in PLACE FILE TIMEOUT WHAT [README-LINE]: runs FILE in PLACE's shell and waits for it; a
# failure, a shell that ended or a block past its time fails the test, naming WHAT and the
# README line of the failed command (FILE's first line is README-LINE).
run_in() {
  local place=$1 file=$2 limit=$3 what=$4 first=${5:-} pdir=$tmp/places/$1
  local deadline=$(($(date +%s%N) + limit * 1000000000))
  printf '%s\n' "$file" >&"${place_fd[$place]}"
  while [ ! -e "$file.done" ]; do
    if [ -s "$pdir/failed" ] || ! kill -0 "${place_pid[$place]}" 2>/dev/null; then
      [ -f "$file.out" ] && sed 's/^/    /' "$file.out"
      sed 's/^/    /' "$pdir/shell.log"
      local st="" ln="" cmd=""
      [ -s "$pdir/failed" ] && IFS=$'\t' read -r st ln cmd <"$pdir/failed"
      if [ -n "$first" ] && [[ $ln =~ ^[1-9][0-9]*$ ]]; then
        fail "README.md:$((first + ln - 1)): status ${st:-?} on $place: ${cmd:-the shell ended}"
      fi
      fail "$what: status ${st:-?} at line ${ln:-?}: ${cmd:-the shell ended}"
    fi
    if [ "$(date +%s%N)" -ge "$deadline" ]; then
      [ -f "$file.out" ] && sed 's/^/    /' "$file.out"
      fail "$what: not done within ${limit}s"
    fi
    sleep 0.1
  done
}

# probe PLACE NAME SCRIPT: runs SCRIPT in PLACE's shell, as the operator would type it there,
# without ending the shell when it fails. Sets probe_out (its output) and probe_status.
probe_count=0
probe() {
  local place=$1 f
  probe_count=$((probe_count + 1))
  f=$tmp/places/$place/blocks/probe-$probe_count-$2.sh
  # shellcheck disable=SC2016 # expanded by the place's shell
  printf '__tunrig_status=0\n{\n%s\n} || __tunrig_status=$?\necho "$__tunrig_status" >%q\n' \
    "$3" "$f.status" >"$f"
  run_in "$place" "$f" "$BLOCK_TIMEOUT" "$2 on $place"
  probe_out=$(cat "$f.out")
  probe_status=$(cat "$f.status")
}

# ---------------------------------------------------------------------------------------------
# 4. The chapter, block by block.
start_place hub hub "$work_dir"
node_places=()
for id in "${run_ids[@]}"; do
  p=${block_place[$id]}
  [ -n "${place_pid[$p]:-}" ] && continue
  add_node_ns "$p"
  start_place "$p" node "$tmp/places/$p/home"
  node_places+=("$p")
done
log "machines: ${places[*]}"

# The hub's shell: every path a check needs is read through its root, in its mount namespace.
hub_root=/proc/${place_pid[hub]}/root

# The operator's scp: the file from the hub into the node's working directory, and the hub's
# name for the node's resolver.
copy_to_node() {
  local node=$1 path=$2 dest=$tmp/places/$1/home/${2##*/} host
  [ -f "$hub_root$path" ] || fail "the chapter copies $path from the hub, but the hub has no such file"
  install -m 600 "$hub_root$path" "$dest" || fail "copying $path to $node"
  host=$(sed -n 's/^Endpoint *= *\(.*\):[0-9]*$/\1/p' "$dest")
  [ -n "$host" ] || fail "$path has no Endpoint"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n%s\t%s\n' "$HUB_UNDERLAY" "$host" \
    >"$tmp/places/$node/hosts"   # in place: the bind mount holds this inode
}

# A crontab line as cron runs it: the command after the five time fields, by /bin/sh, from the
# home directory, with cron's environment. Cron mails whatever the command prints.
cron_commands=()
cron_script() {   # COMMAND -> a script for probe
  # shellcheck disable=SC2016 # expanded by cron's shell
  printf '(cd "$HOME" && exec env -i PATH=/usr/bin:/bin HOME="$HOME" LOGNAME=root SHELL=/bin/sh /bin/sh -c %q)' "$1"
}
run_crontab_block() {   # ID FILE
  local id=$1 file=$2 n=0 line cmd
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    n=$((n + 1))
    read -r _ _ _ _ _ cmd <<<"$line"
    [ -n "$cmd" ] || fail "README.md:${block_line[$id]}: not a crontab line: $line"
    # cron ends the command at an unescaped % (the rest is its input); \% is a percent sign.
    [[ ${cmd//\\%/} == *%* ]] && fail "README.md:${block_line[$id]}: cron cuts this at its %: $line"
    cmd=${cmd//\\%/%}
    probe hub cron "$(cron_script "$cmd")"
    if [ "$probe_status" -ne 0 ] || [ -n "$probe_out" ]; then
      printf '%s\n' "$probe_out" | sed 's/^/    /'
      fail "README.md:${block_line[$id]}: crontab line $n exits with $probe_status" \
        "and prints ${#probe_out} bytes on a sound network; cron would mail them"
    fi
    cron_commands+=("$cmd")
  done <"$file"
  [ "$n" -gt 0 ] || fail "README.md:${block_line[$id]}: the crontab block has no line"
}

# The hub's latest handshake with node $1 (0 when none, empty when the hub has no such peer).
declare -A first_handshake
hub_handshake_with() {
  local key
  key=$(in_ns "${place_ns[$1]}" wg show wg0 public-key 2>/dev/null) || return 0
  e2e_latest_handshake "$hub_ns" wg0 "$key" 2>/dev/null
}

# expect_hub_in_step WHAT: the hub's running wg0 has exactly the peers of its file, after WHAT.
expect_hub_in_step() {
  local file_peers iface_peers
  file_peers=$(sed -n 's/^PublicKey *= *//p' "$hub_root/etc/wireguard/wg0.conf" | sort)
  iface_peers=$(in_ns "$hub_ns" wg show wg0 peers | sort)
  [ "$file_peers" = "$iface_peers" ] || {
    diff <(echo "$file_peers") <(echo "$iface_peers")
    fail "$1: the running wg0 is not in step with the hub's file"
  }
  log "$1: wg0 runs exactly the peers of the hub's file ($(grep -c . <<<"$file_peers"))"
}

for id in "${run_ids[@]}"; do
  p=${block_place[$id]}
  kind=${block_kind[$id]}
  src=$tmp/blocks/$id.$([ "$kind" = crontab ] && echo crontab || echo sh)
  what="README.md:${block_line[$id]} (on $p)"
  if [ -n "${block_copy[$id]:-}" ]; then copy_to_node "$p" "${block_copy[$id]}"; fi
  if [ "$kind" = crontab ]; then
    run_crontab_block "$id" "$src"
    log "$what: crontab line silent, status 0"
    continue
  fi
  file=$tmp/places/$p/blocks/$id.sh
  cp "$src" "$file"
  limit=$BLOCK_TIMEOUT
  grep -q 'cmake --build' "$file" && limit=$BUILD_TIMEOUT
  block_started=$(date +%s%N)
  run_in "$p" "$file" "$limit" "$what" "${block_line[$id]}"
  log "$what: done in $(( ($(date +%s%N) - block_started) / 1000000 )) ms"
  if [ "$p" = hub ] && grep -qE '^tunrig orvo-sync( .*)? --apply' "$file"; then
    expect_hub_in_step "$what"
  fi
  # The first handshake a node's block brought about: later changes must leave that tunnel be.
  if [ "$p" != hub ] && [ -z "${first_handshake[$p]:-}" ]; then
    hs=$(hub_handshake_with "$p")
    [ "${hs:-0}" -gt 0 ] && first_handshake[$p]=$hs
  fi
  if [ "$(wc -l <"$file.out")" -gt 30 ]; then
    sed 's/^/    /' "$file.out" | tail -n 10
  else
    sed 's/^/    /' "$file.out"
  fi
done

# ---------------------------------------------------------------------------------------------
# 5. The network the chapter made.

# Which nodes the hub's file still names: a node whose file the chapter removed must be cut off.
hub_conf=$hub_root/etc/wireguard/wg0.conf
[ -f "$hub_conf" ] || fail "the chapter left the hub without /etc/wireguard/wg0.conf"
hub_key=$(in_ns "$hub_ns" wg show wg0 public-key) || fail "the hub has no wg0 running"
for p in "${node_places[@]}"; do
  node_conf=$tmp/places/$p/root-wg0.conf
  cat "/proc/${place_pid[$p]}/root/etc/wireguard/wg0.conf" >"$node_conf" 2>/dev/null ||
    fail "node $p has no /etc/wireguard/wg0.conf"
  node_key=$(in_ns "${place_ns[$p]}" wg show wg0 public-key) || fail "node $p: no wg0 running"
  if in_ns "$hub_ns" wg show wg0 peers | grep -qxF "$node_key"; then
    res=$(in_ns "${place_ns[$p]}" ping -c 3 -i 0.2 -w 5 -q "$HUB_TUNNEL" 2>&1) ||
      fail "node $p cannot ping the hub at $HUB_TUNNEL through the tunnel: $res"
    handshake_with "${place_ns[$p]}" wg0 "$hub_key" ||
      fail "node $p pings the hub, but not through WireGuard"
    hs=$(e2e_latest_handshake "${place_ns[$p]}" wg0 "$hub_key")
    log "node $p -> hub $HUB_TUNNEL: $(grep -o '[0-9]* received' <<<"$res"), handshake" \
      "$(($(date +%s) - hs))s ago"
    # orvo-sync --apply of the later changes kept this peer: its session is the one it began with
    # (a peer removed and added again starts over with a new handshake).
    if [ -n "${first_handshake[$p]:-}" ]; then
      now_hs=$(hub_handshake_with "$p")
      [ "$now_hs" = "${first_handshake[$p]}" ] ||
        fail "node $p: the hub's handshake changed from ${first_handshake[$p]} to $now_hs;" \
          "a later change dropped its tunnel"
      log "node $p: the hub kept its first handshake through every later change"
    fi
  else
    if in_ns "${place_ns[$p]}" ping -c 2 -i 0.2 -w 2 -q "$HUB_TUNNEL" >/dev/null 2>&1; then
      fail "node $p was removed from the hub but still reaches $HUB_TUNNEL"
    fi
    log "node $p (removed from the hub): no longer reaches $HUB_TUNNEL"
  fi
done

# The hub forwards between nodes: a node's block pings another node's tunnel address (each
# block ends at its first failing command, so the ping got its answers).
node_pinged=""
for id in "${run_ids[@]}"; do
  p=${block_place[$id]}
  [ "$p" = hub ] && continue
  if grep -qE '^ping .*10\.8\.0\.([2-9]|[1-9][0-9]+)$' "$tmp/blocks/$id.sh" 2>/dev/null; then
    node_pinged="$p (README.md:${block_line[$id]})"
  fi
done
[ -n "$node_pinged" ] || fail "no block of the chapter pings one node from another"
log "node to node through the hub: pinged from $node_pinged"

# tunrig audit of the whole of /etc/wireguard, without --hub: the hub's file is found by its
# key and judged as the hub, so the chapter's network has no finding.
probe hub audit-tree 'cd /etc/wireguard && tunrig audit /etc/wireguard'
if [ "$probe_status" -ne 0 ] || [ "$(printf '%s\n' "$probe_out" | wc -l)" -ne 1 ]; then
  printf '%s\n' "$probe_out"
  fail "tunrig audit /etc/wireguard on the hub exits with $probe_status or reports findings"
fi
log "tunrig audit /etc/wireguard on the hub: $(plain <<<"$probe_out")"

# tunrig audit, as the chapter installed it, on the hub's files.
probe hub audit 'cd /etc/wireguard && tunrig audit --hub wg0.conf'
if [ "$probe_status" -ne 0 ]; then
  printf '%s\n' "$probe_out"
  fail "tunrig audit --hub wg0.conf on the hub exited with $probe_status"
fi
# The chapter's network is sound: no finding at all, only the summary line.
if [ "$(printf '%s\n' "$probe_out" | wc -l)" -ne 1 ]; then
  printf '%s\n' "$probe_out"
  fail "tunrig audit --hub wg0.conf on the hub reports findings on the chapter's network"
fi
log "tunrig audit on the hub: $(plain <<<"$probe_out")"

# The crontab line must speak when something is wrong: a node file that others may read.
if [ ${#cron_commands[@]} -gt 0 ]; then
  shopt -s nullglob
  node_files=("$hub_root"/etc/wireguard/wireguard_configs/*.conf)
  shopt -u nullglob
  [ "${#node_files[@]}" -gt 0 ] || fail "no node file left on the hub to break"
  victim=wireguard_configs/${node_files[0]##*/}
  chmod 644 "$hub_root/etc/wireguard/$victim" || fail "chmod $victim"
  for cmd in "${cron_commands[@]}"; do
    probe hub cron-broken "$(cron_script "$cmd")"
    grep -qF "$victim" <<<"$probe_out" || {
      printf '%s\n' "$probe_out"
      fail "the crontab line says nothing of a node file that others may read ($victim)"
    }
  done
  chmod 600 "$hub_root/etc/wireguard/$victim"
  log "crontab line on a broken network: reports $victim"

  # A node whose files are removed without orvo-sync keeps its peer in the block: audit's line
  # must speak, since that node can still connect.
  host=${victim##*/}
  host=${host%%_*}
  mkdir "$tmp/aside" || fail "mkdir $tmp/aside"
  mv "$hub_root/etc/wireguard/wireguard_configs/${host}_"* "$tmp/aside/" ||
    fail "moving ${host}'s files aside"
  for cmd in "${cron_commands[@]}"; do
    [[ $cmd == *"tunrig audit"* ]] || continue
    probe hub cron-removed "$(cron_script "$cmd")"
    grep -qF "can still connect" <<<"$probe_out" || {
      printf '%s\n' "$probe_out"
      fail "the crontab line says nothing of the removed node $host, which can still connect"
    }
  done
  mv "$tmp/aside/"* "$hub_root/etc/wireguard/wireguard_configs/" || fail "putting ${host}'s files back"
  log "crontab line after ${host}'s files were removed: reports that it can still connect"
fi

log "all checks passed"
exit 0
