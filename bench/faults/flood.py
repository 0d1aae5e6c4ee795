#!/usr/bin/env python3
"""The abandoned-search flood of bench/faults/run: threads that each open a
connection, send one route search and close the connection at once, without
reading the answer, for a bounded time.

    flood.py <port> <threads> <seconds> <max searches> <station ids file>

Prints the number of searches sent.
"""
import random
import socket
import sys
import threading
import time

port, threads, seconds, cap, ids_file = (
    int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
with open(ids_file) as f:
    ids = [line.strip() for line in f if line.strip()]
deadline = time.monotonic() + seconds
lock = threading.Lock()
sent = [0]


def flood(seed):
    rng = random.Random(seed)
    while time.monotonic() < deadline:
        with lock:
            if sent[0] >= cap:
                return
            sent[0] += 1
        body = ('{"from_city_id":"%s","to_city_id":"%s","date":"2030-01-05"}'
                % (rng.choice(ids), rng.choice(ids))).encode()
        head = (f"POST /v1/routes/search HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(head + body)
            s.close()
        except OSError:
            time.sleep(0.01)


pool = [threading.Thread(target=flood, args=(t,)) for t in range(threads)]
for p in pool:
    p.start()
for p in pool:
    p.join()
print(sent[0])
