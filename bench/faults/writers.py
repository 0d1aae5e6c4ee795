#!/usr/bin/env python3
"""Preference writers for bench/faults/run: each thread adds saved cities for its
own users over keep-alive connections and records every write the service
acknowledged (answered 200), until the stop file appears.

    writers.py <port> <threads> <stop file> <acknowledged out> <counts out>

Each user gets at most 8 cities (C0..C7), then the thread moves to its next
user, so no list comes near a size limit. The acknowledged file has one
"<user> <city>" per line; the counts file "acknowledged refused".
"""
import http.client
import os
import sys
import threading
import time

port, threads, stop_file, acked_out, counts_out = (
    int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])
lock = threading.Lock()
acked, refused = [], [0]


def writer(t):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    n = 0
    mine, failed = [], 0
    while not os.path.exists(stop_file):
        user, city = f"fault-w{t}-u{n // 8}", f"C{n % 8}"
        body = f'{{"city_code":"{city}","name":"City {n}"}}'
        try:
            conn.request("POST", f"/v1/preferences/saved-cities?user_id={user}", body,
                         {"Content-Type": "application/json"})
            resp = conn.getresponse()
            resp.read()
            if resp.status == 200:
                mine.append(f"{user} {city}")
                n += 1
            else:
                failed += 1
                time.sleep(0.01)
        except (OSError, http.client.HTTPException):
            failed += 1
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            time.sleep(0.01)
    with lock:
        acked.extend(mine)
        refused[0] += failed


pool = [threading.Thread(target=writer, args=(t,)) for t in range(threads)]
for p in pool:
    p.start()
for p in pool:
    p.join()
with open(acked_out, "w") as f:
    f.write("\n".join(acked) + ("\n" if acked else ""))
with open(counts_out, "w") as f:
    f.write(f"{len(acked)} {refused[0]}\n")
