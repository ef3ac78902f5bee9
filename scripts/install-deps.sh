#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and packaging need.
# Only missing packages are installed; running it again changes nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config git python3
  libsodium-dev libpcre2-dev libutf8proc-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # tests: real WireGuard in network namespaces, unprivileged runs, writes slowed by strace
  wireguard-tools wireguard-go iproute2 iputils-ping util-linux procps strace
  # tests: a node file through a QR code and back
  qrencode zbar-tools
  # wg-quick up of a full_tunnel node: resolvconf for its DNS line, nft for the rules that keep
  # the tunnel's own packets off the tunnel's default route. Installing openresolv leaves
  # /etc/resolv.conf alone (it is rewritten only when something calls resolvconf), where
  # systemd-resolved's resolvconf would take over the machine's name resolution.
  openresolv nftables
  # fuzzing and sanitizers (the fuzz targets need clang 16: clang 14 cannot compile the
  # std::expected of libstdc++ 12)
  clang libclang-rt-14-dev llvm clang-16 libclang-rt-16-dev
  # tests: status --json checked against docs/status.schema.json, status --prometheus parsed
  # and scraped through a real node_exporter's textfile collector (its service kept stopped)
  python3-jsonschema python3-prometheus-client prometheus-node-exporter curl
  # benchmarks
  hyperfine gnuplot-nox time
  # packaging and docs
  groff man-db lintian dpkg-dev file bash-completion zsh
  # formatting, and the lint of the end-to-end scripts (test build.shellcheck)
  clang-format shellcheck
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The tests start node_exporter themselves, on a port of their own: its package's service must
# not start. Where no policy says so, one does for the time of the install (101: do not start).
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Under systemd the package also enables its unit for the next boot: off, and stopped.
if [ -d /run/systemd/system ] && systemctl cat prometheus-node-exporter.service >/dev/null 2>&1; then
  "${sudo[@]}" systemctl disable --now prometheus-node-exporter.service >/dev/null 2>&1 || true
fi
