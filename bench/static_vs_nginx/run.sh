#!/usr/bin/env bash
# Serves one directory (a 1 KiB and a 1 MiB file) by this server's route table and by nginx configured
# alike (2 workers, keep-alive, no access log), loads both with wrk in one run and reports requests/s, p99
# latency and their ratio; then the resident memory of each with 1,000 idle keep-alive connections open.
#   bench/static_vs_nginx/run.sh [build-dir]     (default build/release; needs the static_server target)
# Environment: DURATION (wrk seconds, default 10), CONNECTIONS (default 64), LUMO_THREADS (I/O and handler
# thread counts passed to static_server, default "0 16": one I/O thread per processor, 16 handler threads).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
server_bin="$build/bench/static_vs_nginx/static_server"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-64}"
[[ -x "$server_bin" ]] || { echo "build $server_bin first (cmake --build $build --target static_server)" >&2; exit 1; }
ulimit -n 8192

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
chmod 755 "$work"  # nginx workers run as an unprivileged user
mkdir -p "$work/static" "$work/webroot/pdf" "$work/nginx"
head -c 1024 /dev/urandom > "$work/static/1k.bin"
head -c $((1024 * 1024)) /dev/urandom > "$work/static/1m.bin"

lumo_port=18081
nginx_port=18082
# shellcheck disable=SC2086
(cd "$work" && exec "$server_bin" "$lumo_port" ${LUMO_THREADS:-0 16}) 2>"$work/lumo.log" &
pids+=($!)
lumo_pid=$!
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 120s;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location /go/static/ { alias $work/static/; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
nginx_pid=$!
for port in $lumo_port $nginx_port; do
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
done

# wrk_run PORT PATH -> "requests_per_second p99_ms"
wrk_run() {
  local out rps p99
  out="$(wrk -t2 -c"$connections" -d"${duration}s" --latency "http://127.0.0.1:$1$2")"
  if grep -q 'Non-2xx' <<<"$out"; then echo "error answers from port $1: $out" >&2; exit 1; fi
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}' <<<"$out")"
  echo "$rps $p99"
}

printf '%-8s %14s %12s %14s %12s %10s %10s\n' file lumo_req/s lumo_p99ms nginx_req/s nginx_p99ms rps_ratio p99_ratio
for file in 1k.bin 1m.bin; do
  read -r l_rps l_p99 < <(wrk_run "$lumo_port" "/go/static/$file")
  read -r n_rps n_p99 < <(wrk_run "$nginx_port" "/go/static/$file")
  printf '%-8s %14.0f %12.2f %14.0f %12.2f %10.2f %10.2f\n' "$file" "$l_rps" "$l_p99" "$n_rps" "$n_p99" \
    "$(echo "$l_rps / $n_rps" | bc -l)" "$(echo "$l_p99 / $n_p99" | bc -l)"
done

rss_kib() {  # total resident memory of the given processes
  local total=0 p
  for p in "$@"; do total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$p/status"))); done
  echo "$total"
}
# hold.py PORT: opens 1,000 connections, makes one keep-alive request on each, then holds them open.
cat > "$work/hold.py" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
conns = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /go/static/1k.bin HTTP/1.1\r\nHost: bench\r\n\r\n")
    conns.append(s)
for s in conns:
    got = b""
    while b"\r\n\r\n" not in got or len(got) - got.index(b"\r\n\r\n") - 4 < 1024:
        got += s.recv(65536)
print("ready", flush=True)
time.sleep(60)
PY
for name in lumo nginx; do
  if [[ $name == lumo ]]; then port=$lumo_port; procs=($lumo_pid); else port=$nginx_port; procs=($nginx_pid $(pgrep -P "$nginx_pid")); fi
  before=$(rss_kib "${procs[@]}")
  coproc HOLD { exec /usr/bin/python3 "$work/hold.py" "$port"; }
  read -r _ <&"${HOLD[0]}"
  after=$(rss_kib "${procs[@]}")
  printf '%-6s RSS %6d KiB idle, %6d KiB with 1000 idle keep-alive connections (+%d KiB)\n' "$name" "$before" "$after" $((after - before))
  hold_pid=$HOLD_PID
  kill "$hold_pid" 2>/dev/null || true
  wait "$hold_pid" 2>/dev/null || true
done
