#!/usr/bin/env python3
"""Counts acknowledged saved-city writes that the service no longer returns.

    check_saved.py <port> <acknowledged file>

Reads each user's saved cities once through GET /v1/preferences/saved-cities and
prints "<checked> <lost> <unreadable users>".
"""
import http.client
import json
import sys
from collections import defaultdict

port, acked_file = int(sys.argv[1]), sys.argv[2]
want = defaultdict(set)
with open(acked_file) as f:
    for line in f:
        if line.strip():
            user, city = line.split()
            want[user].add(city)
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
checked = lost = unreadable = 0
for user, cities in want.items():
    conn.request("GET", f"/v1/preferences/saved-cities?user_id={user}")
    resp = conn.getresponse()
    body = resp.read()
    checked += len(cities)
    if resp.status != 200:
        unreadable += 1
        lost += len(cities)
        continue
    doc = json.loads(body)
    items = doc.get("data") or []
    have = {c.get("city_code") for c in items if isinstance(c, dict)}
    lost += len(cities - have)
print(checked, lost, unreadable)
