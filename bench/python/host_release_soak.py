#!/usr/bin/env python3
"""Soak figures of the test host serving an in-memory core (docs/test_host.md): what it keeps after
clients that died and after hostile requests. Prints the host's threads and RSS (from /proc).

- subscribers: KILLED clients (over the pipe) subscribe to every item with a report and are killed
  with -9; once the host dropped their views, another connection makes CREATES creates, each deleted
  again (so the core's own data stays flat). The same runs with no killed client, as the control:
  the two growths compare what dead subscribers cost. Before their views were let go, five of them
  cost 18.8 MB per 2,000 creates.
- requests: COUNT typed requests (a select) holding an 8 MiB text, then COUNT whose view holds a unit
  nested DEPTH deep, each on the pipe and on TCP through the agent; the host answers or refuses
  each, and the next select works. Before the host let go of links that its reader closed, 40 of
  them left it at 698 MB (8 MiB texts) or 1,074 MB (nesting). The module refuses to write a unit
  nested deeper than 512 levels, so DEPTH stays below that (default 500); a 100,000-deep request
  has to be written as raw packets. Under ASan an 8 MiB select takes about 20 s.

Under ASan the host runs with ASAN_OPTIONS=quarantine_size_mb=1 (the quarantine alone grows RSS by up
to 256 MB). Run as tools/run-tests.sh runs pytest (LD_PRELOAD of libasan and libstdc++):

    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py subscribers [--killed 5] [--creates 10000]
    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py requests [--count 40] [--depth 500]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'python'))

import velrun  # noqa: E402
from host_process import TCP_PASSWORD, TCP_USER, Host, tcp_road, tcp_target  # noqa: E402

common, connectivity, dml, plain = velrun.common, velrun.connectivity, velrun.dml, velrun.plain
U = plain.Unit
PATIENCE = 60

SUBSCRIBER = '''
import sys, time, velrun
common, connectivity, dml = velrun.common, velrun.connectivity, velrun.dml
connection = connectivity.Connection('dml')
changes = common.Queue()
connection.dml.subscribe(dml.ViewSpec({'Kind': 'item'}), changes, report=True)
changes.get(timeout=60)
print('subscribed', flush=True)
time.sleep(600)
'''


def key(n):
    return U(plain.GUID, common.Guid(f'{n:08X}-0000-4000-8000-000000000000'), [('PrimaryKey', None)])


def item(n):
    return U({'ID': key(n), 'Kind': 'item', 'Index': (plain.DWORD, n), 'Name': f'item {n}', 'Text': 'x' * 200},
             traits=[('Is', 'Example::Item')])


def held(host):
    with open('/proc/%d/status' % host.process.pid) as f:
        fields = dict(line.split(':', 1) for line in f if ':' in line)
    return int(fields['Threads']), int(fields['VmRSS'].split()[0]) / 1024


def start_host(folder, tcp=False):
    env = {'ASAN_OPTIONS': 'quarantine_size_mb=1:detect_leaks=0'}
    extra = tcp_road(folder, env) if tcp else []
    host = Host(folder, extra=['--core', 'in-memory://', '--update-wait', '200', *extra], env=env)
    os.environ['VELRUN_PIPE_DIR'] = host.pipes
    return host


def dropped_views(host):
    return len([line for line in host.recorded() if line.startswith('dropped view ')])


def subscribers_run(folder, killed, creates, step):
    host = start_host(folder)
    try:
        connection = connectivity.Connection('dml')
        service = connection.dml
        service.create(item(0))
        children = [subprocess.Popen([sys.executable, '-c', SUBSCRIBER], stdout=subprocess.PIPE, text=True)
                    for _ in range(killed)]
        try:
            for child in children:
                assert child.stdout.readline().strip() == 'subscribed'
        finally:
            for child in children:
                child.kill()
                child.wait()
        deadline = time.monotonic() + PATIENCE
        while dropped_views(host) < killed:
            assert time.monotonic() < deadline, 'the host kept a dead client\'s views'
            time.sleep(0.05)
        # Warm-up: the first creates grow the core's and the allocator's working set.
        for n in range(1, 201):
            service.create(item(n))
            service.delete(key=key(n))
        rows = [(0,) + held(host)]
        for n in range(1, creates + 1):
            service.create(item(1000 + n))
            service.delete(key=key(1000 + n))
            if n % step == 0:
                rows.append((n,) + held(host))
        connection.close()
        return rows
    finally:
        host.stop()


def subscribers(args):
    figures = {}
    for killed in (args.killed, 0):
        with tempfile.TemporaryDirectory() as folder:
            figures[killed] = subscribers_run(folder, killed, args.creates, args.step)
    print('%-8s %-22s %-22s' % ('creates', f'{args.killed} killed: thr / RSS MB', 'none killed: thr / RSS MB'))
    for mine, control in zip(figures[args.killed], figures[0]):
        print('%-8d %3d / %8.1f         %3d / %8.1f' % (mine[0], mine[1], mine[2], control[1], control[2]))
    grown = figures[args.killed][-1][2] - figures[args.killed][0][2]
    control = figures[0][-1][2] - figures[0][0][2]
    print(f'RSS growth over {args.creates} creates: {grown:+.1f} MB with {args.killed} killed subscribers, '
          f'{control:+.1f} MB with none')


def nested(depth):
    unit = U('leaf')
    for _ in range(depth):
        unit = U({'Inner': unit})
    return unit


def requests(args):
    with tempfile.TemporaryDirectory() as folder:
        host = start_host(folder, tcp=True)
        os.environ['VELRUN_TEST_FORCE_TCP'] = '1'
        try:
            roads = {'pipe': lambda: connectivity.Connection('dml'),
                     'tcp': lambda: connectivity.Connection('zoq', tcp_target(host), (TCP_USER, TCP_PASSWORD))}
            big = dml.ViewSpec({'Kind': 'item', 'Text': 'x' * (8 << 20)})
            deep = dml.ViewSpec({'Kind': 'item', 'Deep': nested(args.depth)})
            print('%-28s %s' % ('start', 'threads %d  RSS %.1f MB' % held(host)), flush=True)
            for road, connect in roads.items():
                for name, spec in (('8 MiB text', big), (f'{args.depth}-deep unit', deep)):
                    outcomes = {}
                    started = time.monotonic()
                    for _ in range(args.count):
                        connection = connect()
                        try:
                            connection.dml.select(spec)
                            outcome = 'answered'
                        except velrun.Exception as exc:
                            error = exc.to_error()
                            outcome = '%X' % (error.module << 16 | error.code)
                        outcomes[outcome] = outcomes.get(outcome, 0) + 1
                        try:
                            connection.close()
                        except velrun.Exception:
                            pass
                    with connect() as after:
                        after.dml.select(dml.ViewSpec({'Kind': 'item'}))
                    print('%-28s %s  (%s; %.1f s)' % (f'{args.count} x {name}, {road}',
                                                      'threads %d  RSS %.1f MB' % held(host),
                                                      ', '.join(f'{k}: {v}' for k, v in outcomes.items()),
                                                      time.monotonic() - started), flush=True)
        finally:
            host.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parts = parser.add_subparsers(dest='part', required=True)
    part = parts.add_parser('subscribers')
    part.add_argument('--killed', type=int, default=5)
    part.add_argument('--creates', type=int, default=10000)
    part.add_argument('--step', type=int, default=2000)
    part = parts.add_parser('requests')
    part.add_argument('--count', type=int, default=40)
    part.add_argument('--depth', type=int, default=500)
    args = parser.parse_args()
    subscribers(args) if args.part == 'subscribers' else requests(args)


if __name__ == '__main__':
    main()
