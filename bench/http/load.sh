#!/usr/bin/env bash
# Load test of our HTTP stack against a bare Beast server answering the same
# bytes, side by side in one run: a small JSON answer and a small static file.
#
#   bench/http/load.sh [build dir]          (default build/rel, a Release build
#                                            configured with benchmarks on)
# Settings: DURATION (10s per run), CONNECTIONS (64), WRK_THREADS (4),
# IO_THREADS (4, both servers), ROUNDS (1).
# Only 127.0.0.1 is loaded; every run is bounded by DURATION.
set -euo pipefail

build=${1:-build/rel}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
wrk_threads=${WRK_THREADS:-4}
io_threads=${IO_THREADS:-4}
rounds=${ROUNDS:-1}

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

start() {  # start <name> <command...>: runs it, waits for the port it prints
  local name=$1
  shift
  ORVANTA_IO_THREADS=$io_threads "${server_pin[@]}" "$@" >"$work/$name.port" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$work/$name.port" ] && break
    sleep 0.05
  done
  [ -s "$work/$name.port" ] || { echo "$name did not start: $(cat "$work/$name.err")" >&2; exit 1; }
  head -n1 "$work/$name.port"
}

ours_port=$(start ours "$ours_bin" 127.0.0.1:0 "$work/static")
curl -sS -o "$work/doc.json" "http://127.0.0.1:$ours_port/json"
bare_port=$(start bare "$bare_bin" 0 "$work/static" "$work/doc.json")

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

run() {  # run <port> <path>: prints "<requests/s> <p99 ms>"
  local out
  "${wrk_pin[@]}" wrk -t"$wrk_threads" -c"$connections" -d1s "http://127.0.0.1:$1$2" >/dev/null  # warm-up
  out=$("${wrk_pin[@]}" wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency "http://127.0.0.1:$1$2")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers for $2" >&2; exit 1; fi
  local rps p99
  rps=$(echo "$out" | awk '/^Requests\/sec:/ { print $2 }')
  p99=$(echo "$out" | awk '$1 == "99%" { print $2 }')
  echo "$rps $(to_ms "$p99")"
}

echo "wrk -t$wrk_threads -c$connections -d$duration --latency; $io_threads I/O threads each; $cpus CPUs"
printf '%-28s %12s %10s %8s %8s\n' case requests/s p99_ms rps/bare p99/bare
for round in $(seq 1 "$rounds"); do
  for case in "json /json /json" "static /static/app.css /static/app.css" \
              "metrics-report /json /metrics" "json-on-worker /json /worker/json"; do
    read -r name bare_path ours_path <<<"$case"
    if [ "$name" = json ] || [ "$name" = static ]; then
      read -r bare_rps bare_p99 < <(run "$bare_port" "$bare_path")
      eval "bare_${name}_rps=$bare_rps bare_${name}_p99=$bare_p99"
      printf '%-28s %12.0f %10.3f\n' "bare $name (round $round)" "$bare_rps" "$bare_p99"
    else
      eval "bare_rps=\$bare_json_rps bare_p99=\$bare_json_p99"
    fi
    [ "$name" = static ] && eval "bare_rps=\$bare_static_rps bare_p99=\$bare_static_p99"
    [ "$name" = json ] && eval "bare_rps=\$bare_json_rps bare_p99=\$bare_json_p99"
    read -r rps p99 < <(run "$ours_port" "$ours_path")
    printf '%-28s %12.0f %10.3f %8.3f %8.3f\n' "ours $name (round $round)" "$rps" "$p99" \
      "$(awk -v a="$rps" -v b="$bare_rps" 'BEGIN { print a / b }')" \
      "$(awk -v a="$p99" -v b="$bare_p99" 'BEGIN { print (b > 0 ? a / b : 0) }')"
  done
done
