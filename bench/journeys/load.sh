#!/usr/bin/env bash
# Journeys over HTTP: the real orvanta-api on a generated feed, on two CPUs,
# loaded by wrk with 64 connections cycling through random station-to-station
# /v2/journeys queries (and, for comparison in the same run, /v2/places).
#
#   bench/gtfs/make_feed.py --stop-times 1200000 --out /tmp/feed-1m2
#   bench/journeys/load.sh /tmp/feed-1m2 [build dir]
# Settings: DURATION (10s), CONNECTIONS (64), SERVER_CPUS (0-1), WRK_CPUS (2-5),
# DATE (2027-01-05, a Tuesday inside the generated calendar).
# Only 127.0.0.1 is loaded; every run is bounded by DURATION.
set -euo pipefail

feed=${1:?usage: load.sh <feed> [build dir]}
build=${2:-build/release}
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
server_cpus=${SERVER_CPUS:-0-1}
wrk_cpus=${WRK_CPUS:-2-5}
date=${DATE:-2027-01-05}
bin=$build/cmd/api/orvanta-api
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Random pairs of stations (location_type 1) at random times of the day.
python3 - "$feed/stops.txt" "$date" >"$work/journeys.txt" <<'PY'
import csv, random, sys
rows = [r for r in csv.DictReader(open(sys.argv[1])) if r.get("location_type") == "1"]
rnd = random.Random(3)
for _ in range(2000):
    a, b = rnd.sample(rows, 2)
    print(f"/v2/journeys?from={a['stop_id']}&to={b['stop_id']}&date={sys.argv[2]}"
          f"&time={rnd.randint(5, 19):02d}:{rnd.choice([0, 15, 30, 45]):02d}")
PY
printf '/v2/places?query=town%%20%d\n' $(seq 1 500) >"$work/places.txt"
cat >"$work/cycle.lua" <<'LUA'
local paths = {}
for line in io.lines(os.getenv("PATHS")) do paths[#paths + 1] = line end
local i = math.random(#paths)
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
LUA

ORVANTA_OPS_ADDR= ORVANTA_LISTEN_ADDR=127.0.0.1:$port ORVANTA_GTFS=$feed ORVANTA_GRAPH_FILE= \
  ORVANTA_REDIS_ADDR=127.0.0.1:1 taskset -c "$server_cpus" "$bin" >"$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  curl -sf "http://127.0.0.1:$port/v2/openapi.json" >/dev/null 2>&1 && break
  sleep 0.1
done
grep -E "GTFS" "$work/server.log" | head -3

for kind in journeys places; do
  echo "== /v2/$kind, $connections connections, $duration, server on CPUs $server_cpus"
  PATHS=$work/$kind.txt taskset -c "$wrk_cpus" wrk -t 4 -c "$connections" -d "$duration" \
    --latency -s "$work/cycle.lua" "http://127.0.0.1:$port" | grep -E "Requests/sec|Latency|99%|50%|Non-2xx"
done
