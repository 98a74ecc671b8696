#!/usr/bin/env bash
# Throughput of GET /api/task from the whole program, two builds side by side:
# each round starts one build on a fresh HOME, loads it with wrk at 8 and 64
# connections, stops it, and then does the same with the other, so that both
# see the same machine. Prints every run and the median of each build.
# Needs a display (xvfb-run) and port 8053 of its own (a private network
# namespace):
#   unshare -n bash -c 'ip link set lo up; exec xvfb-run -a -s "-screen 0 1280x1024x24" \
#     bench/panel_task_ab.sh OLD_BINARY NEW_BINARY [rounds, default 3] [duration, default 10s]'
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
old=$1
new=$2
rounds=${3:-3}
duration=${4:-10s}
work=$(mktemp -d "${TMPDIR:-/tmp}/zibu-task-ab-XXXXXX")
pid=""
stop() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=""
}
trap 'stop; rm -rf "$work"' EXIT

dead=https://127.0.0.1:9
for role in API LIVE PASSPORT SPACE MAIN LIVEROOM POST SITE; do export "ZIBU_ENDPOINT_$role=$dead"; done

run() {  # label binary
  local home=$work/home-$RANDOM
  mkdir -p "$home"
  (cd "$root" && HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache exec "$2" >"$home/out.log" 2>&1) &
  pid=$!
  for _ in $(seq 200); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8053/api/task || true)" = 200 ] && break
    sleep 0.1
  done
  for c in 8 64; do
    rps=$(wrk -t2 -c"$c" -d"$duration" http://127.0.0.1:8053/api/task | awk '/^Requests\/sec/ {print $2}')
    printf '%-4s %3s conn %10s req/s\n' "$1" "$c" "$rps"
    echo "$1 $c $rps" >>"$work/results"
  done
  stop
  rm -rf "$home"
}

for round in $(seq "$rounds"); do
  if [ $((round % 2)) = 1 ]; then run old "$old"; run new "$new"; else run new "$new"; run old "$old"; fi
done

echo "median of $rounds runs:"
for c in 8 64; do
  o=$(awk -v c="$c" '$1=="old" && $2==c {print $3}' "$work/results" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  n=$(awk -v c="$c" '$1=="new" && $2==c {print $3}' "$work/results" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  awk -v c="$c" -v o="$o" -v n="$n" 'BEGIN {printf "%3s conn  old %10.0f  new %10.0f req/s  (%+.1f %%)\n", c, o, n, (n / o - 1) * 100}'
done
