#!/usr/bin/env python3
"""Writes a route-graph file (the ORVANTA_GRAPH_FILE format) of a grid network.

    bench/lib/make_graph.py <side> <out.json> [seed]

side x side stations "s<row>_<col>", grouped three by three into cities (one city node
"city_<code>" each, linked to its stations by transfer edges); trains between grid
neighbours both ways, a bus on some diagonals, and one plane for every 50 stations between
random far stations. Also writes <out.json>.ids: one station ID per line, for load scripts.
"""
import json
import random
import sys


def main():
    side = int(sys.argv[1])
    out = sys.argv[2]
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    nodes, edges, ids = [], [], []

    def city_of(r, c):
        return f"c{r // 3}_{c // 3}"

    def edge(a, b, duration, transport, transfer=False, cost=0):
        edges.append({"from": a, "to": b, "kind": "real", "duration": duration,
                      "transport": transport, "transport_type": transport,
                      "is_transfer": transfer, "cost": cost})

    for r in range(side):
        for c in range(side):
            sid = f"s{r}_{c}"
            ids.append(sid)
            nodes.append({"id": sid, "type": "station", "name": f"Station {r}-{c}",
                          "city_code": city_of(r, c), "lat": 50 + r * 0.05, "lon": 30 + c * 0.05})
    cities = sorted({city_of(r, c) for r in range(side) for c in range(side)})
    for code in cities:
        r, c = (int(x) for x in code[1:].split("_"))
        nodes.append({"id": f"city_{code}", "type": "city", "name": f"City {code}",
                      "city_code": code, "lat": 50 + r * 0.15, "lon": 30 + c * 0.15})
    for r in range(side):
        for c in range(side):
            here = f"s{r}_{c}"
            for dr, dc in ((0, 1), (1, 0)):
                if r + dr < side and c + dc < side:
                    there = f"s{r + dr}_{c + dc}"
                    d = rng.randint(600, 3600)
                    cost = rng.randint(100, 2000)
                    edge(here, there, d, "train", cost=cost)
                    edge(there, here, d, "train", cost=cost)
            if r + 1 < side and c + 1 < side and rng.random() < 0.2:
                edge(here, f"s{r + 1}_{c + 1}", rng.randint(1800, 5400), "bus",
                     cost=rng.randint(50, 800))
            hub = f"city_{city_of(r, c)}"
            edge(here, hub, 300, "transfer", transfer=True)
            edge(hub, here, 300, "transfer", transfer=True)
    for _ in range(max(1, side * side // 50)):
        a, b = rng.sample(ids, 2)
        edge(a, b, rng.randint(3600, 10800), "plane", cost=rng.randint(3000, 20000))

    with open(out, "w") as f:
        json.dump({"nodes": nodes, "edges": edges}, f)
    with open(out + ".ids", "w") as f:
        f.write("\n".join(ids) + "\n")


if __name__ == "__main__":
    main()
