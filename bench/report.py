#!/usr/bin/env python3
"""Prints the table of one benchmark suite from Google Benchmark's JSON output.

Usage: report.py SUITE RESULTS.json

Each suite has a function below that turns its results into a table; scripts/bench names the
suite beside the binary that produced the results. Times are the fastest of the repetitions
(the "min" statistic that the benchmarks compute): on a shared machine other work only ever
adds time, so the fastest run says most about the code itself.
"""

import json
import sys


def fastest_times(results):
    """Maps each benchmark's name to its fastest time per call in nanoseconds."""
    times = {}
    for run in results["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") == "min":
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
            times[run["run_name"]] = run["real_time"] * scale
    return times


def size_label(size):
    return f"{size // 1024} KiB" if size >= 1024 and size % 1024 == 0 else f"{size} B"


# At least this many times as fast as OpenSSL, by input size; the goals the codec is held to.
CODEC_GOALS = {48: 1.0, 1024: 1.2, 16384: 1.2}


def codec(results):
    times = fastest_times(results)
    sizes = sorted({int(name.rsplit("/", 1)[1]) for name in times})
    print("Base64 codec beside OpenSSL (EVP_EncodeBlock, EVP_DecodeBlock) and memcpy")
    print("ns per call, fastest of the repetitions; GB/s of input (bytes to encode, text to")
    print("decode); ratio = OpenSSL's time / zepauth's time")
    print()
    header = (f"{'size':>7}  {'op':<7} {'zepauth ns':>11} {'GB/s':>6}  {'OpenSSL ns':>11}"
              f" {'GB/s':>6}  {'ratio':>6}  {'goal':<10}")
    print(header)
    print("-" * len(header))
    missed = 0
    for size in sizes:
        for op in ("encode", "decode"):
            ours = times[f"{op}/zepauth/{size}"]
            theirs = times[f"{op}/openssl/{size}"]
            ratio = theirs / ours
            goal = CODEC_GOALS.get(size)
            verdict = ""
            if goal is not None:
                met = ratio >= goal
                missed += not met
                verdict = f">={goal:.1f} {'met' if met else 'MISSED'}"
            print(f"{size_label(size):>7}  {op:<7} {ours:11.1f} {size / ours:6.2f}  {theirs:11.1f}"
                  f" {size / theirs:6.2f}  {ratio:5.2f}x  {verdict}")
        copy = times[f"memcpy/memcpy/{size}"]
        print(f"{size_label(size):>7}  {'memcpy':<7} {copy:11.1f} {size / copy:6.2f}")
    context = results.get("context", {})
    print()
    print(f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz,"
          f" {context.get('date', '')}")
    if missed:
        print(f"{missed} goal(s) missed")


from handshake_report import handshake  # noqa: E402  (its own file: the handshake table)

SUITES = {"codec": codec, "handshake": handshake}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SUITES:
        sys.exit(f"usage: {sys.argv[0]} {{{','.join(SUITES)}}} RESULTS.json")
    with open(sys.argv[2]) as results:
        SUITES[sys.argv[1]](json.load(results))


if __name__ == "__main__":
    main()
