#!/usr/bin/env bash
# lintian finds nothing in the package, not even at the pedantic and informational levels,
# apart from the overrides in packaging/lintian-overrides, each of which is used.
# usage: lintian_test.sh SOURCE_DIR DEB_DIR
source "$(dirname "$0")/common.sh"
src=$1 deb_dir=$2
debs=("$deb_dir"/*.deb)
[[ -f ${debs[0]} ]] || { fail "no package in $deb_dir (the deb test makes it)"; finish; }

# --show-overrides lists what the overrides hid ("O:" lines); everything else is a finding.
report=$(lintian --display-info --display-experimental --pedantic --show-overrides \
  --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v '^running with root privileges' || true)
echo "$report"
findings=$(grep -E '^[EWIPXC]: ' <<<"$report" || true)
expect_eq "lintian findings" "" "$findings"

overridden=$(sed -n 's/^O: //p' <<<"$report" | LC_ALL=C sort)
declared=$(grep -Ev '^(#|$)' "$src/packaging/lintian-overrides" | LC_ALL=C sort)
expect_eq "overridden tags" "$declared" "$overridden"

# Every override has a comment right above it that says why.
awk 'NF && !/^#/ && prev !~ /^#/ { print "override without a reason: " $0; bad = 1 }
     { prev = $0 } END { exit bad }' "$src/packaging/lintian-overrides" >&2 ||
  fail "an override has no comment"

finish
