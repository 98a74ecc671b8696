#!/usr/bin/env bash
# The disk the game store ("GameData" in the data folder) takes: `du` of the
# folder while the program runs, after the first start and after a run of
# restarts (a week of a user's starts), and the number of RocksDB LOG files in
# it. Each start buys and takes back an attribute point through the panel, so
# that every run writes. With several programs (say an older build and this
# one), each has its own HOME on the same disk and they take turns, start by
# start. Prints figures only. Run it in a network namespace of its own (the
# panel's port is fixed):
#   unshare -n bash -c 'ip link set lo up; bench/store_disk.sh [--restarts N] zibu[@source-root]...'
# A program runs from its source root (for resources/), by default this one.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
restarts=50
programs=()
while [ $# -gt 0 ]; do
  case $1 in
    --restarts) restarts=$2; shift ;;
    *) programs+=("$1") ;;
  esac
  shift
done
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/zibu")

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --restarts "$restarts" "${programs[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zibu-store-disk-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start() {  # index
  local spec=${programs[$1]} exe cwd home
  exe=${spec%%@*}
  cwd=$root
  [[ $spec == *@* ]] && cwd=${spec#*@}
  home=$work/$1
  mkdir -p "$home/run" && chmod 700 "$home/run"
  local dead=https://127.0.0.1:9
  (cd "$cwd" && exec env HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" NO_AT_BRIDGE=1 \
    ZIBU_ENDPOINT_API=$dead ZIBU_ENDPOINT_LIVE=$dead ZIBU_ENDPOINT_PASSPORT=$dead ZIBU_ENDPOINT_SPACE=$dead \
    ZIBU_ENDPOINT_MAIN=$dead ZIBU_ENDPOINT_LIVEROOM=$dead ZIBU_ENDPOINT_POST=$dead ZIBU_ENDPOINT_SITE=$dead \
    "$exe" </dev/null >>"$home/stderr.txt" 2>&1) &
  pid=$!
  for _ in $(seq 300); do
    curl -sf -o /dev/null http://127.0.0.1:8053/api/profile && return 0
    kill -0 "$pid" 2>/dev/null || { echo "program $1 ended at start" >&2; exit 1; }
    sleep 0.2
  done
  echo "program $1: the panel did not answer" >&2
  exit 1
}

stop() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
}

writes() {  # a purchase and its refund, twice
  for _ in 1 2; do
    curl -s -o /dev/null -X POST http://127.0.0.1:8053/api/attr/speed
    curl -s -o /dev/null -X DELETE http://127.0.0.1:8053/api/attr/speed
  done
}

# The experience to buy with, from the older release's data file (imported at
# the first start): "data.version" 1, "attr.exp" 50000, as type-1 entries.
legacy() {  # data folder
  mkdir -p "$1"
  printf '\x01\x0cdata.version\x01\x01\x01\x08attr.exp\x03\xd0\x86\x03' >"$1/zibu.dat"
}

figures() {  # index label
  local store=$work/$1/Documents/zibu/GameData
  printf '%-60s %-22s du %6s KiB   LOG files %3d   files %3d\n' "${programs[$1]}" "$2" \
    "$(du -sk "$store" | cut -f1)" "$(find "$store" -maxdepth 1 -name 'LOG*' | wc -l)" \
    "$(find "$store" -maxdepth 1 -type f | wc -l)"
}

for i in "${!programs[@]}"; do
  legacy "$work/$i/Documents/zibu"
  start "$i"
  writes
  figures "$i" "after the first start"
  stop
done
for round in $(seq 2 "$restarts"); do
  for i in "${!programs[@]}"; do
    start "$i"
    writes
    if [ "$round" = "$restarts" ]; then figures "$i" "after start $round"; fi
    stop
  done
done
for i in "${!programs[@]}"; do figures "$i" "stopped"; done
