#!/usr/bin/env bash
# The Debian package that deb_build.sh made: its control fields name the hub, its contents
# are the files an operator expects with the right modes, and the binary runs straight from
# the package.
# usage: deb_test.sh SOURCE_DIR DEB_DIR HUB_HOST HUB_KEY STATIC(ON/OFF)
source "$(dirname "$0")/common.sh"
src=$1 deb_dir=$2 hub_host=$3 hub_key=$4 static=$5

debs=("$deb_dir"/*.deb)
[[ -f ${debs[0]} ]] || { fail "no package in $deb_dir (deb_build.sh makes it)"; finish; }
expect_eq "packages" 1 "${#debs[@]}"
deb=${debs[0]}

field() {
  dpkg-deb --field "$deb" "$1"
}
arch=$(dpkg --print-architecture)
version=$(field Version)
expect_eq "Package" "tunrig" "$(field Package)"
expect_eq "Architecture" "$arch" "$(field Architecture)"
expect_eq "Section" "net" "$(field Section)"
expect_eq "Priority" "optional" "$(field Priority)"
expect_eq "Suggests" "wireguard-tools" "$(field Suggests)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer is not a name and an address: $(field Maintainer)"
expect_eq "file name" "tunrig_${version}_$arch.deb" "$(basename "$deb")"
if [[ $static == ON ]]; then
  expect_eq "Depends of a static binary" "" "$(field Depends)"
fi

# The hub is in the version (host name and the key's first characters) and in the description
# (host name and the whole key), so two hubs' packages cannot be mixed up.
[[ $version == 1.0.0+*-1 ]] || fail "Version does not have the form 1.0.0+<hub>-1: $version"
host_tag=${hub_host,,}
if [[ $host_tag =~ ^[a-z0-9.+~-]+$ && ${hub_key:0:8} =~ ^[A-Za-z0-9+]+$ ]]; then
  expect_eq "Version" "1.0.0+$host_tag.${hub_key:0:8}-1" "$version"
fi
description=$(field Description)
expect_eq "synopsis" "WireGuard hub-and-spoke node configuration tool" "${description%%$'\n'*}"
[[ $description == *"$hub_host"* ]] || fail "the description does not name the hub $hub_host"
[[ $description == *"$hub_key"* ]] || fail "the description does not hold the hub key $hub_key"
# Every command of the program has a line of the description: "  status     show ...".
commands=$(sed -n 's/^_tunrig_commands="\(.*\)"$/\1/p' "$src/completions/tunrig.bash")
[[ -n $commands ]] || fail "no command list in the bash completion"
for cmd in $commands; do
  grep -qE "^ +$cmd +[a-z]" <<<"$description" || fail "the description does not list $cmd"
done
[[ $(dpkg-deb --info "$deb") == *" md5sums "* ]] || fail "the package has no md5sums"

# Contents: every file and directory, with mode and owner.
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tunrig
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/tunrig
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tunrig/
-rw-r--r-- root/root ./usr/share/doc/tunrig/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/tunrig/copyright
-rw-r--r-- root/root ./usr/share/doc/tunrig/status.schema.json
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/tunrig
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/tunrig.1.gz
drwxr-xr-x root/root ./usr/share/zsh/
drwxr-xr-x root/root ./usr/share/zsh/vendor-completions/
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_tunrig"
expect_eq "contents" "$expected" \
  "$(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $NF }' | LC_ALL=C sort -k3)"

# Unpacked: the binary runs and is stripped; the documents are the sources.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
tunrig=$root/usr/bin/tunrig
status=0
"$tunrig" version >"$scratch/out" 2>"$scratch/err" || status=$?
expect_eq "tunrig version status" 0 "$status"
expect_eq "tunrig version output" "tunrig 1.0.0" "$(cat "$scratch/out")"
expect_eq "tunrig version stderr" "" "$(cat "$scratch/err")"
kind=$(file -b "$tunrig")
[[ $kind == *", stripped"* ]] || fail "the packaged binary is not stripped: $kind"
if [[ $static == ON ]]; then
  [[ $kind == *"static-pie linked"* ]] || fail "the packaged binary is not static-pie: $kind"
fi
sections=$(readelf -S -W "$tunrig")
for section in .comment .note .symtab .debug_info; do
  [[ $sections == *" $section "* ]] && fail "the packaged binary has a $section section"
done
cmp -s <(zcat "$root/usr/share/man/man1/tunrig.1.gz") "$src/docs/tunrig.1" ||
  fail "the packaged man page is not docs/tunrig.1"
cmp -s "$root/usr/share/doc/tunrig/copyright" "$src/packaging/copyright" ||
  fail "the packaged copyright is not packaging/copyright"
cmp -s "$root/usr/share/lintian/overrides/tunrig" "$src/packaging/lintian-overrides" ||
  fail "the packaged lintian overrides are not packaging/lintian-overrides"
zcat "$root/usr/share/doc/tunrig/changelog.Debian.gz" >"$scratch/changelog"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1) || true
expect_eq "changelog version" "$version" "$changelog_version"

# The packaged binary writes node files for the hub the package names.
work=$scratch/work
mkdir -p "$work"
(cd "$work" && "$tunrig" generate --hostname n1 --ip 10.8.0.7 </dev/null >/dev/null 2>&1) ||
  fail "the packaged binary's generate failed"
conf=$work/wireguard_configs/n1_wg0.conf
if [[ -f $conf ]]; then
  grep -qx "Endpoint = $hub_host:51820" "$conf" || fail "the node file does not name $hub_host"
  grep -qx "PublicKey = $hub_key" "$conf" || fail "the node file does not hold the hub key"
else
  fail "the packaged binary wrote no $conf"
fi

finish
