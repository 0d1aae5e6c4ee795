-- One endpoint family of the soak mix for wrk:
--   wrk ... -s bench/soak/mix.lua http://127.0.0.1:PORT -- <family> <station ids file> [delay ms]
-- Families: search, map, cities, station, prefs, metrics. With a delay each
-- connection waits that long between requests (a paced client). done() prints
-- one line: "result" requests seconds p50_ms p99_ms p999_ms errors.

local family, ids, pause = "metrics", {}, 0
local counter = 0
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("tid", threads)
end

local modes = { "", "cheapest", "fewest_transfers" }
local prefixes = { "Mos", "Sa", "Ka", "Ni", "St", "x" }

function init(args)
  family = args[1] or family
  if args[2] then
    for line in io.lines(args[2]) do ids[#ids + 1] = line end
  end
  pause = tonumber(args[3] or "0")
  math.randomseed(os.time() * 1000 + (tid or 0))
end

local function pick(list) return list[math.random(#list)] end

local function user() return "soak-u" .. math.random(10000) end

function delay() return pause end

function request()
  counter = counter + 1
  if family == "search" then
    local body = string.format('{"from_city_id":"%s","to_city_id":"%s","date":"2030-01-05"}',
                               pick(ids), pick(ids))
    return wrk.format("POST", "/v1/routes/search?ranking_mode=" .. pick(modes), nil, body)
  elseif family == "map" then
    return wrk.format("GET", "/v1/routes/")
  elseif family == "cities" then
    if counter % 2 == 0 then return wrk.format("GET", "/v1/cities/1") end
    return wrk.format("GET", "/v1/cities?query=" .. pick(prefixes))
  elseif family == "station" then
    return wrk.format("GET", "/v1/stations/" .. pick(ids))
  elseif family == "prefs" then
    local u, k = user(), counter % 6
    if k == 0 then
      return wrk.format("POST", "/v1/preferences/saved-cities?user_id=" .. u, nil,
        string.format('{"city_code":"C%d","name":"City %d"}', math.random(8), counter))
    elseif k == 1 then
      return wrk.format("DELETE", "/v1/preferences/saved-cities/C" .. math.random(8) .. "?user_id=" .. u)
    elseif k == 2 then
      return wrk.format("POST", "/v1/preferences/search-history?user_id=" .. u, nil,
        string.format('{"from_city":"%s","to_city":"%s","date":"2030-01-05"}', pick(ids), pick(ids)))
    elseif k == 3 then
      return wrk.format("GET", "/v1/preferences/search-history?user_id=" .. u)
    end
    return wrk.format("GET", "/v1/preferences/saved-cities?user_id=" .. u)
  end
  return wrk.format("GET", "/metrics")
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("result %d %.3f %.3f %.3f %.3f %d\n", summary.requests,
    summary.duration / 1e6, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    latency:percentile(99.9) / 1000, e.connect + e.read + e.write + e.status + e.timeout))
end
