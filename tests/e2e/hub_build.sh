# shellcheck shell=bash
# Shared by the end-to-end scripts that need a tunrig naming this run's hub (sourced, not run).
# The hub's public key and host are fixed when tunrig is built, so such a script configures and
# builds a second tunrig, target tunrig only, with the same generator, compiler and build flavour
# as the build that runs it. Its build directory is kept between runs, so only the units that
# see the hub settings are rebuilt; every script has a directory of its own, as ctest runs them
# side by side.
#
# The sourcing script provides log, fail, usage and its scratch directory $tmp (netns_lib.sh).
# It reads its command line with hub_build_read_options, then calls hub_build_keys and
# hub_build_tunrig.

# The synopsis of such a script.
# shellcheck disable=SC2034 # for the sourcing script's usage message
readonly HUB_BUILD_USAGE="--tunrig BIN --source DIR --build-dir DIR [--generator G]\
 [--make-program P] [--cxx CXX] [--build-type T] [--static ON|OFF] [--sanitize ON|OFF]"

hub_build_source=""
hub_build_dir=""
hub_build_generator=""
hub_build_make_program=""
hub_build_cxx=""
hub_build_type=""
hub_build_static=OFF
hub_build_sanitize=OFF
# More cache settings of the sourcing script's build ("-DTUNRIG_NETWORK=10.66.4.0/22").
hub_build_settings=()
# Set by hub_build_tunrig: the tunrig built for this run's hub.
hub_tunrig=""
# Set by hub_build_keys: this run's hub key pair.
hub_priv=""
hub_pub=""

# The build options, each setting its variable (netns_lib.sh's e2e_take_var).
e2e_option_vars+=(
  [--source]=hub_build_source [--build-dir]=hub_build_dir [--generator]=hub_build_generator
  [--make-program]=hub_build_make_program [--cxx]=hub_build_cxx [--build-type]=hub_build_type
  [--static]=hub_build_static [--sanitize]=hub_build_sanitize)

# hub_build_read_options ARG...: the command line, HUB_BUILD_USAGE: sets tunrig (this build's,
# netns_lib.sh) and the build options; ends in the usage when one without a default is missing.
hub_build_read_options() {
  e2e_options hub_build_take "$@"
  { [ -n "$tunrig" ] && [ -n "$hub_build_source" ] && [ -n "$hub_build_dir" ]; } || usage
}
hub_build_take() { e2e_take_tunrig "$@" || e2e_take_var "$@"; }

# hub_build_tunrig PUBLIC-KEY HOST TIMEOUT: configures and builds, each step bounded by TIMEOUT
# seconds, a tunrig whose node files name the hub PUBLIC-KEY at HOST; sets hub_tunrig. On
# failure it shows the build's output and fails.
hub_build_tunrig() {
  # shellcheck disable=SC2154 # the sourcing script's scratch directory
  local pub=$1 host=$2 limit=$3 build_log=$tmp/hub-build.log started
  local configure=(cmake -S "$hub_build_source" -B "$hub_build_dir"
    -DTUNRIG_BUILD_TESTS=OFF -DTUNRIG_BUILD_BENCH=OFF
    "-DCMAKE_BUILD_TYPE=$hub_build_type" "-DTUNRIG_STATIC=$hub_build_static"
    "-DTUNRIG_SANITIZE=$hub_build_sanitize"
    "-DTUNRIG_ORVO_PUBLIC_KEY=$pub" "-DTUNRIG_ORVO_HOST=$host" "${hub_build_settings[@]}")
  # A build directory can only ever have one generator; start afresh if it was made with another.
  if [ -n "$hub_build_generator" ]; then
    if [ -f "$hub_build_dir/CMakeCache.txt" ] &&
      ! grep -qxF "CMAKE_GENERATOR:INTERNAL=$hub_build_generator" \
        "$hub_build_dir/CMakeCache.txt"; then
      rm -rf "$hub_build_dir"
    fi
    configure+=(-G "$hub_build_generator")
  fi
  [ -n "$hub_build_make_program" ] && configure+=("-DCMAKE_MAKE_PROGRAM=$hub_build_make_program")
  [ -n "$hub_build_cxx" ] && configure+=("-DCMAKE_CXX_COMPILER=$hub_build_cxx")
  # At most 8 jobs: the other tests of the suite run beside it.
  local jobs
  jobs=$(nproc)
  [ "$jobs" -le 8 ] || jobs=8
  started=$(date +%s%N)
  if ! timeout "$limit" "${configure[@]}" >"$build_log" 2>&1 ||
    ! timeout "$limit" cmake --build "$hub_build_dir" --target tunrig -j "$jobs" \
      >>"$build_log" 2>&1; then
    cat "$build_log"
    fail "building tunrig for this hub failed"
  fi
  # An absolute path: entering a mount namespace moves to its root directory.
  hub_tunrig=$(realpath -e "$hub_build_dir/src/tunrig" 2>/dev/null)
  [ -x "$hub_tunrig" ] || fail "no tunrig at $hub_build_dir/src/tunrig after the build"
  log "tunrig for this hub built in $((($(date +%s%N) - started) / 1000000)) ms"
  # Every output of it is kept, and searched for the keys of the run at its end.
  e2e_recorded hub_tunrig
}

# hub_build_keys TUNRIG: this run's hub key pair from `TUNRIG keys`, checked by wg; sets
# hub_priv and hub_pub.
hub_build_keys() {
  local keys_out
  keys_out=$("$1" keys) || fail "tunrig keys exited with $?"
  hub_priv=$(sed -n 's/^PrivateKey: //p' <<<"$keys_out")
  [[ $hub_priv =~ ^[A-Za-z0-9+/]{43}=$ ]] || fail "tunrig keys printed no key line: $keys_out"
  hub_pub=$(printf '%s' "$hub_priv" | wg pubkey) || fail "wg pubkey refused the key of tunrig keys"
}

# hub_build_check_node FILE ENDPOINT: the node FILE names this run's hub, its key and ENDPOINT
# (HOST:PORT); with the built-in settings of another hub no handshake could ever happen.
hub_build_check_node() {
  grep -qxF "PublicKey = $hub_pub" "$1" || fail "$1 does not name this run's hub key"
  grep -qxF "Endpoint = $2" "$1" || fail "$1 has another endpoint"
}
