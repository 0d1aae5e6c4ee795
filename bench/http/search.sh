#!/usr/bin/env bash
# Route search over HTTP against city suggestions on the same server, same
# run: the service itself on examples/graph.json, wrk posting searches and
# getting /v1/cities?query=Mos in turn. The figure is the ratio of their
# requests per second (1.0: a search costs the server no more than a
# suggestion), and the ratio of the server's CPU time per request (steadier
# on a busy machine). Several service binaries (for example before and after a
# change) are measured round by round, side by side.
#
#   bench/http/search.sh [service binary...]   (default build/release/cmd/api/orvanta-api)
# Settings: DURATION (5s per run), CONNECTIONS (16), WRK_THREADS (2),
# SERVER_CPUS (0,1: the server's CPUs), WRK_CPUS (2,3), ROUNDS (3; medians),
# IO_THREADS (the server's I/O threads; unset: its default, one per usable CPU),
# SEARCH_BODY (the search request's body; an origin no node has gives the
# endpoint's cost without any search).
# Only 127.0.0.1 is loaded; Redis is not needed (neither endpoint uses it).
set -euo pipefail
cd "$(dirname "$0")/../.."

bins=("$@")
[ ${#bins[@]} -gt 0 ] || bins=(build/release/cmd/api/orvanta-api)
duration=${DURATION:-5s}
connections=${CONNECTIONS:-16}
wrk_threads=${WRK_THREADS:-2}
server_cpus=${SERVER_CPUS:-0,1}
wrk_cpus=${WRK_CPUS:-2,3}
rounds=${ROUNDS:-3}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

search_body=${SEARCH_BODY:-'{"from_city_id":"station1","to_city_id":"station3","date":"2030-01-05"}'}
cat >"$work/search.lua" <<EOF
wrk.method = "POST"
wrk.body = [[$search_body]]
wrk.headers["Content-Type"] = "application/json"
EOF

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

ports=()
spids=()
for i in "${!bins[@]}"; do
  port=$(free_port)
  ORVANTA_IO_THREADS=${IO_THREADS:-} ORVANTA_OPS_ADDR= ORVANTA_LISTEN_ADDR=127.0.0.1:$port \
    ORVANTA_GRAPH_FILE=examples/graph.json \
    ORVANTA_REDIS_ADDR=127.0.0.1:1 taskset -c "$server_cpus" "${bins[$i]}" 2>"$work/$i.err" &
  pids+=($!)
  spids+=($!)
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/metrics" && break
    sleep 0.05
  done
  curl -sf -o /dev/null "http://127.0.0.1:$port/metrics" || { echo "${bins[$i]} did not start: $(cat "$work/$i.err")" >&2; exit 1; }
  ports+=("$port")
done

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system time of a process
tick_us=$((1000000 / $(getconf CLK_TCK)))

run() {  # run <port> <pid> <path> [lua]: "<requests/s> <server CPU us per request>" of one run
  local args=(-t"$wrk_threads" -c"$connections" -d"$duration")
  [ -n "${4:-}" ] && args+=(-s "$4")
  local out before after
  before=$(cpu_ticks "$2")
  out=$(taskset -c "$wrk_cpus" wrk "${args[@]}" "http://127.0.0.1:$1$3")
  after=$(cpu_ticks "$2")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers for $3" >&2; exit 1; fi
  local n
  n=$(echo "$out" | awk '/requests in/ { print $1 }')
  echo "$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')" \
    "$(awk -v t=$((after - before)) -v u="$tick_us" -v n="$n" 'BEGIN { printf "%.2f", t * u / n }')"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A cities search ratio cpu_ratio
echo "wrk -t$wrk_threads -c$connections -d$duration; server on CPUs $server_cpus, wrk on $wrk_cpus; $rounds rounds"
for round in $(seq 1 "$rounds"); do
  for i in "${!bins[@]}"; do
    read -r c cu < <(run "${ports[$i]}" "${spids[$i]}" "/v1/cities?query=Mos")
    read -r s su < <(run "${ports[$i]}" "${spids[$i]}" "/v1/routes/search" "$work/search.lua")
    r=$(awk -v a="$s" -v b="$c" 'BEGIN { printf "%.3f", a / b }')
    cr=$(awk -v a="$cu" -v b="$su" 'BEGIN { printf "%.3f", a / b }')
    cities[$i]+="$c " search[$i]+="$s " ratio[$i]+="$r " cpu_ratio[$i]+="$cr "
    printf 'round %d  %-36s cities %7.0f req/s %6.2f us CPU  search %7.0f req/s %6.2f us CPU  search/cities %s  CPU cities/search %s\n' \
      "$round" "${bins[$i]}" "$c" "$cu" "$s" "$su" "$r" "$cr"
  done
done
echo
for i in "${!bins[@]}"; do
  printf 'median  %-36s cities %7.0f req/s  search %7.0f req/s  search/cities %s  CPU cities/search %s\n' \
    "${bins[$i]}" "$(echo "${cities[$i]}" | median)" "$(echo "${search[$i]}" | median)" \
    "$(echo "${ratio[$i]}" | median)" "$(echo "${cpu_ratio[$i]}" | median)"
done
