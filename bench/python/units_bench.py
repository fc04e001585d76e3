"""The cost of moving records between Python and units, against pickle and msgpack.

Builds 2,000 records of ten fields (ints, floats, text, a list, a nested dict, a 32-byte blob) and
times, in one run, the four unit operations and the peers on the same records:

  from Python  Unit(value), bytes(Unit)           against pickle.dumps (protocol 5), msgpack.packb
  to Python    Unit(binary=...), Unit.assemble()  against pickle.loads, msgpack.unpackb

Ratios are unit time / peer time (lower is better). The targets: encoding a unit to its bytes no
slower than msgpack packs the record, decoding the bytes to a unit within 1.5x of msgpack unpacking
it, with the calls made at Python stack depth 0 and 50 (the unit memory monitor notes the stack of
every unit it hands out). Last, 160,000 traits given to Unit(value, traits) in descending and in
ascending order: the descending build should cost about what the ascending one does.
Each operation's allocations and context switches per record (bench_counts.py) are printed beside
its time, from a pass of its own; the script runs itself again with the counting allocator preloaded
(--no-alloc leaves it out). Python's small-object allocator does not call malloc: the counts are
those of the C and C++ code (and Python's larger blocks).
Run with the module on the path:
  PYTHONPATH=build/bench /usr/bin/python3 bench/python/units_bench.py [--repeat N]
"""
import argparse
import os
import pickle
import time

import msgpack
import velrun

import bench_counts

Unit = velrun.plain.Unit
Blob = velrun.common.Blob
RECORDS = 2000


def records(blob):
    out = []
    for i in range(RECORDS):
        payload = bytes((i + k) % 256 for k in range(32))
        out.append({
            "id": i,
            "count": i * 7919,
            "balance": -i * 31,
            "ratio": i / 7.0,
            "score": 1.5 * i + 0.25,
            "name": "record-%05d" % i,
            "owner": "user%d@example.org" % (i % 97),
            "tags": ["alpha", "beta", i % 10],
            "where": {"x": i, "y": -i, "label": "p%d" % i},
            "payload": blob(payload),
        })
    return out


def best_of_rounds(operations, repeat):
    """The best processor time of this thread per item of each operation (name: (fn, items)): on a
    shared machine, wall-clock time also counts the time other processes hold the core. The
    operations take turns in every round, so that a change of the machine's load reaches unit and
    peer times alike."""
    best = {name: float("inf") for name in operations}
    for _ in range(repeat):
        for name, (fn, items) in operations.items():
            start = time.thread_time()
            for item in items:
                fn(item)
            best[name] = min(best[name], (time.thread_time() - start) / len(items))
    return best


def counted(fn, items):
    """The allocations and switches per item of one pass of fn over the items."""
    mine, _ = bench_counts.counted(lambda n: fn(items[n]), len(items))
    return mine.text()


def at_depth(depth, fn):
    """Calls fn under `depth` more Python frames."""
    return fn() if depth == 0 else at_depth(depth - 1, fn)


def traits_build(descending):
    traits = [("t", i) for i in range(160000)]
    if descending:
        traits.reverse()
    start = time.thread_time()
    Unit(0, traits)
    return time.thread_time() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--no-alloc", action="store_true", help="run without the counting allocator")
    args = parser.parse_args()
    if not args.no_alloc:
        bench_counts.preload(os.path.dirname(os.path.abspath(velrun.__file__)))

    unit_values = records(Blob)
    plain = records(bytes)
    units = [Unit(v) for v in unit_values]
    unit_bytes = [bytes(u) for u in units]
    pickled = [pickle.dumps(v, protocol=5) for v in plain]
    packed = [msgpack.packb(v) for v in plain]
    assert Unit(binary=unit_bytes[5]) == units[5]

    r = args.repeat
    operations = {
        "Unit(value)": (Unit, unit_values),
        "bytes(Unit)": (bytes, units),
        "Unit(binary=...)": (lambda b: Unit(binary=b), unit_bytes),
        "assemble()": (Unit.assemble, units),
        "pickle.dumps": (lambda v: pickle.dumps(v, protocol=5), plain),
        "pickle.loads": (pickle.loads, pickled),
        "msgpack.packb": (msgpack.packb, plain),
        "msgpack.unpackb": (msgpack.unpackb, packed),
    }
    load = os.getloadavg()[0]
    print("units_bench: %d records of ten fields, best of %d (thread processor time), load average %.1f on %d cores"
          % (RECORDS, r, load, os.cpu_count()))
    for depth in (0, 50):
        t = at_depth(depth, lambda: best_of_rounds(operations, r))
        print("stack depth %d" % depth)
        counts = {name: at_depth(depth, lambda: counted(fn, items)) for name, (fn, items) in operations.items()}
        print("%-18s %9s %12s %12s  %s" % ("operation", "us/rec", "x pickle", "x msgpack", "per record"))
        for name, peer_p, peer_m in (("Unit(value)", "pickle.dumps", "msgpack.packb"),
                                     ("bytes(Unit)", "pickle.dumps", "msgpack.packb"),
                                     ("Unit(binary=...)", "pickle.loads", "msgpack.unpackb"),
                                     ("assemble()", "pickle.loads", "msgpack.unpackb")):
            print("%-18s %9.2f %12.2f %12.2f  %s" % (name, t[name] * 1e6, t[name] / t[peer_p], t[name] / t[peer_m],
                                                   counts[name]))
        for name in ("pickle.dumps", "pickle.loads", "msgpack.packb", "msgpack.unpackb"):
            print("%-18s %9.2f %38s" % (name, t[name] * 1e6, counts[name]))
        for name, peer in (("Unit(value)", "msgpack.packb"), ("assemble()", "msgpack.unpackb")):
            ratio = t[name] / t[peer]
            print("%s at depth %d: %.2fx %s (target: at most 1.5x) %s"
                  % (name, depth, ratio, peer, "met" if ratio <= 1.5 else "MISSED"))
        encode = t["bytes(Unit)"] / t["msgpack.packb"]
        decode = t["Unit(binary=...)"] / t["msgpack.unpackb"]
        print("encode at depth %d, bytes(Unit): %.2fx msgpack (target: at most 1.0x) %s"
              % (depth, encode, "met" if encode <= 1.0 else "MISSED"))
        print("decode at depth %d, Unit(binary=...): %.2fx msgpack (target: at most 1.5x) %s"
              % (depth, decode, "met" if decode <= 1.5 else "MISSED"))
    descending = min(traits_build(True) for _ in range(3))
    ascending = min(traits_build(False) for _ in range(3))
    print("Unit(value, traits), 160,000 traits: descending %.3f s, ascending %.3f s, ratio %.2f"
          % (descending, ascending, descending / ascending))


if __name__ == "__main__":
    main()
