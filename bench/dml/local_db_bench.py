#!/usr/bin/env python3
"""A local Dml database against SQLite, on the same data.

Runs the C++ driver (local_db_driver, built with -DVELRUN_BENCH=ON) on a store descriptor, and,
beside it, Python's sqlite3: 100,000 objects of 10 properties as JSON rows (id, body) inserted in 100
transactions of 1,000 (as the driver registers 100 operation definitions of 1,000 creates), then the
equality selects by json_extract over the unindexed table, one returning 1 row and one 1,000 (twice:
a store file makes its index rows in the first), every row parsed with json.loads. Prints each
step's times and the ratios of the driver's database to Python's sqlite3 and to the driver's plain
SQLite C API loop.

A descriptor that names only a file scheme ("sqlite-v2://", "large-sqlite-v2://", "filteredv1://",
or "" for a plain first-schema file) runs every run on a new file in a temporary folder; Python's sqlite3 and the C loop then write files too (WAL,
synchronous = NORMAL). Otherwise both work in memory.

    python3 bench/dml/local_db_bench.py [--driver build/bench/bench/local_db_driver] [descriptor]
"""
import argparse
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

COUNT = 100000
BATCH = 1000
RUNS = 3
STEPS = ["creates", "select1", "select1000", "select1000again"]
SELECTS = (("select1", "Index", 777, 1), ("select1000", "Group", 5, COUNT // 100),
           ("select1000again", "Group", 5, COUNT // 100))
# Targets against Python's sqlite3: creates at most 2x, selects at most 1x its unindexed scan.
TARGETS = {"creates": 2.0, "select1": 1.0, "select1000": 1.0, "select1000again": 1.0}


def guid(i):
    return "%08X-%04X-4000-0000-000000000000" % (i, (i * 7919) & 0xFFFF)


def objects():
    return [{"ID": guid(i), "Name": "object %d" % i, "Index": i, "Size": i * 4096, "Ratio": i / 7.0,
             "Active": i % 3 == 0, "Owner": "user%d" % (i % 97), "Created": 1700000000 + i, "State": i % 5,
             "Group": i % 100} for i in range(COUNT)]


def on_files(descriptor):
    return descriptor == "" or (descriptor != "in-memory://" and descriptor.endswith("://"))


def peer(files):
    """Best (wall, cpu) of each step for Python's sqlite3, on files or in memory."""
    data = objects()
    best = {step: None for step in STEPS}

    def keep(step, start):
        times = (time.perf_counter() - start[0], time.process_time() - start[1])
        best[step] = times if best[step] is None else tuple(min(a, b) for a, b in zip(best[step], times))

    for _ in range(RUNS):
        with tempfile.TemporaryDirectory(prefix="velrun-local-db-peer-") as folder:
            run_peer(os.path.join(folder, "peer.db3") if files else ":memory:", data, keep)
    return best


def run_peer(path, data, keep):
    con = sqlite3.connect(path, isolation_level=None)
    try:
        if path != ":memory:":
            con.execute("PRAGMA journal_mode = WAL")
            con.execute("PRAGMA synchronous = NORMAL")
        con.execute("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)")
        start = (time.perf_counter(), time.process_time())
        for first in range(0, COUNT, BATCH):
            con.execute("BEGIN")
            con.executemany("INSERT INTO objects(id, body) VALUES (?, ?)",
                            ((o["ID"], json.dumps(o)) for o in data[first:first + BATCH]))
            con.execute("COMMIT")
        keep("creates", start)
        for step, field, value, expected in SELECTS:
            start = (time.perf_counter(), time.process_time())
            rows = [json.loads(body) for (body,) in
                    con.execute("SELECT body FROM objects WHERE json_extract(body, '$.%s') = ?" % field, (value,))]
            keep(step, start)
            assert len(rows) == expected, (step, len(rows))
    finally:
        con.close()


def driver(path, descriptor):
    out = subprocess.run([path, descriptor], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        side, step, wall, cpu = line.split()
        times[(side, step)] = (float(wall), float(cpu))
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--driver", default=os.path.join(root, "build", "bench", "bench", "local_db_driver"))
    parser.add_argument("descriptor", nargs="?", default="in-memory://")
    args = parser.parse_args()
    if not os.access(args.driver, os.X_OK):
        sys.exit("local_db_bench: no driver at %s (configure with -DVELRUN_BENCH=ON and build local_db_driver)"
                 % args.driver)
    load = os.getloadavg()[0]
    measured = driver(args.driver, args.descriptor)
    python = peer(on_files(args.descriptor))
    print("local_db_bench: %s, %d objects in definitions of %d, best of %d, %s, load average %.1f on %d cores"
          % (args.descriptor, COUNT, BATCH, RUNS, "new files (WAL)" if on_files(args.descriptor) else "in memory",
             load, os.cpu_count()))
    print("%-15s %22s %22s %22s %16s %16s" % ("step", "ours s (cpu)", "python sqlite3 s (cpu)", "C SQLite s (cpu)",
                                             "vs python (cpu)", "vs C SQLite"))
    failed = []
    for step in STEPS:
        ours, floor, py = measured[("ours", step)], measured[("floor", step)], python[step]
        ratio, ratio_cpu = ours[0] / py[0], ours[1] / py[1] if py[1] else 0.0
        print("%-15s %10.4f (%8.4f) %10.4f (%8.4f) %10.4f (%8.4f) %7.2f (%6.2f) %16.2f"
              % (step, ours[0], ours[1], py[0], py[1], floor[0], floor[1], ratio, ratio_cpu, ours[0] / floor[0]))
        if min(ratio, ratio_cpu) > TARGETS[step]:
            failed.append("%s %.2f > %.1f" % (step, ratio, TARGETS[step]))
    print("targets against python sqlite3: creates <= 2.0, selects <= 1.0: %s"
          % ("met" if not failed else "NOT met (" + ", ".join(failed) + ")"))


if __name__ == "__main__":
    main()
