# Shared by the load scripts (sourced, not run): a private redis-server and the
# real orvanta-api on free loopback ports, and what the scripts read of them.
# The caller sets `work` (a scratch directory) and calls service_cleanup on exit.

service_pids=()

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_redis <port> [redis-server options...]: data under $work/redis-<port>.
start_redis() {
  local port=$1
  shift
  mkdir -p "$work/redis-$port"
  redis-server --port "$port" --bind 127.0.0.1 --dir "$work/redis-$port" --save "" \
    --logfile "$work/redis-$port/redis.log" "$@" &
  redis_pid=$!
  service_pids+=("$redis_pid")
  for _ in $(seq 100); do
    redis-cli -p "$port" ping >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "redis-server on port $port did not start" >&2
  return 1
}

# start_api <api binary> <redis port> <graph file>: sets api_port and api_pid.
# The schedule service points at a closed local port, so nothing leaves the
# machine. Extra settings come from the caller's environment.
start_api() {
  local bin=$1 rport=$2 graph=$3
  api_port=$(free_port)
  ORVANTA_OPS_ADDR= ORVANTA_LISTEN_ADDR=127.0.0.1:$api_port ORVANTA_REDIS_ADDR=127.0.0.1:$rport \
    ORVANTA_GRAPH_FILE=$graph ORVANTA_STATIC_DIR=static \
    ORVANTA_SCHEDULE_BASE_URL=http://127.0.0.1:$(free_port) \
    "$bin" 2>"$work/api-$api_port.log" &
  api_pid=$!
  service_pids+=("$api_pid")
  for _ in $(seq 600); do
    kill -0 "$api_pid" 2>/dev/null || break
    # Our process answering, not another that took the port in the meantime.
    if curl -fsS -o /dev/null "http://127.0.0.1:$api_port/metrics" 2>/dev/null; then
      sleep 0.2
      kill -0 "$api_pid" 2>/dev/null && return 0
      break
    fi
    sleep 0.05
  done
  echo "orvanta-api did not start: $(cat "$work/api-$api_port.log")" >&2
  return 1
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

service_cleanup() {
  local p
  for p in "${service_pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; done
  for p in "${service_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${service_pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
