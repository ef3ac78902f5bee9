#!/usr/bin/env bash
# TUNRIG_NETWORK as the configure step checks it (cmake/HubSettings.cmake): an IPv4 network
# from /16 to /29 in canonical form is taken, anything else stops the step with its message.
# Each case configures a project of no language that includes only the hub settings.
#
#   network_setting_test.sh SOURCE_DIR SCRATCH_DIR
set -uo pipefail

source_dir=$1 scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/project" || exit 1
printf 'cmake_minimum_required(VERSION 3.25)\nproject(network_setting NONE)\ninclude("%s")\n' \
  "$source_dir/cmake/HubSettings.cmake" >"$scratch/project/CMakeLists.txt"
failures=0

# configure VALUE: the configure step's output with TUNRIG_NETWORK=VALUE; its status is the
# step's.
configure() {
  rm -rf "$scratch/build"
  cmake -S "$scratch/project" -B "$scratch/build" "-DTUNRIG_NETWORK=$1" 2>&1
}
# expect VALUE MESSAGE: MESSAGE empty: taken; else refused with MESSAGE (its blanks and line
# breaks as one blank each, as cmake wraps it).
expect() {
  local out status
  out=$(configure "$1")
  status=$?
  if [ -z "$2" ]; then
    [ "$status" -eq 0 ] && return 0
  else
    [ "$status" -ne 0 ] && [[ $(tr -s ' \n' '  ' <<<"$out") == *"$2"* ]] && return 0
  fi
  printf 'FAIL: TUNRIG_NETWORK=%s: status %s, want %s\n%s\n' "$1" "$status" "${2:-taken}" "$out"
  failures=$((failures + 1))
}

form="TUNRIG_NETWORK must be an IPv4 network from /16 to /29 written like 10.8.0.0/24"
for value in 10.8.0.0/24 10.66.4.0/22 172.16.5.0/24 10.8.0.0/16 192.168.77.248/29 0.0.0.0/16; do
  expect "$value" ""
done
for value in 10.08.0.0/24 10.8.0.0/024 256.8.0.0/16 10.8.0/24 10.8.0.0 " 10.8.0.0/24" fd00::/64 ""; do
  expect "$value" "$form (got '$value')"
done
expect 10.8.0.0/15 "TUNRIG_NETWORK must have a prefix from /16 to /29 (got '10.8.0.0/15')"
expect 10.8.0.0/30 "TUNRIG_NETWORK must have a prefix from /16 to /29 (got '10.8.0.0/30')"
expect 10.66.5.0/22 "TUNRIG_NETWORK must be the network's own address: 10.66.4.0/22, not '10.66.5.0/22'"
expect 10.8.0.1/24 "TUNRIG_NETWORK must be the network's own address: 10.8.0.0/24, not '10.8.0.1/24'"
# Only another network says so when configured.
[[ $(configure 10.66.4.0/22) == *$'\n-- tunrig: node network 10.66.4.0/22\n'* ]] ||
  { echo "FAIL: 10.66.4.0/22 is not said"; failures=$((failures + 1)); }
[[ $(configure 10.8.0.0/24) != *"node network"* ]] ||
  { echo "FAIL: the default network is said"; failures=$((failures + 1)); }

rm -rf "$scratch"
[ "$failures" -eq 0 ] || exit 1
echo "network setting: every case as expected"
