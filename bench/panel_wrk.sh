#!/usr/bin/env bash
# Load test of the panel server on loopback with wrk: requests per second and
# median latency of GET /api/task (JSON from the real store), of the other
# GET routes that answer from memory or the store (the profile and the
# settings), and of a 4 KiB page file, at 8 and 64 connections; the same file from nginx for
# comparison when nginx is installed. Prints figures only; fails on nothing
# but a server that does not start.
#   bench/panel_wrk.sh [path/to/zibu_panel_bench] [duration, default 10s]
set -euo pipefail

bench=${1:-build/bench/zibu_panel_bench}
duration=${2:-10s}
work=$(mktemp -d "${TMPDIR:-/tmp}/zibu-panel-wrk-XXXXXX")
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The panel server: it serves until its standard input closes.
port=$(free_port)
coproc SERVER { "$bench" --serve "$port" 2>"$work/server.log"; }
read -r _ page <&"${SERVER[0]}"
read -r _ port <&"${SERVER[0]}"

run() {  # name url connections
  local out rps p50 p99
  out=$(wrk -t2 -c"$3" -d"$duration" --latency "$2")
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  printf '%-32s %4s conn  %10s req/s  median %8s  p99 %8s\n' "$1" "$3" "$rps" "$p50" "$p99"
}

for c in 8 64; do
  run "panel GET /api/task" "http://127.0.0.1:$port/api/task" "$c"
  run "panel GET /api/profile" "http://127.0.0.1:$port/api/profile" "$c"
  for setting in audio display other notify shortcut; do
    run "panel GET /api/config/$setting" "http://127.0.0.1:$port/api/config/$setting" "$c"
  done
  run "panel GET /app.js (4 KiB)" "http://127.0.0.1:$port/app.js" "$c"
done

if command -v nginx >/dev/null; then
  nport=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$nport; root $page; }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nport/app.js" 2>/dev/null && break; sleep 0.1; done
  for c in 8 64; do
    run "nginx GET /app.js (4 KiB)" "http://127.0.0.1:$nport/app.js" "$c"
  done
else
  echo "nginx not installed: no comparison"
fi

# End the panel server: close its input and wait for its orderly stop.
exec {SERVER[1]}>&-
wait "$SERVER_PID" || true
