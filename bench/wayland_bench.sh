#!/usr/bin/env bash
# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Live runs in a Wayland session: under a headless sway of its own (pixman,
# drawing on the processor, with Xwayland), full screen at SCALE, the program
# as a Wayland client and through Xwayland as an X11 client, in turn within
# each round. For each it gives the medians over the rounds of the program's
# processor time (its --stats), the compositor's and Xwayland's over the same
# run, the pictures a second and the time to the first frame.
#
#   bench/wayland_bench.sh [-s SCALE] [-n ROUNDS] [-k KEY_AT] [SUNBRIAR]
#
# SCALE defaults to 1, ROUNDS to 3, KEY_AT (the frame the key comes at) to
# 900, about 13 s; SUNBRIAR to build/sunbriar. As root, sway and the program
# run as nobody (sway will not run as root).
set -euo pipefail
. "$(dirname "$0")/bench.sh"
scale=1 rounds=3 key_at=900
while getopts "s:n:k:h" o; do
  case "$o" in
    s) scale="$OPTARG" ;;
    n) rounds="$OPTARG" ;;
    k) key_at="$OPTARG" ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
program="${1:-$top/build/sunbriar}"
[ -x "$program" ] || fail "$program is not built"
need_commands sway swaymsg Xwayland

as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
make_work /tmp/wlbench.XXXXXX
chmod 700 "$work"
[ ${#as_user[@]} -gt 0 ] && chown 65534:65534 "$work"
w=$(awk -v s="$scale" 'BEGIN { printf "%d", 1280 * s + 0.5 }')
h=$(awk -v s="$scale" 'BEGIN { printf "%d", 720 * s + 0.5 }')
cat >"$work/sway.conf" <<EOF
output HEADLESS-1 resolution ${w}x${h} scale $scale
xwayland force
exec sh -c 'echo "\$WAYLAND_DISPLAY" > $work/ready'
EOF
export XDG_RUNTIME_DIR="$work" SWAYSOCK="$work/ipc"
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WAYLAND_DISPLAY= DISPLAY= \
  "${as_user[@]}" sway --config "$work/sway.conf" >"$work/sway.log" 2>&1 &
spid=$!
stop_at_exit "$spid"
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
wayland="$(cat "$work/ready")"
display=""
for _ in $(seq 100); do
  swaymsg exec "echo \"\$DISPLAY\" > $work/display" >/dev/null
  sleep 0.1
  display="$(cat "$work/display" 2>/dev/null || true)"
  [ -n "$display" ] && break
done
xpid="$(pgrep -f "^Xwayland $display " || true)"

# Processor time of a process so far, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)

run() { # $1: wayland or x11; prints: program-s compositor-s xwayland-s pictures/s first-ms
  local env=(SDL_AUDIODRIVER=dummy HOME="$work")
  if [ "$1" = wayland ]; then env+=(WAYLAND_DISPLAY="$wayland" DISPLAY=); else env+=(WAYLAND_DISPLAY= DISPLAY="$display"); fi
  local s0 x0 s1 x1
  s0=$(ticks "$spid") x0=$(ticks "${xpid:-0}")
  env "${env[@]}" "${as_user[@]}" "$program" --gus none --key-at "$key_at" --stats >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  s1=$(ticks "$spid") x1=$(ticks "${xpid:-0}")
  local stats
  stats="$(grep -o 'pictures shown, [0-9.]* a second; first frame shown after [0-9.]* ms; [0-9.]* s of processor' "$work/err")"
  read -r rate first cpu < <(echo "$stats" | awk '{ print $3, $10, $12 }')
  awk -v c="$cpu" -v s=$((s1 - s0)) -v x=$((x1 - x0)) -v hz="$hz" -v r="$rate" -v f="$first" \
    'BEGIN { printf "%.2f %.2f %.2f %.1f %.0f\n", c, s / hz, x / hz, r, f }'
}

for round in $(seq "$rounds"); do
  for mode in wayland x11; do echo "$mode $(run "$mode")" >>"$work/results"; done
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf "scale %s, %d rounds, key at frame %d: medians\n" "$scale" "$rounds" "$key_at"
printf "%-8s %10s %12s %10s %10s %10s\n" "" "program s" "compositor s" "Xwayland s" "pictures/s" "first ms"
for mode in wayland x11; do
  row="$mode"
  for col in 2 3 4 5 6; do row="$row $(awk -v m="$mode" -v c="$col" '$1 == m { print $c }' "$work/results" | median)"; done
  echo "$row" | awk '{ printf "%-8s %10s %12s %10s %10s %10s\n", $1, $2, $3, $4, $5, $6 }'
done
