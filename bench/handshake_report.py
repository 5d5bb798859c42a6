#!/usr/bin/env python3
"""Prints the table of the handshake benchmark from Google Benchmark's JSON output.

Usage: handshake_report.py RESULTS.json

One row per command path: the fastest of the repetitions of one whole handshake (the "min"
statistic that handshake_bench computes), and the module heap's allocations per handshake.
"""

import json
import sys

PATHS = [
    ("staged_explicit_identity", "staged, explicit identity"),
    ("staged_logged_on_user", "staged, logged-on user"),
    ("ntlmauth", "ZEPAUTH_NTLMAUTH, two calls"),
]


def handshake(results):
    fastest = {}
    for run in results["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") == "min":
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
            fastest[run["run_name"].rsplit("/", 1)[1]] = (run["real_time"] * scale,
                                                          run.get("allocations", 0.0))
    print("One whole handshake through the module with the fake package (the test host and")
    print("the fake record every call, so this is a ceiling on the module's own share)")
    print()
    header = f"{'command path':<30} {'us per handshake':>17} {'allocations':>12}"
    print(header)
    print("-" * len(header))
    for key, label in PATHS:
        if key in fastest:
            time_ns, allocations = fastest[key]
            print(f"{label:<30} {time_ns / 1000:17.2f} {allocations:12.0f}")
    context = results.get("context", {})
    print()
    print(f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz,"
          f" {context.get('date', '')}")


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} RESULTS.json")
    with open(sys.argv[1]) as results:
        handshake(json.load(results))


if __name__ == "__main__":
    main()
