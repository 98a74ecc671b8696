#!/usr/bin/env bash
# What the running pet costs the machine: PSS, USS and anonymous memory of
# every process of the program's tree (the program, its web processes and
# their network processes) from /proc/PID/smaps_rollup, with thread counts,
# 10 s after start (or 5 s after start-up, when it takes longer) with the pet
# shown and the panel page loaded (hidden);
# then the time from start to the first drawn frame beside the bare GLFW
# reference, both from zibu_window_bench in this run.
# With --long, it goes on: shows the panel once (the right-button gesture on
# the pet, as a user would), hides it again, and measures the tree once more
# 30 minutes after start, with the growth between the two moments.
# The program runs from the source tree on a fresh HOME with every platform
# host at a closed local port. Needs xdotool for --long. Run it in a network
# namespace of its own, with no other copy of the program (or any other
# WebKit program) running, since PSS and USS share pages among processes:
#   unshare -n bash -c 'ip link set lo up; bench/footprint.sh [build dir] [--long [minutes]]'
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
long=0
minutes=30
while [ $# -gt 0 ]; do
  case $1 in
    --long) long=1; if [[ ${2:-} =~ ^[0-9]+$ ]]; then minutes=$2; shift; fi ;;
    *) build=$(cd "$1" && pwd) ;;
  esac
  shift
done

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" $([ "$long" = 1 ] && echo --long "$minutes")
fi
[ -x "$build/zibu" ] || { echo "no program at $build/zibu" >&2; exit 1; }
[ -d "$root/resources/panel/dist" ] || { echo "the panel page is not built: scripts/build-web" >&2; exit 1; }

home=$(mktemp -d "${TMPDIR:-/tmp}/zibu-footprint-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT

dead=https://127.0.0.1:9
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
export XDG_RUNTIME_DIR=$home
for role in API LIVE PASSPORT SPACE MAIN LIVEROOM POST SITE; do export "ZIBU_ENDPOINT_$role=$dead"; done

# Every process below $1, depth first.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

kib() {  # field file
  awk -v f="$1:" '$1 == f { print $2; found = 1 } END { if (!found) print 0 }' "$2" 2>/dev/null || echo 0
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# One table of the tree; the last line holds the totals in KiB for the caller.
measure() {  # label
  local p name pss uss anon threads tp=0 tu=0 ta=0 tt=0
  printf '\n%s\n' "$1"
  printf '%-8s %-24s %9s %9s %9s %8s\n' pid process "PSS MB" "USS MB" "anon MB" threads
  for p in "$pid" $(descendants "$pid"); do
    [ -r /proc/"$p"/smaps_rollup ] || continue
    name=$(cat /proc/"$p"/comm 2>/dev/null || echo gone)
    pss=$(kib Pss /proc/"$p"/smaps_rollup)
    uss=$(( $(kib Private_Clean /proc/"$p"/smaps_rollup) + $(kib Private_Dirty /proc/"$p"/smaps_rollup) ))
    anon=$(kib Anonymous /proc/"$p"/smaps_rollup)
    threads=$(awk '$1 == "Threads:" { print $2 }' /proc/"$p"/status 2>/dev/null || echo 0)
    printf '%-8s %-24s %9s %9s %9s %8s\n' "$p" "$name" "$(mb "$pss")" "$(mb "$uss")" "$(mb "$anon")" "$threads"
    tp=$((tp + pss)); tu=$((tu + uss)); ta=$((ta + anon)); tt=$((tt + threads))
  done
  printf '%-8s %-24s %9s %9s %9s %8s\n' "" "whole tree" "$(mb $tp)" "$(mb $tu)" "$(mb $ta)" "$tt"
  # The main process's anonymous memory: the heap, and the maps without a
  # file (thread stacks, allocator arenas, the GL driver's buffers).
  awk '/^[0-9a-f]+-[0-9a-f]+ / { heap = ($6 == "[heap]"); stack = ($6 ~ /^\[stack/); anon = (NF == 5) }
       $1 == "Anonymous:" { if (heap) h += $2; else if (stack) s += $2; else if (anon) a += $2; else o += $2 }
       END { printf "main process anonymous: heap %.1f MB, anonymous maps %.1f MB, main stack %.1f MB, in file maps %.1f MB\n",
             h / 1024, a / 1024, s / 1024, o / 1024 }' /proc/"$pid"/smaps
  echo "totals $tp $tu $ta"
}

alive() { kill -0 "$pid" 2>/dev/null && [ "$(cat /proc/"$pid"/stat 2>/dev/null | awk '{print $3}')" != Z ]; }
# Whether start-up is over: the panel server answers and the panel's web
# process runs.
started_up() {
  python3 -c 'import urllib.request, sys
try: urllib.request.urlopen("http://127.0.0.1:8053/api/version", timeout=1); sys.exit(0)
except Exception: sys.exit(1)' 2>/dev/null || return 1
  local p
  for p in $(descendants "$pid"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] && return 0
  done
  return 1
}

cd "$root"
started=$(date +%s.%N)
"$build/zibu" >"$home/stdout.log" 2>"$home/stderr.log" &
pid=$!

# 10 s after start; on a machine so loaded that start-up takes longer, 5 s
# after it ends (the heading says when).
waited=0
until started_up; do
  alive || { echo "the program ended during start-up:" >&2; tail -n 20 "$home/stderr.log" >&2; exit 1; }
  sleep 0.5; waited=$((waited + 1))
  [ $waited -lt 240 ] || { echo "start-up did not end within 120 s" >&2; exit 1; }
done
ready=$(date +%s.%N)
settle=$(awk -v s="$started" -v r="$ready" 'BEGIN { t = s + 10; if (r + 5 > t) t = r + 5; print t - r }')
sleep "$settle"
after=$(awk -v s="$started" -v r="$ready" -v w="$settle" 'BEGIN { printf "%.0f", r + w - s }')
first=$(measure "$after s after start (start-up over after $(awk -v s="$started" -v r="$ready" 'BEGIN { printf "%.1f", r - s }') s; pet shown, panel page loaded and hidden)")
echo "$first" | grep -v '^totals'
read -r _ pss1 _ anon1 <<<"$(echo "$first" | grep '^totals')"

if [ "$long" = 1 ]; then
  # The gesture: right button down on the pet, a move to the right, up: the
  # second shortcut, which toggles the panel unless the user changed it.
  gesture() {
    local win x y
    win=$(xdotool search --onlyvisible --name '^Zibu$' | head -n1)
    [ -n "$win" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$win")"
    x=$((X + WIDTH / 2)); y=$((Y + HEIGHT / 2))
    xdotool mousemove "$x" "$y" sleep 0.2 mousedown 3 sleep 0.2 mousemove "$((x + WIDTH / 4))" "$y" sleep 0.2 mouseup 3
  }
  panel_visible() { xdotool search --onlyvisible --name '设置面板' >/dev/null 2>&1; }
  shown=no
  for try in 1 2 3 4 5; do
    gesture || true
    sleep 3
    if panel_visible; then shown=yes; break; fi
  done
  sleep 5
  # The panel opens over the pet; moved aside, the same gesture hides it.
  panel=$(xdotool search --onlyvisible --name '设置面板' | head -n1)
  [ -n "$panel" ] && xdotool windowmove "$panel" 920 0
  sleep 1
  for try in 1 2 3 4 5; do
    panel_visible || break
    gesture || true
    sleep 3
  done
  if panel_visible; then hidden=no; else hidden=yes; fi
  echo
  echo "panel shown by the gesture: $shown, hidden again: $hidden"
  now=$(date +%s.%N)
  rest=$(awk -v s="$started" -v n="$now" -v m="$minutes" 'BEGIN { r = s + m * 60 - n; print (r > 0 ? r : 0) }')
  sleep "$rest"
  alive || { echo "the program ended before the second measurement" >&2; tail -n 20 "$home/stderr.log" >&2; exit 1; }
  second=$(measure "$minutes minutes after start (panel shown once)")
  echo "$second" | grep -v '^totals'
  read -r _ pss2 _ anon2 <<<"$(echo "$second" | grep '^totals')"
  echo
  echo "growth of the whole tree from 10 s to $minutes min: anonymous $(mb $((anon2 - anon1))) MB, PSS $(mb $((pss2 - pss1))) MB"
fi

kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""

# Start to the first drawn frame, beside the bare process with the same
# window hints drawing one frame, from the same run.
bench=$build/bench/zibu_window_bench
if [ -x "$bench" ]; then
  echo
  "$bench" --benchmark_filter=StartToFirstFrame --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
run = json.load(sys.stdin)["benchmarks"][0]
print("start to first drawn frame: %.0f ms (mean of %d), bare reference one frame: %.0f ms, ratio %.2f"
      % (run["real_time"], run["iterations"], run["bare_reference_ms"], run["ratio_to_bare"]))'
fi
