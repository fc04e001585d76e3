#!/usr/bin/env python3
"""A script's Dml service on a second-schema SQLite file against SQLite used directly.

10,000 objects of ten fields: each created, selected by pattern (SELECTS equality selects on
"Group", 100 objects each), updated (one field) and deleted, one change per call and per commit:
- velrun: a DmlDatabase over a "sqlite-v2://" file, DmlService.create / select / update / delete;
- peer: Python's sqlite3 on a file of JSON rows (id, body) in WAL mode with synchronous=NORMAL, as
  the store runs, each statement committed on its own; selects by json_extract over the table,
  every row parsed with json.loads; updates by json_set;
- C: the JSON rows as a plain SQLite C API loop (bench/python/dml_sqlite_peer.cpp, built with
  -DVELRUN_BENCH=ON as dml_sqlite_peer);
- rows: the floor of the format itself: the very rows the store wrote (Subject, NormTuple and index
  rows, copied from its file after the creates) written again by a plain SQLite C API loop on a file of
  the same schema, one commit per change (bench/python/dml_tuple_floor.cpp, dml_tuple_floor).
Prints each step's time and the ratios to the peer, the C loop and the same-rows floor, with the load
of the machine, and this process's CPU time per change (per select), which load moves less, beside the
same-rows floor's. Targets: the select at most 1x the peer; each edit at most 1.3x the same-rows floor in
CPU time (the floor's wall time moves with the machine's load while CPU per change does not).

    PYTHONPATH=build/bench python3 bench/python/dml_bench.py [--peer build/bench/bench/dml_sqlite_peer]
        [--rows-floor build/bench/bench/dml_tuple_floor]
"""
import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time

import velrun

import bench_counts

COUNT = 10000
SELECTS = 50
STEPS = ['create', 'select', 'update', 'delete']
TARGETS = {'select': 1.0}
ROWS_CPU_TARGETS = {'create': 1.3, 'update': 1.3, 'delete': 1.3}

common, connectivity, dml, plain = velrun.common, velrun.connectivity, velrun.dml, velrun.plain


def guid(i):
    return '%08X-%04X-4000-8000-000000000000' % (i, (i * 7919) & 0xFFFF)


def fields(i):
    return {'Name': 'object %d' % i, 'Index': i, 'Size': i * 4096, 'Ratio': i / 7.0, 'Active': i % 3 == 0,
            'Owner': 'user%d' % (i % 97), 'Created': 1700000000 + i, 'State': i % 5, 'Group': i % 100}


def timed(results, step, body, cpu=None, counts=None):
    counter = bench_counts.Counter()
    counter.start()
    start, start_cpu = time.perf_counter(), time.process_time()
    body()
    results[step] = time.perf_counter() - start
    if cpu is not None:
        cpu[step] = time.process_time() - start_cpu
    if counts is not None:
        counts[step] = counter.stop(SELECTS if step == 'select' else COUNT)[0]


def run_velrun(folder, cpu, counts):
    results = {}
    path = os.path.join(folder, 'velrun.db3')
    database = connectivity.DmlDatabase('sqlite-v2://' + path)
    service = database.dml
    keys = [plain.Unit(plain.GUID, common.Guid(guid(i)), [('PrimaryKey', None)]) for i in range(COUNT)]

    def create():
        for i in range(COUNT):
            service.create(plain.Unit({'ID': keys[i], **fields(i)}))

    def select():
        for s in range(SELECTS):
            assert len(service.select(dml.ViewSpec({'Group': s % 100}))) == COUNT // 100

    def update():
        for i in range(COUNT):
            service.update(key=keys[i], diff={'Size': i * 4096 + 1})

    def delete():
        for i in range(COUNT):
            service.delete(key=keys[i])

    for step, body in zip(STEPS, (create, select, update, delete)):
        timed(results, step, body, cpu, counts)
        if step == 'create':
            # The rows the store wrote, for the same-rows floor (not timed).
            with sqlite3.connect(path) as source, sqlite3.connect(os.path.join(folder, 'rows.db3')) as copy:
                source.backup(copy)
    database.close()
    return results


def run_python(folder, counts):
    results = {}
    con = sqlite3.connect(os.path.join(folder, 'python.db3'), isolation_level=None)
    con.execute('PRAGMA journal_mode=WAL')
    con.execute('PRAGMA synchronous=NORMAL')
    con.execute('CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)')

    def create():
        for i in range(COUNT):
            con.execute('INSERT INTO objects(id, body) VALUES (?, ?)', (guid(i), json.dumps({'ID': guid(i), **fields(i)})))

    def select():
        for s in range(SELECTS):
            rows = [json.loads(body) for (body,) in
                    con.execute("SELECT body FROM objects WHERE json_extract(body, '$.Group') = ?", (s % 100,))]
            assert len(rows) == COUNT // 100

    def update():
        for i in range(COUNT):
            con.execute("UPDATE objects SET body = json_set(body, '$.Size', ?) WHERE id = ?", (i * 4096 + 1, guid(i)))

    def delete():
        for i in range(COUNT):
            con.execute('DELETE FROM objects WHERE id = ?', (guid(i),))

    for step, body in zip(STEPS, (create, select, update, delete)):
        timed(results, step, body, counts=counts)
    con.close()
    return results


def run_floor(peer, folder):
    if not peer or not os.path.exists(peer):
        return None
    out = subprocess.run([peer, os.path.join(folder, 'c.db3'), str(COUNT), str(SELECTS)], check=True,
                         capture_output=True, text=True).stdout
    return {step: float(seconds) for step, seconds in (line.split() for line in out.splitlines())}


def run_rows_floor(program, folder):
    if not program or not os.path.exists(program):
        return None
    out = subprocess.run([program, os.path.join(folder, 'rows.db3'), os.path.join(folder, 'rows-floor.db3'), '.Size'],
                         check=True, capture_output=True, text=True).stdout
    return {fields[0]: (float(fields[1]), float(fields[2])) for fields in (line.split() for line in out.splitlines())}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--peer', default=os.path.join(here, '..', '..', 'build', 'bench', 'bench', 'dml_sqlite_peer'),
                        help='the plain SQLite C API program (dml_sqlite_peer)')
    parser.add_argument('--rows-floor', default=os.path.join(here, '..', '..', 'build', 'bench', 'bench',
                                                             'dml_tuple_floor'),
                        help='the same-rows floor (dml_tuple_floor)')
    parser.add_argument('--no-alloc', action='store_true', help='run without the counting allocator')
    args = parser.parse_args()
    if not args.no_alloc:
        bench_counts.preload(os.path.dirname(os.path.dirname(os.path.abspath(args.peer))))
    folder = tempfile.mkdtemp(prefix='velrun-dml-bench-')
    try:
        load = os.getloadavg()
        cpu, our_counts, python_counts = {}, {}, {}
        ours = run_velrun(folder, cpu, our_counts)
        python = run_python(folder, python_counts)
        floor = run_floor(args.peer, folder)
        rows = run_rows_floor(args.rows_floor, folder)
        load_after = os.getloadavg()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f'{COUNT} objects of ten fields, one commit per change; {SELECTS} selects of {COUNT // 100} objects;'
          f' load average {load[0]:.1f} before, {load_after[0]:.1f} after, on {os.cpu_count()} cores')
    print(f'{"step":8} {"velrun s":>10} {"sqlite3 s":>10} {"C s":>9} {"rows s":>9} {"/sqlite3":>9} {"/C":>7}'
          f' {"/rows":>7} {"cpu us/op":>10} {"rows cpu":>9} {"cpu/rows":>9}  target')
    for step in STEPS:
        c = floor[step] if floor else None
        r_wall, r_cpu = rows[step] if rows and step in rows else (None, None)
        per = SELECTS if step == 'select' else COUNT
        ratio = ours[step] / python[step]
        cpu_ratio = cpu[step] / r_cpu if r_cpu else None
        if step in TARGETS:
            target, missed = f'{TARGETS[step]:.1f}x sqlite3', ratio > TARGETS[step]
        else:
            target = f'{ROWS_CPU_TARGETS[step]:.1f}x rows cpu'
            missed = cpu_ratio is None or cpu_ratio > ROWS_CPU_TARGETS[step]
        print(f'{step:8} {ours[step]:10.3f} {python[step]:10.3f} {(f"{c:9.3f}" if c else "        -")}'
              f' {(f"{r_wall:9.3f}" if r_wall else "        -")} {ratio:9.2f} {(f"{ours[step] / c:7.2f}" if c else "      -")}'
              f' {(f"{ours[step] / r_wall:7.2f}" if r_wall else "      -")} {cpu[step] * 1e6 / per:10.1f}'
              f' {(f"{r_cpu * 1e6 / per:9.1f}" if r_cpu else "        -")} {(f"{cpu_ratio:9.2f}" if cpu_ratio else "        -")}'
              f'  {target}{"  MISSED" if missed else "  met"}')
    print('per operation (select: per select), this process: switches voluntary+involuntary, allocations')
    for step in STEPS:
        print(f'{step:8} velrun {our_counts[step].text()}; sqlite3 {python_counts[step].text()}')
    if floor is None:
        print(f'(no C loop: build dml_sqlite_peer or pass --peer)')
    if rows is None:
        print(f'(no same-rows floor: build dml_tuple_floor or pass --rows-floor)')


if __name__ == '__main__':
    main()
