#!/usr/bin/env bash
# Whole-process benchmarks of tunrig against their floors, the scaling series and the plots.
#
#   bench/run.sh                  configure and build the release preset, then measure everything
#   bench/run.sh --build-dir DIR  use an existing build (DIR/src/tunrig, DIR/bench/...)
#   bench/run.sh --quick          fewer runs per case; for a look, not for the record
#   bench/run.sh --smoke          every case once on small inputs, outputs checked, no timing
#                                 (what CTest runs)
#   --work DIR                    where the inputs are made (default: a directory in /dev/shm)
#   --only micro|ratios|startup|network|rss|scaling  one part only (plots are drawn whenever scaling data exist)
#   --only startup                the three start-up cases of the ratios alone (startup.csv/.md,
#                                 hyperfine/startup-*), then start-up beside the base build
#                                 (startup-base.csv/.md)
#   --base COMMIT                 the base build's commit (default 3b834fd, the main before status)
#   --base-build DIR              use an existing build of the base (DIR/src/tunrig); without it
#                                 the base is built once from `git archive` into build/base-COMMIT
#   --realtime CPU                time the start-up cases beside the base at real-time priority on
#                                 processor CPU (chrt, taskset; root): on a busy machine the other
#                                 work then waits, not the runs measured
#
# Results: docs/data/ (machine.txt, micro.csv/.md, ratios.csv/.md, startup.csv/.md, rss.csv,
# scaling-*.csv, hyperfine/)
# and docs/img/ (scaling-*.png). Needs hyperfine, gnuplot, /usr/bin/time, wg (install-deps).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=""
work=""
base_commit=3b834fd
base_build=""
realtime=""
mode=full
only=all
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --quick) mode=quick; shift ;;
    --smoke) mode=smoke; shift ;;
    --only) only=$2; shift 2 ;;
    --base) base_commit=$2; shift 2 ;;
    --base-build) base_build=$2; shift 2 ;;
    --realtime) realtime=$2; shift 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  build=$root/build/release
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)" >/dev/null)
fi
build=$(cd "$build" && pwd)
tunrig=$build/src/tunrig
genconf=$build/bench/genconf
gennet=$build/bench/gennet
floor_true=$build/bench/floor_true
floor_writes=$build/bench/floor_writes
floor_net=$build/bench/floor_net
interleave=$build/bench/interleave
for b in "$tunrig" "$genconf" "$gennet" "$floor_true" "$floor_writes" "$floor_net" "$interleave"; do
  [ -x "$b" ] || { echo "run.sh: missing $b (build the release preset first)" >&2; exit 1; }
done

own_work=0
if [ -z "$work" ]; then
  base=/dev/shm
  [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
  work=$(mktemp -d "$base/tunrig-bench.XXXXXX")
  own_work=1
fi
mkdir -p "$work"
cleanup() {
  stop_live_interface
  if [ "$own_work" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

log() { printf '%s\n' "run.sh: $*" >&2; }

# Peers per MiB of a hub file made by genconf (about 105 bytes a peer section).
peers_for_mib() { echo $(($1 * 10000)); }

make_file() { # NAME PEERS
  [ -f "$work/$1" ] || "$genconf" file "$work/$1" "$2"
}
make_tree() { # NAME FILES
  [ -d "$work/$1" ] || "$genconf" tree "$work/$1" "$2" 100
}
make_deep() { # NAME LEVELS: one directory in another, LEVELS deep, a node file at the bottom
  [ -d "$work/$1" ] || "$genconf" deep "$work/$1" "$2" "$work/gen/n1_wg0.conf"
}
make_network() { # NAME NODES: node files with real keys, their key files and NAME/hub.conf
  [ -d "$work/$1" ] || "$gennet" "$work/$1" "$2" 100
}

# A running WireGuard interface for status: wireguard-go in a network namespace of this run,
# loaded with the peers of a hub file. Its control socket lies in the host's /run/wireguard, where
# wg finds it from any namespace. Needs root, /dev/net/tun and wireguard-go: without them the
# status cases are skipped (live_iface stays empty).
live_iface="" live_ns="" live_pid=""
start_live_interface() { # HUB-FILE
  if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/net/tun ] || ! command -v wireguard-go >/dev/null ||
    ! command -v wg-quick >/dev/null; then
    log "status cases skipped: they need root, /dev/net/tun, wireguard-go and wg-quick"
    return 0
  fi
  live_ns=tunrig-bench-$$
  local name=tb$$ i
  ip netns add "$live_ns" || { live_ns=""; log "status cases skipped: no network namespace"; return 0; }
  WG_PROCESS_FOREGROUND=1 ip netns exec "$live_ns" wireguard-go "$name" >/dev/null 2>&1 &
  live_pid=$!
  for ((i = 0; i < 50; i++)); do
    [ -S "/var/run/wireguard/$name.sock" ] && break
    sleep 0.1
  done
  wg setconf "$name" <(wg-quick strip "$1") || { log "wg setconf $name failed"; exit 1; }
  live_iface=$name
}
stop_live_interface() {
  if [ -n "$live_pid" ]; then kill "$live_pid" 2>/dev/null; wait "$live_pid" 2>/dev/null; fi
  if [ -n "$live_ns" ]; then ip netns del "$live_ns" 2>/dev/null; fi
  if [ -n "$live_iface" ]; then rm -f "/var/run/wireguard/$live_iface.sock"; fi
  live_iface="" live_ns="" live_pid=""
}

# Peak resident set size of a command in KiB, its output discarded.
peak_rss_kib() {
  local status=0
  /usr/bin/time -f '%M' -o "$work/time.out" "$@" >/dev/null || status=$?
  # time adds a line with a command's failing status; the figure is the last line.
  tail -n 1 "$work/time.out"
  return "$status"
}

file_bytes() { stat -c %s "$1"; }

# ---------------------------------------------------------------------------------------------
# Smoke run: each case once on small inputs; fails when a command fails or the write floor
# would not write what validate writes.
if [ "$mode" = smoke ]; then
  make_file hub.conf 1000
  make_tree tree 250
  "$tunrig" version >/dev/null
  "$floor_true"
  # The interleaved timer: a line per command, the first one's ratio to itself 1.
  timed=$("$interleave" 3 1 "$floor_true" -- "$tunrig" version)
  [ "$(wc -l <<<"$timed")" -eq 2 ]
  [ "$(head -n 1 <<<"$timed" | cut -d' ' -f2-)" = "1.000000 1.000000" ]
  # Captured first: grep -q leaving early would kill the writer with SIGPIPE under pipefail.
  keys_out=$("$tunrig" keys)
  grep -q '^PrivateKey: ' <<<"$keys_out"
  "$tunrig" generate --force --hostname n1 --ip 10.8.0.7 --out "$work/gen" >/dev/null
  [ -s "$work/gen/n1_wg0.conf" ]
  "$tunrig" validate "$work/hub.conf" >"$work/hub.out"
  "$floor_writes" "$work/hub.out" >"$work/floor.out"
  cmp -s "$work/hub.out" "$work/floor.out"
  # 1000 peer sections: two lines each, after the banner, the interface lines and the verdict.
  [ "$(grep -c 'valid peer public key' "$work/hub.out")" -eq 1000 ]
  if grep -q 'ERROR' "$work/hub.out"; then log "generated hub file has errors"; exit 1; fi
  "$tunrig" validate "$work/tree" >"$work/tree.out"
  [ "$(grep -c 'file is valid' "$work/tree.out")" -eq 250 ]
  peak=$(peak_rss_kib "$tunrig" validate "$work/hub.conf")
  [ "$peak" -gt 0 ]
  # The walk's memory grows with the depth, not its square (10,000 levels once took 100 MB).
  make_deep deep 10000
  deep_out=$(ulimit -n 20000 && "$tunrig" validate "$work/deep")
  [ "$(grep -c 'file is valid' <<<"$deep_out")" -eq 1 ]
  # Against the same file one level deep, so a sanitizer's own memory does not count; nor does
  # its quarantine, which keeps what is freed (a directory listing's buffer each level).
  no_quarantine=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0
  shallow=$(ASAN_OPTIONS=$no_quarantine peak_rss_kib "$tunrig" validate "$work/gen")
  peak=$(ulimit -n 20000 && ASAN_OPTIONS=$no_quarantine peak_rss_kib "$tunrig" validate "$work/deep")
  [ $((peak - shallow)) -lt 20000 ] ||
    { log "validate of a tree 10,000 deep peaked at $peak KiB, one level deep at $shallow KiB"; exit 1; }
  # A network made like generate makes it is sound; past 253 nodes, each repeat is one error.
  make_network net 20
  audit_out=$("$tunrig" audit --hub "$work/net/hub.conf" "$work/net")
  grep -qx $'\e\[0;32m\[INFO\]\e\[0m audit: 21 files, 20 nodes, 0 errors, 0 warnings' <<<"$audit_out"
  # The network floors read what audit reads: each node's three files and the hub's.
  [ "$("$floor_net" derive "$work/net")" = "21 0" ]
  [ "$("$floor_net" addresses "$work/net")" = "0 21" ]
  make_network net-big 260
  status=0
  audit_out=$("$tunrig" audit "$work/net-big") || status=$?
  [ "$status" -eq 1 ]
  [ "$(grep -c 'already used by' <<<"$audit_out")" -eq 7 ]
  # status of that network against a running interface with its hub's peers: all never.
  start_live_interface "$work/net/hub.conf"
  if [ -n "$live_iface" ]; then
    status=0
    status_out=$("$tunrig" status --hub "$work/net/hub.conf" --interface "$live_iface" "$work/net") ||
      status=$?
    [ "$status" -eq 1 ]
    [ "$(grep -c '  never  no handshake' <<<"$status_out")" -eq 20 ]
    grep -qx $'\e\[0;32m\[INFO\]\e\[0m status: 20 nodes, 0 up, 0 down, 20 never, 0 absent, 0 errors' \
      <<<"$status_out"
    log "status of 20 nodes on $live_iface: 20 never, status 1"
    stop_live_interface
  fi
  log "smoke run passed"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
data=$root/docs/data
img=$root/docs/img
mkdir -p "$data/hyperfine" "$img"

if [ "$mode" = quick ]; then
  reps=1 runs_fast=50 warm_fast=10 runs_big=3 warm_big=1 runs_scale=3
else
  reps=3 runs_fast=300 warm_fast=30 runs_big=5 warm_big=1 runs_scale=7
fi

machine() {
  {
    echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    echo "nproc: $(nproc)"
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')" \
      "(family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')," \
      "model $(grep -m1 '^model\s*:' /proc/cpuinfo | cut -d: -f2 | tr -d ' '))"
    echo "hypervisor: $(lscpu 2>/dev/null | awk -F: '/Hypervisor vendor/ {gsub(/^ +/, "", $2); print $2}')"
    # They set the price of every system call, and validate makes one per line.
    echo "mitigations:"
    for v in /sys/devices/system/cpu/vulnerabilities/*; do
      if grep -qv "^Not affected" "$v" 2>/dev/null; then echo "  $(basename "$v"): $(cat "$v")"; fi
    done
    echo "memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
    echo "kernel: $(uname -sr)"
    echo "work directory: $work ($(df -T "$work" | awk 'NR == 2 {print $2}'))"
    echo "hyperfine: $(hyperfine --version)"
    echo "compiler: $(c++ --version | head -1)"
    echo "tunrig: $("$tunrig" version) ($(file -b "$tunrig" | cut -d, -f1-4))"
  } >"$data/machine.txt"
}

load_note() { echo "load average $1: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$data/machine.txt"; }

# hyperfine over our command and its floor side by side, in `reps` separate invocations that
# alternate which of the two runs first, so a drift of the machine's speed during one invocation
# cannot favour either. A floor of several commands counts as the sum of their times. Sets `a`
# and `b` to the medians (seconds) of the invocation whose ratio is the median of all, and
# `rlo`/`rhi` to the lowest and highest ratio seen.
compare() { # NAME RUNS WARMUP OURS FLOOR...
  local name=$1 runs=$2 warm=$3 ours=$4 rep
  shift 4
  : >"$work/$name.reps"
  for rep in $(seq 1 "$reps"); do
    local order=("$ours" "$@")
    if [ $((rep % 2)) -eq 0 ]; then order=("$@" "$ours"); fi
    hyperfine -N ${ignore_failure:+-i} ${prepare:+--prepare "$prepare"} --style basic \
      --runs "$runs" --warmup "$warm" \
      --export-json "$data/hyperfine/$name-$rep.json" \
      --export-markdown "$data/hyperfine/$name-$rep.md" \
      --export-csv "$work/$name.csv" "${order[@]}" >&2
    awk -F, -v ours="$ours" 'NR > 1 {
      gsub(/^"|"$/, "", $1)
      if ($1 == ours) a = $4; else b += $4
    } END {printf "%.9f %.9f %.9f\n", a / b, a, b}' "$work/$name.csv" >>"$work/$name.reps"
  done
  read -r _ a b < <(sort -n "$work/$name.reps" | awk '{l[NR] = $0} END {print l[int((NR + 1) / 2)]}')
  rlo=$(sort -n "$work/$name.reps" | awk 'NR == 1 {print $1}')
  rhi=$(sort -n "$work/$name.reps" | awk 'END {print $1}')
  [ -n "$a" ] && [ -n "$b" ]
}

# One row of a ratio table: CSV CASE FLOOR GOAL-OP GOAL; uses a, b, rlo, rhi from compare.
ratio_row() {
  awk -v c="$2" -v f="$3" -v op="$4" -v g="$5" -v o="$a" -v b="$b" -v lo="$rlo" -v hi="$rhi" 'BEGIN {
    r = o / b
    met = (op == "<=" ? r <= g : r < g) ? "yes" : "no"
    printf "%s,%s,%.6f,%.6f,%.3f,%.3f,%.3f,%s %s,%s\n", c, f, o, b, r, lo, hi, op, g, met
  }' >>"$1"
}

ratio_header() { # CSV
  echo "case,floor,ours_s,floor_s,ratio,ratio_low,ratio_high,goal,met" >"$1"
}

ratio_table() { # CSV MD
  {
    echo "| case | compared with | tunrig (median) | floor (median) | ratio | range | goal | met |"
    echo "|---|---|---:|---:|---:|---:|---|---|"
    awk -F, 'NR > 1 {
      printf "| %s | %s | %.2f ms | %.2f ms | %.2f× | %.2f-%.2f | %s× | %s |\n", $1, $2, $3 * 1000, $4 * 1000, $5, $6, $7, $8, $9
    }' "$1"
  } >"$2"
  cat "$2" >&2
}

# The three cases that are all start-up; they need no inputs, so --only startup runs them alone.
# PREFIX goes before the names of their hyperfine exports.
startup_ratios() { # CSV PREFIX
  local csv=$1 prefix=$2 a b rlo rhi
  local gen_out=$work/gen
  "$tunrig" generate --force --hostname n1 --ip 10.8.0.7 --out "$gen_out" >/dev/null

  log "version vs an empty static program"
  compare "${prefix}version" "$runs_fast" "$warm_fast" "$tunrig version" "$floor_true"
  ratio_row "$csv" "tunrig version" "empty static C++ program" "<=" 1.10

  log "keys vs wg genkey"
  compare "${prefix}keys" "$runs_fast" "$warm_fast" "$tunrig keys" "wg genkey"
  ratio_row "$csv" "tunrig keys" "wg genkey" "<=" 0.75

  log "generate vs version"
  compare "${prefix}generate" "$runs_fast" "$warm_fast" \
    "$tunrig generate --force --hostname n1 --ip 10.8.0.7 --out $gen_out" "$tunrig version"
  ratio_row "$csv" "tunrig generate --force (tmpfs)" "tunrig version" "<=" 1.5
}

startup() {
  ratio_header "$data/startup.csv"
  startup_ratios "$data/startup.csv" startup-
  ratio_table "$data/startup.csv" "$data/startup.md"
  startup_base
}

# The base build: an existing one (--base-build), or the base commit built once, release-like,
# from `git archive` into build/base-COMMIT.
base_tunrig() {
  local dir=${base_build:-$root/build/base-$base_commit} src
  if [ ! -x "$dir/src/tunrig" ]; then
    [ -z "$base_build" ] || { log "no $dir/src/tunrig"; exit 1; }
    log "building the base $base_commit in $dir"
    src=$work/base-src
    mkdir -p "$src"
    git -C "$root" archive "$base_commit" | tar -x -C "$src"
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTUNRIG_STATIC=ON \
      -DTUNRIG_BUILD_TESTS=OFF -DTUNRIG_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" --target tunrig -j "$(nproc)" >/dev/null
  fi
  echo "$dir/src/tunrig"
}

# One row of the start-up table beside the base: this build's `tunrig WORD`, the base's and the
# floor, interleaved in one run.  CSV BASE-TUNRIG WORD CASE FLOOR GOAL FLOOR-COMMAND...
base_row() {
  local csv=$1 old=$2 word=$3 c=$4 f=$5 g=$6 runs=$((runs_fast > 100 ? runs_fast : 100)) how=()
  shift 6
  if [ -n "$realtime" ]; then how=(chrt -f 10 taskset -c "$realtime"); fi
  log "$c: this build and the base $base_commit vs $f, interleaved${realtime:+, real-time on $realtime}"
  "${how[@]}" "$interleave" "$runs" "$warm_fast" "$@" -- "$tunrig" "$word" -- "$old" "$word" >"$work/base.out"
  awk -v c="$c" -v f="$f" -v g="$g" '{t[NR] = $1; r[NR] = $2; p[NR] = $3} END {
    printf "%s,%s,%.6f,%.6f,%.6f,%.3f,%.3f,%.3f,%.3f,<= %s,%s\n", c, f, t[2], t[3], t[1], r[2],
      r[3], p[2], p[3], g, (r[2] <= g ? "yes" : "no")
  }' "$work/base.out" >>"$csv"
}

# Start-up of this build and of the base against their floors, each ratio the median over the
# rounds of ours / floor in the same round: of the wall times (the goal's), and of the processor
# times, which a busy machine leaves nearly as they are.
startup_base() {
  local old csv=$data/startup-base.csv md=$data/startup-base.md
  old=$(base_tunrig)
  echo "case,floor,ours_s,base_s,floor_s,ratio,base_ratio,cpu_ratio,base_cpu_ratio,goal,met" >"$csv"
  base_row "$csv" "$old" version "tunrig version" "empty static-pie program" 1.06 "$floor_true"
  base_row "$csv" "$old" keys "tunrig keys" "wg genkey" 0.80 wg genkey
  {
    echo "| case | compared with | this build | base $base_commit | floor (median) |" \
      "processor time: this build | base | goal | met |"
    echo "|---|---|---:|---:|---:|---:|---:|---|---|"
    awk -F, 'NR > 1 {
      printf "| %s | %s | %.3f× (%.3f ms) | %.3f× (%.3f ms) | %.3f ms | %.3f× | %.3f× | %s× | %s |\n",
        $1, $2, $6, $3 * 1000, $7, $4 * 1000, $5 * 1000, $8, $9, $10, $11
    }' "$csv"
    if [ -n "$realtime" ]; then echo; echo "At real-time priority on processor $realtime."; fi
  } >"$md"
  cat "$md" >&2
}

ratios() {
  log "inputs for the ratios"
  make_file hub-100.conf "$(peers_for_mib 100)"
  make_tree tree-10000 10000
  "$tunrig" validate "$work/hub-100.conf" >"$work/hub-100.out"
  local writes a b rlo rhi
  writes=$(wc -l <"$work/hub-100.out")

  local csv=$data/ratios.csv
  ratio_header "$csv"
  startup_ratios "$csv" ""

  log "validate 100 MiB vs the write floor ($writes writes)"
  compare validate-file "$runs_big" "$warm_big" \
    "$tunrig validate $work/hub-100.conf" "$floor_writes $work/hub-100.out"
  ratio_row "$csv" "tunrig validate: one 100 MiB file of 1000000 peers" \
    "the same $writes writes" "<=" 1.3

  log "validate a tree of 10,000 files vs find + cat"
  compare validate-tree "$runs_big" "$warm_big" \
    "$tunrig validate $work/tree-10000" \
    "find $work/tree-10000 -iname '*.conf' -type f -exec cat {} +"
  ratio_row "$csv" "tunrig validate: 10000 files in 100 directories" \
    "find -iname '*.conf' -exec cat" "<=" 1.5

  ratio_table "$csv" "$data/ratios.md"
}

# audit, orvo-sync and generate --ip next on networks made like generate makes them (real keys,
# key files beside each node), each against a C floor built here (bench/floor_net) that reads the
# same files with one status call each and does only the work no implementation can leave out:
# an X25519 derivation per private key for audit, the write, fsync, rename and directory fsync for
# a rewrite, the Address lines for --ip next. Then a tree of 100,000 node files (addresses repeat
# past 253, so that audit reports errors and exits 1: its run still counts).
network() {
  local csv=$data/network.csv a b rlo rhi derive goal
  ratio_header "$csv"
  make_network net-253 253
  log "audit of 253 nodes and their hub vs reading the same files and deriving each key"
  compare audit-network "$runs_fast" "$warm_fast" \
    "$tunrig audit --hub $work/net-253/hub.conf $work/net-253" "$floor_net derive $work/net-253"
  ratio_row "$csv" "tunrig audit --hub: 253 nodes and the hub file" \
    "reading the same 760 files and 254 X25519 derivations (C)" "<=" 1.2
  # The same nodes, and a hub file with its interface alone, outside the tree, filled once.
  if [ ! -d "$work/sync-253" ]; then
    cp -r "$work/net-253" "$work/sync-253"
    rm "$work/sync-253/hub.conf"
    (umask 077 && head -n 4 "$work/net-253/hub.conf" >"$work/sync-253-empty.conf")
    cp -p "$work/sync-253-empty.conf" "$work/sync-253-hub.conf"
    "$tunrig" orvo-sync --hub "$work/sync-253-hub.conf" "$work/sync-253" >/dev/null
  fi
  log "orvo-sync of 253 nodes (the hub's file up to date) vs reading the same files"
  compare orvo-sync "$runs_fast" "$warm_fast" \
    "$tunrig orvo-sync --hub $work/sync-253-hub.conf $work/sync-253" \
    "$floor_net read $work/sync-253-hub.conf $work/sync-253"
  ratio_row "$csv" "tunrig orvo-sync: 253 nodes with the hub file up to date" \
    "reading the same 760 files (C)" "<=" 2.5
  log "orvo-sync writing all 253 peers vs reading the same files and replacing the hub's file"
  # Each run starts from the hub file with its interface alone (restored outside the timing).
  prepare="cp $work/sync-253-empty.conf $work/sync-253-rw.conf" compare orvo-sync-rewrite \
    "$runs_fast" "$warm_fast" "$tunrig orvo-sync --hub $work/sync-253-rw.conf $work/sync-253" \
    "$floor_net rewrite $work/sync-253-rw.conf $work/sync-253"
  ratio_row "$csv" "tunrig orvo-sync: full rewrite of the hub file with 253 peers" \
    "reading the same files then write + fsync + rename + directory fsync (C)" "<=" 2
  log "generate --ip next among 252 nodes vs the same with --ip given, plus the Address lines"
  make_network net-252 252
  # The host's own file is there from the first run on, so every run keeps its address.
  "$tunrig" generate --force --hostname fresh --ip next --out "$work/net-252" >/dev/null
  compare generate-next "$runs_fast" "$warm_fast" \
    "$tunrig generate --force --hostname fresh --ip next --out $work/net-252" \
    "$tunrig generate --force --hostname fresh --ip 10.8.0.254 --out $work/net-252" \
    "$floor_net addresses $work/net-252"
  ratio_row "$csv" "tunrig generate --ip next: 252 nodes in the output directory" \
    "the same with --ip 10.8.0.254 + reading the Address lines (C)" "<=" 1.3
  # The goal for audit of many files is twice validate's time, plus one X25519 derivation for
  # each private key, timed here by the micro-benchmark.
  derive=$("$build/bench/tunrig_bench" --benchmark_filter='^publicKeyOnly$' --benchmark_format=csv \
    --benchmark_min_time=0.2 2>/dev/null | awk -F, '$1 ~ /publicKeyOnly/ {print $3 * 1e-9}')
  log "one derivation: $derive s"
  start_live_interface "$work/net-253/hub.conf"
  if [ -n "$live_iface" ]; then
    log "status of 253 nodes on a running interface vs wg show dump + audit --hub of the same"
    # Every node is never up (no node runs): status exits 1, and its run still counts.
    ignore_failure=1 compare status-network "$runs_big" "$warm_big" \
      "$tunrig status --hub $work/net-253/hub.conf --interface $live_iface $work/net-253" \
      "wg show $live_iface dump" "$tunrig audit --hub $work/net-253/hub.conf $work/net-253"
    ratio_row "$csv" "tunrig status: 253 nodes on a running interface" \
      "wg show dump + audit --hub of the same" "<=" 1.2
    stop_live_interface
  fi
  make_network net-100000 100000
  log "audit of 100,000 node files vs validate of the same"
  ignore_failure=1 compare audit-tree "$runs_big" "$warm_big" \
    "$tunrig audit $work/net-100000" "$tunrig validate $work/net-100000"
  goal=$(awk -v d="$derive" -v f="$b" 'BEGIN {printf "%.2f", 2 + 100000 * d / f}')
  ratio_row "$csv" "tunrig audit: 100000 node files with key files" \
    "tunrig validate of the same" "<=" "$goal"
  ratio_table "$csv" "$data/network.md"
}

# Peak RSS of validate (goal: the file and 8 MiB) and of audit (goal: 1.5 times the file) on
# one 100 MiB file. audit exits 1 on it (genconf's keys are not real keys): its run still counts.
rss() {
  log "peak RSS of validate and audit on 100 MiB"
  make_file hub-100.conf "$(peers_for_mib 100)"
  local bytes vpeak apeak
  bytes=$(file_bytes "$work/hub-100.conf")
  vpeak=$(peak_rss_kib "$tunrig" validate "$work/hub-100.conf")
  apeak=$(peak_rss_kib "$tunrig" audit "$work/hub-100.conf" || true)
  awk -v b="$bytes" -v v="$vpeak" -v a="$apeak" 'BEGIN {
    print "command,file_bytes,peak_rss_kib,goal_kib,over_file_kib,met"
    goal = b / 1024 + 8 * 1024
    printf "validate,%d,%d,%d,%d,%s\n", b, v, goal, v - b / 1024, (v <= goal ? "yes" : "no")
    goal = 1.5 * b / 1024
    printf "audit,%d,%d,%d,%d,%s\n", b, a, goal, a - b / 1024, (a <= goal ? "yes" : "no")
  }' >"$data/rss.csv"
  cat "$data/rss.csv" >&2
}

# One point of a scaling series: hyperfine of a command and its floor (extra options first).
# Sets `med` and `sd` (the command's median and deviation) and `fl` (the floor's median), seconds.
scale_point() { # [HYPERFINE-OPTION...] OURS FLOOR
  hyperfine -N --style basic --runs "$runs_scale" --warmup 1 --export-csv "$work/s.csv" "$@" >&2
  read -r med sd fl < <(awk -F, 'NR == 2 {m = $4; s = $3} NR == 3 {f = $4} END {print m, s, f}' \
    "$work/s.csv")
}

scaling() {
  local med sd fl
  local csv=$data/scaling-file.csv
  echo "mib,file_bytes,peers,writes,median_s,stddev_s,floor_median_s,ns_per_byte,peak_rss_kib,rss_over_file_kib,audit_peak_rss_kib" >"$csv"
  # Up to 250 MiB: readRegularFile refuses files larger than 256 MiB.
  for mib in 1 10 50 100 200 250; do
    log "file scaling: $mib MiB"
    local name=hub-$mib.conf peers
    peers=$(peers_for_mib "$mib")
    make_file "$name" "$peers"
    "$tunrig" validate "$work/$name" >"$work/$name.out"
    scale_point "$tunrig validate $work/$name" "$floor_writes $work/$name.out"
    local bytes writes peak apeak
    bytes=$(file_bytes "$work/$name")
    writes=$(wc -l <"$work/$name.out")
    peak=$(peak_rss_kib "$tunrig" validate "$work/$name")
    apeak=$(peak_rss_kib "$tunrig" audit "$work/$name" || true)
    awk -v m="$mib" -v b="$bytes" -v p="$peers" -v w="$writes" -v r="$peak" -v ar="$apeak" \
      -v med="$med" -v sd="$sd" -v fl="$fl" 'BEGIN {
      printf "%d,%d,%d,%d,%.6f,%.6f,%.6f,%.3f,%d,%d,%d\n", m, b, p, w, med, sd, fl, med * 1e9 / b, r, r - b / 1024, ar
    }' >>"$csv"
    [ "$mib" = 100 ] || rm -f "$work/$name" "$work/$name.out"
  done

  csv=$data/scaling-tree.csv
  echo "files,directories,bytes,median_s,stddev_s,floor_median_s,us_per_file,peak_rss_kib" >"$csv"
  for files in 100 1000 10000 100000; do
    log "tree scaling: $files files"
    local name=tree-$files
    make_tree "$name" "$files"
    scale_point "$tunrig validate $work/$name" "find $work/$name -iname '*.conf' -type f -exec cat {} +"
    local bytes dirs peak
    bytes=$(find "$work/$name" -iname '*.conf' -type f -printf '%s\n' | awk '{s += $1} END {print s}')
    dirs=$(find "$work/$name" -mindepth 1 -type d | wc -l)
    peak=$(peak_rss_kib "$tunrig" validate "$work/$name")
    awk -v f="$files" -v d="$dirs" -v b="$bytes" -v r="$peak" -v med="$med" -v sd="$sd" -v fl="$fl" \
      'BEGIN {printf "%d,%d,%d,%.6f,%.6f,%.6f,%.3f,%d\n", f, d, b, med, sd, fl, med * 1e6 / f, r}' >>"$csv"
    [ "$files" = 10000 ] || rm -rf "${work:?}/$name"
  done

  # audit of networks of growing size (each node's three files), against the C floor that reads
  # the same files and derives each key; past 253 nodes addresses repeat and audit exits 1.
  csv=$data/scaling-network.csv
  echo "nodes,files,median_s,stddev_s,floor_median_s,us_per_node,peak_rss_kib" >"$csv"
  for nodes in 253 1000 10000 100000; do
    log "network scaling: $nodes nodes"
    local name=net-$nodes
    make_network "$name" "$nodes"
    scale_point -i "$tunrig audit $work/$name" "$floor_net derive $work/$name"
    local files peak
    files=$(find "$work/$name" -type f | wc -l)
    peak=$(peak_rss_kib "$tunrig" audit "$work/$name" || true)
    awk -v n="$nodes" -v f="$files" -v r="$peak" -v med="$med" -v sd="$sd" -v fl="$fl" \
      'BEGIN {printf "%d,%d,%.6f,%.6f,%.6f,%.3f,%d\n", n, f, med, sd, fl, med * 1e6 / n, r}' >>"$csv"
  done
}

micro() {
  log "micro-benchmarks"
  local min_time=0.5
  [ "$mode" = quick ] && min_time=0.05
  "$build/bench/tunrig_bench" --benchmark_min_time="$min_time" --benchmark_format=csv \
    >"$data/micro.csv" 2>/dev/null
  {
    echo "| benchmark | time | throughput |"
    echo "|---|---:|---:|"
    awk -F, 'NR > 1 {
      gsub(/"/, "", $1)
      t = $3; u = $5
      if (u == "ns" && t >= 1000) {t /= 1000; u = "µs"}
      if (u == "µs" && t >= 1000) {t /= 1000; u = "ms"}
      tp = ""
      if ($6 != "") tp = sprintf("%.0f MiB/s", $6 / 1048576)
      if ($7 != "" && $1 ~ /^checkerPeer/) tp = tp sprintf(", %.1f M lines/s", $7 / 1e6)
      printf "| %s | %.3g %s | %s |\n", $1, t, u, tp
    }' "$data/micro.csv"
  } >"$data/micro.md"
}

plots() {
  [ -f "$data/scaling-file.csv" ] && [ -f "$data/scaling-tree.csv" ] &&
    [ -f "$data/scaling-network.csv" ] || return 0
  log "plots"
  gnuplot -e "data='$data'; img='$img'" "$root/bench/plots.gp"
}

machine
load_note "at start"
case "$only" in
  all) micro; ratios; startup_base; network; rss; scaling ;;
  micro) micro ;;
  ratios) ratios ;;
  startup) startup ;;
  rss) rss ;;
  scaling) scaling ;;
  network) network ;;
  *) echo "run.sh: --only takes micro, ratios, startup, network, rss or scaling" >&2; exit 2 ;;
esac
plots
load_note "at end"
log "results in $data and $img"
