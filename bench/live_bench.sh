#!/usr/bin/env bash
# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# The live figures under a virtual X server, side by side with the floor: a
# bare SDL program presenting the same window at the same 70 Hz (and playing
# silence where the run has sound). For each shape of run it gives the median
# over the rounds of
#   - the program's processor time, in % of one core over the run, and each
#     of its threads' by name (the main thread, the intro's, the sound's),
#   - the X server's processor time over the same run, in % of one core,
#   - the time from start to the first frame on screen, in ms,
# for the floor, the floor doing the run's necessary work beside (--card: the
# intro's frames, the card's mixing, the resampling, with the program's own
# code) and each sunbriar binary given, run in turn within each round, so
# that a slower or busier machine moves all the columns alike.
# Beside them runs the floor with the fades ("+fades"): its first 64
# and last 34 frames hand the X server as many pixels, in whole rows, as the
# intro's fade steps recolour (the share sunbriar-bench's window_fades counts
# at the window's size), the least any program showing the intro can hand it.
#
#   bench/live_bench.sh [-s SECONDS] [-n ROUNDS] [-f FLOOR] [-k SHAPES] [SUNBRIAR ...]
#
# SECONDS is the length of each run (default 20), ROUNDS how many times each
# is run (default 5); FLOOR defaults to build/bench/sunbriar-live-floor (and
# sunbriar-bench beside it) and the binaries to build/sunbriar. Needs Xvfb.
# The shapes (SHAPES, a comma-separated list, picks some): window-silent, a
# 640x480 window with no sound device; window-dummy, the same with SDL's
# dummy sound device; full-dummy, full screen at 1024x768 with the dummy
# sound device; full-silent, full screen with no sound device. To pin the
# runs (and the X server) to some processors, run the script under taskset.
set -euo pipefail
. "$(dirname "$0")/bench.sh"
seconds=20 rounds=5 floor="$top/build/bench/sunbriar-live-floor"
shapes=(window-silent window-dummy full-dummy full-silent)
while getopts "s:n:f:k:h" o; do
  case "$o" in
    s) seconds="$OPTARG" ;;
    n) rounds="$OPTARG" ;;
    f) floor="$OPTARG" ;;
    k) IFS=, read -r -a shapes <<<"$OPTARG" ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$top/build/sunbriar")
frame_bench="$(dirname "$floor")/sunbriar-bench"
for p in "$floor" "$frame_bench" "${programs[@]}"; do
  [ -x "$p" ] || fail "$p is not built"
done
need_commands Xvfb

make_work
start_xvfb 1024x768x24
tick="$(getconf CLK_TCK)"

# The X server's processor time so far, in clock ticks.
xticks() { awk '{ print $14 + $15 }' "/proc/$xpid/stat"; }
now_ns() { date +%s%N; }

# The share of the window's pixels the fades recolour a frame, at W x H.
fade_share() {
  "$frame_bench" --benchmark_filter="^window_fades/w:$1/h:$2\$" --benchmark_min_time=0.01 --benchmark_format=csv \
    2>/dev/null | awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i }
      NR == 2 { printf "%.4f", $col["\"changing_pixels\""] / $col["\"window_pixels\""] }'
}
share_window="$(fade_share 640 480)" share_full="$(fade_share 1024 768)"
[ -n "$share_window" ] && [ -n "$share_full" ] || { echo "live_bench: no share of the fades from $frame_bench" >&2; exit 1; }

# 70.086 frames a second; a run keyed at frame K lasts K + 34 frames.
frames=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 70.086 }')
key_at=$((frames - 34))

# Each thread's processor time so far, by thread id, into the arrays
# tcpu (ns) and tname, the largest seen kept: a thread's counters only grow
# (a thread that has ended reads no more). The main thread is named "main".
# schedstat gives nanoseconds where the kernel has it, stat clock ticks.
declare -A tcpu tname
sample_threads() {
  local pid="$1" t tid line comm ns rest
  for t in /proc/"$pid"/task/*; do
    tid="${t##*/}"
    read -r line 2>/dev/null <"$t/stat" || continue
    comm="${line#*(}"; comm="${comm%)*}"
    rest="${line##*) }"
    if read -r ns _ 2>/dev/null <"$t/schedstat"; then :; else
      set -- $rest  # state is field 3 of stat, utime and stime 14 and 15
      ns=$(((${12} + ${13}) * 1000000000 / tick))
    fi
    [ "$tid" = "$pid" ] && comm=main
    if [ -z "${tcpu[$tid]:-}" ] || [ "$ns" -gt "${tcpu[$tid]}" ]; then tcpu[$tid]=$ns; fi
    tname[$tid]="$comm"
  done
}

# Whether process PID runs still (not yet ended, or a zombie).
running() {
  local line
  read -r line 2>/dev/null <"/proc/$1/stat" || return 1
  line="${line##*) }"
  [ "${line%% *}" != Z ]
}

# run NAME SHAPE COMMAND...: one run, its figures appended to $work/NAME.SHAPE
# (process CPU, X server CPU, first frame) and its threads' to
# $work/NAME.SHAPE.threads (round, thread name, % of a core; threads of one
# name summed).
run() {
  local name="$1" shape="$2"; shift 2
  local x0 t0 x1 t1 pid rc=0 tid
  tcpu=() tname=()
  x0=$(xticks); t0=$(now_ns)
  "$@" >/dev/null 2>"$work/err" &
  pid=$!
  # Sampled ten times a second while it runs: a thread's last tenth of a
  # second before it ends may be missed, and shows in "the rest".
  while running "$pid"; do
    sample_threads "$pid"
    sleep 0.1
  done
  wait "$pid" || rc=$?
  t1=$(now_ns); x1=$(xticks)
  [ "$rc" = 0 ] || { echo "live_bench: $name failed:" >&2; cat "$work/err" >&2; exit 1; }
  awk -v x=$((x1 - x0)) -v tick="$tick" -v wall=$(((t1 - t0) / 1000)) '
    /first frame shown after/ {
      match($0, /first frame shown after [0-9.]+/); first = substr($0, RSTART + 24, RLENGTH - 24)
      match($0, /[0-9.]+ s of processor time/); cpu = substr($0, RSTART, RLENGTH - 20)
    }
    END {
      if (first == "") exit 1
      printf "%.2f %.2f %.1f\n", 100 * cpu / (wall / 1e6), 100 * x / tick / (wall / 1e6), first
    }' "$work/err" >>"$work/$name.$shape" || { echo "live_bench: no figures from $name:" >&2; cat "$work/err" >&2; exit 1; }
  for tid in "${!tcpu[@]}"; do echo "${tname[$tid]}|${tcpu[$tid]}"; done |
    awk -F'|' -v r="$r" -v wall=$(((t1 - t0) / 1000)) -v total="$(tail -n1 "$work/$name.$shape" | cut -d' ' -f1)" '
      { sub(/^SDLAudio[PC][0-9]+$/, "sound", $1); ns[$1] += $2; all += $2 }
      END {
        for (n in ns) printf "%s|%s|%.2f\n", r, n, 100 * ns[n] / 1e3 / wall
        rest = total - 100 * all / 1e3 / wall
        printf "%s|the rest|%.2f\n", r, rest < 0 ? 0 : rest
      }' >>"$work/$name.$shape.threads"
}

for r in $(seq "$rounds"); do
  for shape in "${shapes[@]}"; do
    case "$shape" in
      window-silent) drv=none-such; fopt=(--window); sopt=(--window); share=$share_window ;;
      window-dummy) drv=dummy; fopt=(--window --sound); sopt=(--window); share=$share_window ;;
      full-dummy) drv=dummy; fopt=(--sound); sopt=(); share=$share_full ;;
      full-silent) drv=none-such; fopt=(); sopt=(); share=$share_full ;;
    esac
    SDL_AUDIODRIVER=$drv run floor "$shape" "$floor" "${fopt[@]}" --frames "$frames"
    SDL_AUDIODRIVER=$drv run work "$shape" "$floor" "${fopt[@]}" --card --frames "$frames"
    SDL_AUDIODRIVER=$drv run fades "$shape" "$floor" "${fopt[@]}" --fades "$share" --frames "$frames"
    for i in "${!programs[@]}"; do
      SDL_AUDIODRIVER=$drv run "p$i" "$shape" "${programs[$i]}" "${sopt[@]}" --key-at "$key_at" --stats
    done
  done
  echo "live_bench: round $r of $rounds done" >&2
done

median() {  # file column
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The names of the threads seen in a shape's runs, the main thread first and
# the rest last.
thread_names() {
  cat "$work"/*."$1".threads | cut -d'|' -f2 | sort -u |
    awk '$0 == "main" { m = 1; next } $0 == "the rest" { r = 1; next } { o[++n] = $0 }
         END { if (m) print "main"; for (i = 1; i <= n; ++i) print o[i]; if (r) print "the rest" }'
}
thread_label() {
  case "$1" in
    main) echo "main thread (window)" ;;
    intro) echo "intro (the machine)" ;;
    sound) echo "sound (SDL's audio thread)" ;;
    sunbriar) echo "threads without a name" ;;
    *) echo "$1" ;;
  esac
}
# The median over the rounds of a thread's figure, a round without it
# counting 0; "-" where no round had it.
thread_median() {  # file name
  awk -F'|' -v n="$2" -v rounds="$rounds" '
    $2 == n { v[$1] = $3; seen = 1 }
    END {
      if (!seen) { print "-"; exit }
      for (r = 1; r <= rounds; ++r) {
        x = (r in v) ? v[r] : 0
        for (j = r - 1; j >= 1 && a[j] > x; --j) a[j + 1] = a[j]
        a[j + 1] = x
      }
      printf "%.2f\n", (rounds % 2) ? a[(rounds + 1) / 2] : (a[rounds / 2] + a[rounds / 2 + 1]) / 2
    }' "$1"
}
echo "Medians of $rounds runs of ${seconds} s each, under Xvfb at 1024x768 ($(nproc) cores):"
printf "%-34s %10s %10s %10s" "" "floor" "floor+work" "+fades"
for i in "${!programs[@]}"; do printf " %10s" "sunbriar${i/#0/}"; done
echo
for shape in "${shapes[@]}"; do
  case "$shape" in
    window-silent) label="640x480 window, no sound device" ;;
    window-dummy) label="640x480 window, dummy sound" ;;
    full-dummy) label="full screen 1024x768, dummy sound" ;;
    full-silent) label="full screen 1024x768, no sound device" ;;
  esac
  echo "$label"
  for col in 1 2 3; do
    case $col in 1) what="program CPU, % of a core" ;; 2) what="X server CPU, % of a core" ;; 3) what="first frame on screen, ms" ;; esac
    printf "  %-32s %10s %10s %10s" "$what" "$(median "$work/floor.$shape" $col)" "$(median "$work/work.$shape" $col)" \
      "$(median "$work/fades.$shape" $col)"
    for i in "${!programs[@]}"; do printf " %10s" "$(median "$work/p$i.$shape" $col)"; done
    echo
    if [ "$col" = 1 ]; then
      while IFS= read -r n; do
        printf "    %-30s %10s %10s %10s" "$(thread_label "$n")" "$(thread_median "$work/floor.$shape.threads" "$n")" \
          "$(thread_median "$work/work.$shape.threads" "$n")" "$(thread_median "$work/fades.$shape.threads" "$n")"
        for i in "${!programs[@]}"; do printf " %10s" "$(thread_median "$work/p$i.$shape.threads" "$n")"; done
        echo
      done < <(thread_names "$shape")
    fi
  done
done
echo "+fades: the floor with the fades, $share_window of the window's pixels a fade frame (full screen: $share_full)"
for i in "${!programs[@]}"; do echo "sunbriar${i/#0/}: ${programs[$i]}"; done
echo "floor+work: the floor with --card, doing beside it the intro's work of each frame and the card's and the"
echo "sound output's (mixing, resampling) with the program's own code, on the floor's main and sound threads."
echo "Threads: each one's processor time, % of a core over the run, from /proc/PID/task; \"the rest\" is"
echo "the process's time that no sample caught (threads' last tenth of a second, ones too short to be seen)."
