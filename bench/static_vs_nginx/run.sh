#!/usr/bin/env bash
# Serves one directory (a 1 KiB and a 1 MiB file) by this server's route table and by nginx configured
# alike (2 workers, keep-alive, no access log), loads each with wrk in interleaved rounds and reports the
# best round's requests/s and p99 latency and their ratio to nginx; then the resident memory of each with
# 1,000 idle keep-alive connections open. /go/quotes, answered on the handler threads as the page is, is
# measured for the Lumo servers only.
#   bench/static_vs_nginx/run.sh [build-dir]     (default build/release; needs the static_server target)
# Environment: DURATION (wrk seconds, default 10), CONNECTIONS (default 50), ROUNDS (default 3),
# LUMO_THREADS (I/O and handler thread counts passed to static_server, default "0 16": one I/O thread per
# processor, 16 handler threads), BASELINE (another static_server binary, say one built from main, measured
# side by side in the same rounds).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
server_bin="$build/bench/static_vs_nginx/static_server"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-50}"
rounds="${ROUNDS:-3}"
[[ -x "$server_bin" ]] || { echo "build $server_bin first (cmake --build $build --target static_server)" >&2; exit 1; }
ulimit -n 8192
# Servers inherit an ignored SIGPIPE: a baseline built before the server ignored it itself would otherwise
# die when wrk hangs up in the middle of a large file.
trap '' PIPE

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
base_port=18083
start_lumo() {  # start_lumo BINARY PORT
  # shellcheck disable=SC2086
  (cd "$work" && exec "$1" "$2" ${LUMO_THREADS:-0 16}) 2>>"$work/lumo.log" &
  pids+=($!)
}
start_lumo "$server_bin" $lumo_port
lumo_pid=$!
servers=(lumo)
if [[ -n "${BASELINE:-}" ]]; then
  start_lumo "$BASELINE" $base_port
  base_pid=$!
  servers+=(base)
fi
servers+=(nginx)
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
for port in $lumo_port $nginx_port ${BASELINE:+$base_port}; do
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

port_of() { case $1 in lumo) echo $lumo_port ;; base) echo $base_port ;; nginx) echo $nginx_port ;; esac; }
declare -A best_rps best_p99
targets=(/go/static/1k.bin /go/static/1m.bin /go/quotes)
for ((round = 1; round <= rounds; round++)); do
  for target in "${targets[@]}"; do
    for name in "${servers[@]}"; do
      [[ $name == nginx && $target == /go/quotes ]] && continue
      read -r rps p99 < <(wrk_run "$(port_of $name)" "$target")
      key="$name $target"
      if [[ -z "${best_rps[$key]:-}" ]] || (( $(echo "$rps > ${best_rps[$key]}" | bc -l) )); then
        best_rps[$key]=$rps
        best_p99[$key]=$p99
      fi
    done
  done
done
echo "best of $rounds interleaved rounds, ${duration}s each, $connections connections; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %-6s %12s %10s %12s %10s\n' target server req/s p99_ms vs_nginx p99_vs
for target in "${targets[@]}"; do
  for name in "${servers[@]}"; do
    key="$name $target"
    [[ -n "${best_rps[$key]:-}" ]] || continue
    ratio=- p99_ratio=-
    if [[ -n "${best_rps[nginx $target]:-}" ]]; then
      ratio=$(printf '%.2f' "$(echo "${best_rps[$key]} / ${best_rps[nginx $target]}" | bc -l)")
      p99_ratio=$(printf '%.2f' "$(echo "${best_p99[$key]} / ${best_p99[nginx $target]}" | bc -l)")
    fi
    printf '%-20s %-6s %12.0f %10.2f %12s %10s\n' "$target" "$name" "${best_rps[$key]}" "${best_p99[$key]}" "$ratio" "$p99_ratio"
  done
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
for name in "${servers[@]}"; do
  port=$(port_of $name)
  case $name in
    lumo) procs=($lumo_pid) ;;
    base) procs=($base_pid) ;;
    nginx) procs=($nginx_pid $(pgrep -P "$nginx_pid")) ;;
  esac
  before=$(rss_kib "${procs[@]}")
  coproc HOLD { exec /usr/bin/python3 "$work/hold.py" "$port"; }
  read -r _ <&"${HOLD[0]}"
  after=$(rss_kib "${procs[@]}")
  printf '%-6s RSS %6d KiB idle, %6d KiB with 1000 idle keep-alive connections (+%d KiB)\n' "$name" "$before" "$after" $((after - before))
  hold_pid=$HOLD_PID
  kill "$hold_pid" 2>/dev/null || true
  wait "$hold_pid" 2>/dev/null || true
done
