#!/usr/bin/env bash
# Load test of our HTTP stack against a bare Beast server answering the same
# bytes, side by side in one run: a small JSON answer and a small static file.
#
#   bench/http/load.sh [build dir]          (default build/release, a Release build
#                                            configured with benchmarks on)
# Settings: DURATION (10s per run), CONNECTIONS (64), WRK_THREADS (4),
# IO_THREADS (4, both servers), ROUNDS (3; medians are compared).
# Only 127.0.0.1 is loaded; every run is bounded by DURATION.
set -euo pipefail

build=${1:-build/release}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-4}
io_threads=${IO_THREADS:-4}
rounds=${ROUNDS:-3}

ours_bin=$build/bench/http/http_bench_ours
bare_bin=$build/bench/http/http_bench_bare
for b in "$ours_bin" "$bare_bin"; do
  [ -x "$b" ] || { echo "missing $b: build with -DCMAKE_BUILD_TYPE=Release -DORVANTA_BENCH=ON" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/static"
# A small stylesheet of about 2 KiB.
for i in $(seq 1 40); do echo ".rule-$i { margin: ${i}px; padding: 0 ${i}px; }"; done >"$work/static/app.css"
echo '<!doctype html><title>bench</title>' >"$work/static/index.html"

# Servers on the first CPUs, wrk on the others, when there are enough of them.
cpus=$(nproc)
server_pin=()
wrk_pin=()
if command -v taskset >/dev/null && [ "$cpus" -ge $((io_threads + wrk_threads)) ]; then
  server_pin=(taskset -c "0-$((io_threads - 1))")
  wrk_pin=(taskset -c "$io_threads-$((io_threads + wrk_threads - 1))")
fi

started_port=
started_pid=
start() {  # start <name> <command...>: runs it, waits for the port it prints
  local name=$1
  shift
  ORVANTA_IO_THREADS=$io_threads "${server_pin[@]}" "$@" >"$work/$name.port" 2>"$work/$name.err" &
  started_pid=$!
  pids+=("$started_pid")
  for _ in $(seq 1 100); do
    [ -s "$work/$name.port" ] && break
    sleep 0.05
  done
  [ -s "$work/$name.port" ] || { echo "$name did not start: $(cat "$work/$name.err")" >&2; exit 1; }
  started_port=$(head -n1 "$work/$name.port")
}

start ours "$ours_bin" 127.0.0.1:0 "$work/static"
ours_port=$started_port
ours_pid=$started_pid
curl -sS -o "$work/doc.json" "http://127.0.0.1:$ours_port/json"
start bare "$bare_bin" 0 "$work/static" "$work/doc.json"
bare_port=$started_port
bare_pid=$started_pid

# Same bytes (apart from the Date value) from both servers.
for path in /json /static/app.css; do
  a=$(curl -sS -D - "http://127.0.0.1:$ours_port$path" | grep -iv '^date:' | tr -d '\r' | sort)
  b=$(curl -sS -D - "http://127.0.0.1:$bare_port$path" | grep -iv '^date:' | tr -d '\r' | sort)
  [ "$a" = "$b" ] || { echo "answers differ for $path:"; diff <(echo "$a") <(echo "$b") || true; }
done

to_ms() {  # wrk latency ("812.00us", "1.20ms", "1.01s") in milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }  # user + system time of a process
tick_us=$((1000000 / $(getconf CLK_TCK)))

run() {  # run <port> <pid> <path>: prints "<requests/s> <p99 ms> <server CPU us per request>"
  local out before after
  "${wrk_pin[@]}" wrk -t"$wrk_threads" -c"$connections" -d1s "http://127.0.0.1:$1$3" >/dev/null  # warm-up
  before=$(cpu_ticks "$2")
  out=$("${wrk_pin[@]}" wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency "http://127.0.0.1:$1$3")
  after=$(cpu_ticks "$2")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers for $3" >&2; exit 1; fi
  local rps p99 count
  rps=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
  p99=$(echo "$out" | awk '$1 == "99%" { print $2 }')
  count=$(echo "$out" | awk '/requests in/ { print $1 }')
  echo "$rps $(to_ms "$p99") $(awk -v t=$((after - before)) -v u="$tick_us" -v n="$count" 'BEGIN { printf "%.2f", t * u / n }')"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Each round runs every case once, bare and ours back to back, so that both
# see the same machine; the medians over the rounds are compared. The server's
# CPU time per request is the steadier figure on a busy machine.
declare -A rps p99 cpu
cases=("bare json /json" "ours json /json" "bare static /static/app.css" "ours static /static/app.css"
       "ours metrics-report /metrics" "ours json-on-worker /worker/json")
echo "wrk -t$wrk_threads -c$connections -d$duration --latency; $io_threads I/O threads each; $cpus CPUs; $rounds rounds"
for round in $(seq 1 "$rounds"); do
  for c in "${cases[@]}"; do
    read -r server name path <<<"$c"
    port=$bare_port pid=$bare_pid
    [ "$server" = ours ] && port=$ours_port pid=$ours_pid
    read -r r p u < <(run "$port" "$pid" "$path")
    rps[$server/$name]+="$r "
    p99[$server/$name]+="$p "
    cpu[$server/$name]+="$u "
    printf 'round %d  %-24s %10.0f req/s  p99 %8.3f ms  %6.2f us CPU/req\n' "$round" "$server $name" "$r" "$p" "$u"
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
echo
printf '%-24s %11s %9s %10s %10s %10s %14s\n' "median of $rounds" requests/s p99_ms us_CPU/req rps/bare p99/bare bare_CPU/ours
for c in "${cases[@]}"; do
  read -r server name path <<<"$c"
  base=bare/$name
  [ -n "${rps[$base]:-}" ] || base=bare/json
  r=$(echo "${rps[$server/$name]}" | median)
  p=$(echo "${p99[$server/$name]}" | median)
  u=$(echo "${cpu[$server/$name]}" | median)
  br=$(echo "${rps[$base]}" | median)
  bp=$(echo "${p99[$base]}" | median)
  bu=$(echo "${cpu[$base]}" | median)
  printf '%-24s %11.0f %9.3f %10.2f %10s %10s %14s\n' "$server $name" "$r" "$p" "$u" \
    "$(ratio "$r" "$br")" "$(ratio "$p" "$bp")" "$(ratio "$bu" "$u")"
done
echo "(metrics-report and json-on-worker are compared with bare json)"
