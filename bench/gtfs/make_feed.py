#!/usr/bin/env python3
"""Writes a synthetic GTFS feed of a national network, realistic in shape.

    bench/gtfs/make_feed.py --stop-times 1000000 --out /tmp/feed-1m [--zip] [--seed 1]

Shape, scaled by the number of stop times asked for:
  - stops: about one per 50 stop times, in towns of about 20 stops; each town has
    a main station with 2-4 platforms (parent_station), the rest are single stops;
  - routes: one per 40 stops, each a walk of 8-30 stops through neighbouring
    towns, run both ways, with a full pattern and a short-turn pattern; tens of
    trips per pattern, spread over the day, some past midnight;
  - services: weekdays, Saturdays, Sundays and daily for two years, with
    holiday exceptions in calendar_dates.txt;
  - transfers between the platforms of each main station and between stations
    of a town; a fare per route.
The feed is written as a folder of .txt files (and, with --zip, also as
<out>.zip). The same seed gives the same feed.
"""
import argparse
import csv
import math
import os
import random
import zipfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stop-times", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--zip", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    target = a.stop_times

    def writer(name, header):
        f = open(os.path.join(a.out, name), "w", newline="")
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        return f, w

    n_stops = max(200, target // 50)
    n_towns = max(10, n_stops // 20)
    side = math.sqrt(n_towns)
    towns = []  # (lat, lon, station id, [platform ids], [stop ids])
    f, w = writer("stops.txt", ["stop_id", "stop_name", "stop_lat", "stop_lon", "location_type",
                                "parent_station", "zone_id"])
    made = 0
    for t in range(n_towns):
        lat = 50.0 + (t // int(side + 1)) * 0.25 + rnd.uniform(-0.05, 0.05)
        lon = 30.0 + (t % int(side + 1)) * 0.4 + rnd.uniform(-0.05, 0.05)
        st = f"st{t}"
        w.writerow([st, f"Town {t} Central", f"{lat:.6f}", f"{lon:.6f}", 1, "", ""])
        plats = []
        for p in range(rnd.randint(2, 4)):
            pid = f"st{t}p{p + 1}"
            w.writerow([pid, f"Town {t} Central platform {p + 1}", f"{lat + 0.0003 * p:.6f}",
                        f"{lon:.6f}", 0, st, f"z{t}"])
            plats.append(pid)
        others = []
        for k in range(max(1, n_stops // n_towns - len(plats) - 1)):
            sid = f"s{t}_{k}"
            w.writerow([sid, f"Town {t} stop {k}", f"{lat + rnd.uniform(-0.03, 0.03):.6f}",
                        f"{lon + rnd.uniform(-0.04, 0.04):.6f}", 0, "", f"z{t}"])
            others.append(sid)
        made += 1 + len(plats) + len(others)
        towns.append((lat, lon, st, plats, others))
    f.close()

    f, w = writer("agency.txt", ["agency_id", "agency_name", "agency_url", "agency_timezone"])
    w.writerow(["A1", "Synthetic Rail", "https://example.org/rail", "Europe/Moscow"])
    w.writerow(["A2", "Synthetic Bus", "https://example.org/bus", "Europe/Moscow"])
    f.close()

    f, w = writer("calendar.txt", ["service_id", "monday", "tuesday", "wednesday", "thursday",
                                   "friday", "saturday", "sunday", "start_date", "end_date"])
    services = {"wk": [1, 1, 1, 1, 1, 0, 0], "sa": [0, 0, 0, 0, 0, 1, 0],
                "su": [0, 0, 0, 0, 0, 0, 1], "daily": [1] * 7}
    for s, days in services.items():
        w.writerow([s] + days + ["20270101", "20281231"])
    f.close()
    f, w = writer("calendar_dates.txt", ["service_id", "date", "exception_type"])
    for y in (2027, 2028):
        for md in ("0101", "0102", "0107", "0223", "0308", "0501", "0509", "0612", "1104"):
            w.writerow(["wk", f"{y}{md}", 2])
            w.writerow(["su", f"{y}{md}", 1])
    f.close()

    n_routes = max(4, n_stops // 40)
    # Stop times per route so that the total comes out near the target.
    routes = []
    for r in range(n_routes):
        length = rnd.randint(8, 30)
        t = rnd.randrange(n_towns)
        seq = []
        while len(seq) < length:
            lat, lon, st, plats, others = towns[t]
            seq.append(rnd.choice(plats) if rnd.random() < 0.5 else rnd.choice(others))
            if rnd.random() < 0.5:
                t = min(n_towns - 1, max(0, t + rnd.choice([-1, 1, int(side), -int(side)])))
        seq = list(dict.fromkeys(seq))
        if len(seq) < 3:
            seq = seq + [towns[(t + 1) % n_towns][4][0], towns[(t + 2) % n_towns][4][0]]
        routes.append((f"r{r}", 2 if r % 3 == 0 else 3, seq))
    per_trip_pair = sum(len(s) + max(2, len(s) * 6 // 10) for _, _, s in routes) * 2
    trips_per_pattern = max(1, round(target / per_trip_pair))

    fr, wr = writer("routes.txt", ["route_id", "agency_id", "route_short_name", "route_long_name",
                                   "route_type", "route_color"])
    ft, wt = writer("trips.txt", ["route_id", "service_id", "trip_id", "trip_headsign",
                                  "direction_id"])
    fs, ws = writer("stop_times.txt", ["trip_id", "arrival_time", "departure_time", "stop_id",
                                       "stop_sequence", "pickup_type", "drop_off_type"])
    fa, wa = writer("fare_attributes.txt", ["fare_id", "price", "currency_type", "payment_method",
                                            "transfers"])
    fru, wru = writer("fare_rules.txt", ["fare_id", "route_id"])
    written = 0

    def hms(s):
        return f"{s // 3600:02}:{s // 60 % 60:02}:{s % 60:02}"

    for rid, rtype, seq in routes:
        wr.writerow([rid, "A1" if rtype == 2 else "A2", rid.upper(), f"Line {rid}", rtype,
                     f"{rnd.randrange(1 << 24):06X}"])
        wa.writerow([f"f{rid}", f"{rnd.randint(50, 5000)}.00", "RUB", 0, ""])
        wru.writerow([f"f{rid}", rid])
        hops = [rnd.randint(120, 900) for _ in seq]
        for direction, stops in ((0, seq), (1, seq[::-1])):
            short = stops[: max(2, len(stops) * 6 // 10)]
            for pattern, calls in (("f", stops), ("s", short)):
                first = rnd.randint(5 * 3600, 7 * 3600)
                span = rnd.randint(14 * 3600, 19 * 3600)
                headway = max(60, span // trips_per_pattern)
                for k in range(trips_per_pattern):
                    tid = f"{rid}{pattern}{direction}_{k}"
                    service = rnd.choice(("wk", "wk", "daily", "sa", "su"))
                    wt.writerow([rid, service, tid, f"Town {calls[-1]}", direction])
                    t = first + k * headway
                    for i, stop in enumerate(calls):
                        dwell = 0 if i in (0, len(calls) - 1) else rnd.choice((0, 30, 60))
                        pick = 1 if i == len(calls) - 1 else 0
                        drop = 1 if i == 0 else 0
                        ws.writerow([tid, hms(t), hms(t + dwell), stop, i + 1, pick, drop])
                        written += 1
                        t += dwell + hops[i % len(hops)]
    for fh in (fr, ft, fs, fa, fru):
        fh.close()

    f, w = writer("transfers.txt", ["from_stop_id", "to_stop_id", "transfer_type",
                                    "min_transfer_time"])
    for lat, lon, st, plats, others in towns:
        for x in plats:
            for y in plats:
                if x != y:
                    w.writerow([x, y, 2, rnd.choice((120, 180, 300))])
        for o in others[:2]:
            w.writerow([plats[0], o, 2, 600])
            w.writerow([o, plats[0], 2, 600])
        if others:
            w.writerow([others[-1], plats[-1], 3, ""])
    f.close()

    f, w = writer("feed_info.txt", ["feed_publisher_name", "feed_publisher_url", "feed_lang"])
    w.writerow(["Synthetic benchmark feed", "https://example.org", "en"])
    f.close()

    if a.zip:
        with zipfile.ZipFile(a.out.rstrip("/") + ".zip", "w", zipfile.ZIP_DEFLATED) as z:
            for name in sorted(os.listdir(a.out)):
                z.write(os.path.join(a.out, name), name)
    print(f"{a.out}: {made} stops, {n_routes} routes, {trips_per_pattern} trips per pattern, "
          f"{written} stop times")


if __name__ == "__main__":
    main()
