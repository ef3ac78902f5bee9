#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each one for a bounded time, starting
# from its committed seed corpus (fuzz/corpus/<target>/, plus fuzz/<target>.dict when present).
# New corpus entries go to build/fuzz/corpus/<target>/, never into the committed seeds.
#
# A crash, a failed property, a leak, a timeout or running out of memory fails the run: the
# reproducer is saved under fuzz/crashes/ and printed to the log in base64, and the script exits
# non-zero. Reproduce with: build/fuzz/<target> fuzz/crashes/<file>
#
# Settings (environment):
#   FUZZ_SECONDS  total fuzzing time, split evenly over the targets (default 60)
#   FUZZ_TARGETS  which targets to run (default: all five)
#   FUZZ_CXX      the clang to build with (default clang++-16)
#   JOBS          build parallelism (default: number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

total=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++-16}
jobs=${JOBS:-$(nproc)}
build=build/fuzz
read -r -a targets <<<"${FUZZ_TARGETS:-options_fuzz checker_fuzz validators_fuzz paths_fuzz wgconf_fuzz}"

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

per=$((total / ${#targets[@]}))
((per >= 1)) || per=1

# Longest input per target: long enough for what each one parses, short enough to stay fast.
max_len() {
  case "$1" in
    checker_fuzz | wgconf_fuzz) echo 8192 ;;
    *) echo 1024 ;;
  esac
}

mkdir -p fuzz/crashes
failed_count=0
summary=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  log="$build/$t.log"
  mkdir -p "$work"
  extra=()
  [[ -f "fuzz/$t.dict" ]] && extra+=("-dict=fuzz/$t.dict")
  before=$(ls fuzz/crashes)
  echo "fuzz: $t for ${per}s"
  status=0
  "$build/$t" -max_total_time="$per" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -artifact_prefix="fuzz/crashes/$t-" "${extra[@]}" \
    "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
  summary+=("$(printf '%-16s %12s execs %9s exec/s %6s MB peak' "$t" "${execs:-?}" "${rate:-?}" "${rss:-?}")")
  if ((status != 0)); then
    failed_count=$((failed_count + 1))
    echo "fuzz: $t FAILED (status $status); end of its log:"
    tail -n 60 "$log"
    for f in fuzz/crashes/*; do
      [[ -f "$f" ]] || continue
      name=$(basename "$f")
      grep -qxF "$name" <<<"$before" && continue
      echo "fuzz: reproducer $f ($(stat -c %s "$f") bytes), base64:"
      base64 "$f"
      echo "fuzz: reproduce with: $build/$t $f"
    done
  fi
done

echo "fuzz: results (${per}s each)"
printf '  %s\n' "${summary[@]}"
echo "fuzz: $((${#targets[@]} - failed_count)) passed, $failed_count failed"
((failed_count == 0))
