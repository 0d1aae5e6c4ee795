#!/usr/bin/env python3
"""A Google Benchmark JSON report as a Markdown table, each time as a ratio
against the baseline benchmark of the same arguments in the same run.

    gbench_table.py <report.json> <baseline name> [<baseline for the rest>]

Benchmarks are grouped by their arguments (what follows the first "/"). In a
group holding the baseline, each time is divided by the baseline's; a group
without it is compared with the second baseline name when given (run once,
without arguments), else it shows its times only. Counters follow.
"""
import json
import sys

report = json.load(open(sys.argv[1]))
baseline = sys.argv[2]
fallback = sys.argv[3] if len(sys.argv) > 3 else None
runs = [b for b in report["benchmarks"] if b.get("run_type", "iteration") == "iteration"]


def split(name):
    base, _, args = name.partition("/")
    # A fixed iteration count is part of the name, not of the arguments.
    args = "/".join(a for a in args.split("/") if not a.startswith("iterations:"))
    return base, args


times = {}
for b in runs:
    times[split(b["name"])] = (b["real_time"], b["time_unit"])
to_ns = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
skip = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
        "repetitions", "repetition_index", "threads", "iterations", "real_time", "cpu_time",
        "time_unit", "aggregate_name", "aggregate_unit", "label", "error_occurred",
        "error_message"}
print("| benchmark | arguments | time | baseline | ratio | counters |")
print("|---|---|---|---|---|---|")
for b in runs:
    base, args = split(b["name"])
    t, unit = b["real_time"], b["time_unit"]
    ref = (baseline, args) if (baseline, args) in times else ((fallback, "") if fallback else None)
    if ref and ref in times:
        rt, ru = times[ref]
        ratio = f"{t * to_ns[unit] / (rt * to_ns[ru]):.2f}"
        ref_name = ref[0] + (f"/{ref[1]}" if ref[1] else "")
    else:
        ratio, ref_name = "-", "-"
    counters = ", ".join(f"{k} {v:.4g}" for k, v in b.items()
                         if k not in skip and isinstance(v, (int, float)))
    print(f"| {base} | {args or '-'} | {t:.4g} {unit} | {ref_name} | {ratio} | {counters} |")
