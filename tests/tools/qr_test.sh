#!/usr/bin/env bash
# A node file as a QR code, for the WireGuard apps on phones: encoded by qrencode as the README's
# PNG recipe makes it (-s 4) and read back by zbarimg, the bytes are exactly the file's, for the
# smallest and the largest node file generate writes. The terminal form that an operator shows
# the phone (-t ansiutf8) is made as well, and is larger than a terminal of 80 by 24, as the
# README says: hence the PNG.
# usage: qr_test.sh TUNRIG_BINARY
source "$(dirname "$0")/../packaging/common.sh"
tunrig=$1
long_host=$(printf 'h%.0s' {1..63})

# HOST ROUTING: one node file, through a PNG and back.
round_trip() {
  local host=$1 routing=$2 dir=$scratch/$1-$2
  "$tunrig" generate --hostname "$host" --ip 10.8.0.7 --routing "$routing" --out "$dir" \
    >/dev/null || { fail "$routing: tunrig generate failed"; return; }
  local conf=$dir/${host}_wg0.conf png=$dir/conf.png decoded=$dir/decoded
  qrencode -s 4 -o "$png" <"$conf" || { fail "$routing: qrencode refused the file"; return; }
  # Binary mode: the symbol's bytes as they are, no charset guess and no line feed added.
  zbarimg --nodbus --quiet --raw -Sbinary "$png" >"$decoded" 2>"$dir/zbarimg.err" ||
    { fail "$routing: zbarimg found no code: $(cat "$dir/zbarimg.err")"; return; }
  cmp -s "$conf" "$decoded" ||
    fail "$routing: decoded $(wc -c <"$decoded") bytes differ from the $(wc -c <"$conf") of $conf"
  local term
  term=$(qrencode -t ansiutf8 <"$conf") || fail "$routing: qrencode -t ansiutf8 failed"
  [[ $term == *$'\xe2\x96\x88'* ]] || fail "$routing: qrencode -t ansiutf8 drew no full block (U+2588)"
  # Its size in characters, the colour codes left out.
  local plain rows columns
  plain=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$term")
  rows=$(wc -l <<<"$plain")
  columns=$(LC_ALL=C.UTF-8 wc -L <<<"$plain")
  { [ "$columns" -gt 80 ] && [ "$rows" -gt 24 ]; } ||
    fail "$routing: the terminal form is $columns by $rows; the README says it does not fit 80 by 24"
}

round_trip n1 wg_only
round_trip "$long_host" full_tunnel
finish
