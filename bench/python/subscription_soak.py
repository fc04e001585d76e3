#!/usr/bin/env python3
"""Soak figures of subscriptions as a long-running script makes them: threads and memory stay flat.

- loop: ROUNDS rounds of the natural loop (a DmlDatabase opened with `with`, one subscription into
  an unread Queue(size_limit=3) and one into an unbounded queue, 20 creates, a select, an update and
  a delete by pattern, cancel_action of both, the close), on "in-memory://" and "sqlite-v2://".
  Prints the thread count and RSS after the warm-up and at the end.
- listens: ROUNDS rounds (default 3000; 600 is the short form) of the same loop for tol listens and
  item-tree subscriptions, on a host connection over a new in-memory database each round (the test
  pair: a build with VELRUN_TEST_HOOKS and the capsule test module): a listen into an unread
  Queue(size_limit=3) and one into an unbounded queue, subscribe_to_children into an unread
  Queue(size_limit=3) and subscribe_to_item into an unbounded queue, 10 commands and 10 items
  created, cancel_action of all four, the unregistration. Prints the thread count and RSS as the
  loop does.
- creates: CREATES creates on one database with a second subscription read on a thread (which
  checks that every change arrives in order), once with and once without an unread
  Queue(size_limit=10) subscription, each in a process of its own. Prints the RSS growth of both and
  what the unread queue ended with (its 10 changes, then the completion with the backlog error).

- dropped: CALLS (default 2000) subscriptions of each kind (dml subscribe, tol listen, subscribe_to_item,
  subscribe_to_children) into a queue made for the call and dropped at once, then one matching change,
  on a host connection over an in-memory database (the test pair) and over a Connection("zoq") to the
  test host serving an in-memory core. Prints per kind and road the threads and RSS over the baseline
  once they have ended, per call, how many cancel_action still found running, and (over the
  Connection) how many interests the host still holds. Needs a build with VELRUN_TEST_HOOKS and the test
  host; the host connection needs the capsule test module of a build with the tests.
- fanout: N = 1, 100 and 2,000 subscriptions of one class, on "in-memory://" and over a Connection("dml")
  to the test host serving an in-memory core, each into its own unbounded queue and once all into one
  queue, then CHANGES (20) creates one at a time. Prints the threads over the baseline (after
  subscribing and at most), the RSS per subscription after the first change, and per change the delay
  from the create's call (its commit) until the last queue holds its message, divided by N: the first change
  after subscribing apart from the median (and range) of the later ones. Then the same beside three busy
  processes per core. The peer is the same run's N = 100 figure (and N = 1). Each row runs in a process
  of its own; the script waits for the queues by polling them, with the interpreter lock, as a reader
  that spins would. --host names the test host (default: build/bench/tests/velrun_test_host, from a
  build with -DVELRUN_TEST_HOST=ON); --local-only leaves the Connection out.

Under ASan, run with ASAN_OPTIONS=quarantine_size_mb=0 (the quarantine alone grows RSS by up to 256 MB).

    PYTHONPATH=build/asan python3 bench/python/subscription_soak.py loop [--rounds 3000]
    PYTHONPATH=build/asan python3 bench/python/subscription_soak.py listens [--rounds 600 --warmup 100]
    PYTHONPATH=build/asan python3 bench/python/subscription_soak.py creates [--creates 1000000]
    PYTHONPATH=build/asan python3 bench/python/subscription_soak.py dropped [--calls 2000] [--host ...]
    PYTHONPATH=build/bench python3 bench/python/subscription_soak.py fanout [--changes 20] [--host ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import velrun

common, dml, connectivity, plain = velrun.common, velrun.dml, velrun.connectivity, velrun.plain
U = plain.Unit


def item(n, color='red'):
    key = U(plain.GUID, common.Guid(f'{n:08X}-0000-0000-0000-000000000000'), [('PrimaryKey', None)])
    return U({'ID': key, 'n': (plain.DWORD, n), 'Color': color, 'Text': 'x' * 120},
             traits=[('Is', 'Example::Item')])


def red():
    return dml.ViewSpec({'Color': 'red'})


def threads():
    return len(os.listdir('/proc/self/task'))


def rss_mb():
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    return 0.0


def loop(config, rounds, warmup):
    kept_last = None
    figures = []
    for i in range(rounds):
        with connectivity.DmlDatabase(config(i)) as db:
            service = db.dml
            unread = common.Queue(size_limit=3)
            live = common.Queue(size_limit=None)
            a = service.subscribe(red(), unread)
            b = service.subscribe(red(), live)
            for n in range(20):
                service.create(item(n))
            service.select(red())
            service.update(pattern={'Color': 'red'}, diff={'Size': 9})
            service.delete(pattern={'Color': 'red'})
            common.cancel_action(a)
            common.cancel_action(b)
            kept_last = (unread, live)
        if i + 1 in (warmup, rounds):
            figures.append((i + 1, threads(), rss_mb()))
    del kept_last
    return figures


def run_loop(args):
    with tempfile.TemporaryDirectory() as folder:
        stores = {
            'in-memory': lambda i: 'in-memory://',
            'sqlite-v2': lambda i: f'sqlite-v2://{folder}/store{i % 4}.db3',
        }
        for name, config in stores.items():
            print_figures(name, loop(config, args.rounds, args.warmup))


def listens_loop(rounds, warmup):
    import uuid
    import velrun_capsule_test as cap
    qarn = velrun.qarn
    root = ('.', 'engine::virtual_root')
    activities = dml.ViewSpec(U({}, traits=[('Is', 'Tol::History::Plain::Activity')]))

    def item_of(key, parents):
        return qarn.Item(value={'key': key, 'name': key[0], 'display_name': key[0], 'parents': parents}).to_unit()

    kept_last = None
    figures = []
    for i in range(rounds):
        pair = connectivity._test_local_pair('in-memory://')
        raw_id = uuid.uuid4().bytes_le
        service, error = cap.register_pair(raw_id, connectivity.PROTO_ZOQ, pair)
        assert error is None, error
        for type_id in ('engine::virtual_root', 'machine'):
            service.dml.create(qarn.ItemType(value={'type_id': type_id, 'parents': []}).to_unit())
        service.dml.create(item_of(root, []))
        service.dml.create(item_of(('m0', 'machine'), [root]))
        tol, tree = service.tol, service.qarn.open_global_tree()
        queues = [common.Queue(size_limit=3), common.Queue(size_limit=None),
                  common.Queue(size_limit=3), common.Queue(size_limit=None)]
        actions = [tol.listen(activities, queues[0]), tol.listen(activities, queues[1]),
                   tree.subscribe_to_children(key=root, queue=queues[2], report=True),
                   tree.subscribe_to_item(key=('m0', 'machine'), queue=queues[3], report=True)]
        for n in range(10):
            tol.launch_command(command=common.create_guid())
            service.dml.create(item_of((f'm{n + 1}', 'machine'), [root]))
        for action in actions:
            common.cancel_action(action)
        cap.unregister(raw_id)
        kept_last = (pair, queues)
        if i + 1 in (warmup, rounds):
            figures.append((i + 1, threads(), rss_mb()))
    del kept_last
    return figures


def print_figures(name, figures):
    (w, wt, wr), (e, et, er) = figures
    print(f'{name}: after {w} rounds {wt} threads {wr:.1f} MB; after {e} rounds {et} threads {er:.1f} MB'
          f' (threads {et - wt:+d}, RSS {er - wr:+.1f} MB)', flush=True)


CREATES_CHILD = r"""
import sys, threading, velrun
sys.path.insert(0, sys.argv[3])
from subscription_soak import item, red, rss_mb
common = velrun.common
creates, unread_too = int(sys.argv[1]), sys.argv[2] == 'yes'
db = velrun.connectivity.DmlDatabase('in-memory://')
live = common.Queue(size_limit=1000)
live_action = db.dml.subscribe(red(), live)
in_order = [True]
def read():
    for n in range(creates):
        m = live.get(timeout=60)
        if m is None or m.type_id != 7 or int(str(m.key.ref).split('-')[0], 16) != n:
            in_order[0] = False
            return
reader = threading.Thread(target=read)
reader.start()
if unread_too:
    unread = common.Queue(size_limit=10)
    unread_action = db.dml.subscribe(red(), unread)
start = rss_mb()
peak = start
for n in range(creates):
    db.dml.create(item(n))
    if n % 10000 == 0:
        peak = max(peak, rss_mb())
reader.join()
end = rss_mb()
print('rss', start, max(peak, end), end)
print('in order', in_order[0])
if unread_too:
    messages = unread.pop_all()
    print('unread', [m.type_id for m in messages].count(7), messages[-1].type_id,
          messages[-1].result.text if messages[-1].type_id == 3 else '')
common.cancel_action(live_action)
db.close()
"""


def run_creates(args):
    here = os.path.dirname(os.path.abspath(__file__))
    for unread in ('no', 'yes'):
        done = subprocess.run([sys.executable, '-c', CREATES_CHILD, str(args.creates), unread, here],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(done.stderr)
            raise SystemExit(1)
        lines = done.stdout.splitlines()
        start, peak, end = (float(x) for x in lines[0].split()[1:])
        print(f'unread subscription {unread}: RSS {start:.1f} MB at the start, peak {peak:.1f} MB, '
              f'growth {peak - start:+.1f} MB; {" ".join(lines[1:])}', flush=True)


class TestHost:
    """The test host serving an in-memory core on its pipes, with the activity service; this process's
    pipe connectors (and its children's) use it."""

    def __init__(self, program):
        self.folder = tempfile.mkdtemp(prefix='velrun-soak-')
        pipes = os.path.join(self.folder, 'pipes')
        os.mkdir(pipes, 0o700)
        self.record = os.path.join(self.folder, 'record')
        settings = os.path.join(self.folder, 'service')
        with open(settings, 'w') as f:
            f.write('schema 198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 304:5:1:0\n')
        self.process = subprocess.Popen(
            [program, '--pipe-dir', pipes, '--registry', os.path.join(self.folder, 'registry'), '--core',
             'in-memory://', '--service', settings, '--record', self.record], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True)
        for line in self.process.stdout:
            if line.strip() == 'ready':
                break
        os.environ['VELRUN_PIPE_DIR'] = pipes

    def calls(self, method):
        with open(self.record) as f:
            return sum(1 for line in f if line.startswith('call ' + method))

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def tree_item(key, parents):
    qarn = velrun.qarn
    return qarn.Item(value={'key': key, 'name': key[0], 'display_name': key[0], 'parents': parents}).to_unit()


def dropped_kinds():
    root = ('.', 'engine::virtual_root')
    activities = dml.ViewSpec(U({}, traits=[('Is', 'Tol::History::Plain::Activity')]))
    return {
        'subscribe': (lambda s, t, q: s.dml.subscribe(red(), q), lambda s, n: s.dml.create(item(n))),
        'listen': (lambda s, t, q: s.tol.listen(activities, q),
                   lambda s, n: s.tol.launch_command(command=common.create_guid())),
        'subscribe_to_item': (lambda s, t, q: t.subscribe_to_item(key=('m0', 'machine'), queue=q, report=False),
                              lambda s, n: s.dml.update(key=dml.get_object_key(tree_item(('m0', 'machine'), [root])),
                                                        diff={'DisplayedName': f'name {n}'})),
        'subscribe_to_children': (lambda s, t, q: t.subscribe_to_children(key=root, queue=q, report=False),
                                  lambda s, n: s.dml.create(tree_item((f'n{n}', 'machine'), [root]))),
    }


def dropped_round(service, tree, start, change, calls, host):
    def settled():
        end = time.monotonic() + 120
        while common._test_live_posters() > posters and time.monotonic() < end:
            time.sleep(0.05)
        time.sleep(0.5)

    posters = common._test_live_posters()
    for n in range(50):  # the warm-up: pools, caches and the first queues' memory
        start(service, tree, common.Queue())
    change(service, 10 ** 6)
    settled()
    base_threads, base_rss = threads(), rss_mb()
    added = host.calls('AddInterest') if host else 0
    removed = host.calls('RemoveInterest') if host else 0
    actions = [start(service, tree, common.Queue()) for _ in range(calls)]
    change(service, 10 ** 6 + 1)
    settled()
    running = sum(common.cancel_action(a) for a in actions)
    held = (host.calls('AddInterest') - added) - (host.calls('RemoveInterest') - removed) if host else 0
    return threads() - base_threads, (rss_mb() - base_rss) * 1024 / calls, running, held


def run_dropped(args):
    import uuid
    try:
        import velrun_capsule_test as cap
        roads = ('host connection', 'Connection')
    except ImportError:  # a build without the tests: the Connection alone
        roads = ('Connection',)
    host = TestHost(args.host)
    try:
        for road in roads:
            if road == 'Connection':
                service = connectivity.Connection('zoq')
            else:
                pair = connectivity._test_local_pair('in-memory://')
                raw_id = uuid.uuid4().bytes_le
                service, error = cap.register_pair(raw_id, connectivity.PROTO_ZOQ, pair)
                assert error is None, error
            root = ('.', 'engine::virtual_root')
            for type_id in ('engine::virtual_root', 'machine'):
                service.dml.create(velrun.qarn.ItemType(value={'type_id': type_id, 'parents': []}).to_unit())
            service.dml.create(tree_item(root, []))
            service.dml.create(tree_item(('m0', 'machine'), [root]))
            tree = service.qarn.open_global_tree()
            for kind, (start, change) in dropped_kinds().items():
                more, per_call, running, held = dropped_round(service, tree, start, change, args.calls,
                                                              host if road == 'Connection' else None)
                print(f'{road:15} {kind:22} {args.calls} dropped queues: threads {more:+d}, RSS {per_call:+.2f} KiB '
                      f'per call, running {running}' + (f', interests held by the host {held}'
                                                        if road == 'Connection' else ''), flush=True)
            if road == 'Connection':
                service.close()
            else:
                cap.unregister(raw_id)
    finally:
        host.close()


FANOUT_CHILD = r"""
import os, sys, time, velrun
sys.path.insert(0, sys.argv[5])
from subscription_soak import item, red, rss_mb, threads
common = velrun.common
count, changes, shared, road = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == 'one', sys.argv[4]
first_key = int(sys.argv[6])  # rows share the host's core: each its own keys
if road == 'in-memory':
    db = velrun.connectivity.DmlDatabase('in-memory://')
else:
    db = velrun.connectivity.Connection('dml')
service = db.dml
service.create(item(first_key + 10 ** 5, 'blue'))  # the road and the core are up before the baseline
base_threads, base_rss = threads(), rss_mb()
queues = [common.Queue(size_limit=None) for _ in range(1 if shared else count)]
actions = [service.subscribe(red(), queues[0 if shared else i], report=False) for i in range(count)]
subscribed = most = threads()
delays = []
for n in range(changes):
    start = time.perf_counter()  # the commit is the create's
    service.create(item(first_key + n))
    if shared:
        got = 0
        while got < count:
            got += len(queues[0].pop_all())
    else:
        for q in queues:
            while not q:
                pass
    delays.append(time.perf_counter() - start)
    most = max(most, threads())
    if not shared:
        for q in queues:
            q.pop_all()
    if n == 0:
        first_rss = rss_mb()
print('threads', subscribed - base_threads, most - base_threads)
print('rss', (first_rss - base_rss) * 1024 / count)
print('delays', *delays)
for a in actions:
    common.cancel_action(a)
db.close()
"""


def fanout_row(road, count, shared, changes):
    here = os.path.dirname(os.path.abspath(__file__))
    fanout_row.rows = getattr(fanout_row, 'rows', 0) + 1
    done = subprocess.run([sys.executable, '-c', FANOUT_CHILD, str(count), str(changes), 'one' if shared else 'own',
                           road, here, str(fanout_row.rows * 10 ** 6)], capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        print(done.stderr)
        raise SystemExit(1)
    return {line.split()[0]: [float(v) for v in line.split()[1:]] for line in done.stdout.splitlines()}


def run_fanout(args):
    host = None if args.local_only else TestHost(args.host)
    roads = ['in-memory'] + ([] if args.local_only else ['Connection'])
    busy = []
    try:
        for loaded in (False, True):
            if loaded:
                busy = [subprocess.Popen([sys.executable, '-c', 'while True: pass']) for _ in range(3 * os.cpu_count())]
                time.sleep(2)
            print(f'--- {"beside %d busy processes" % len(busy) if loaded else "as the machine is"}: load '
                  f'{os.getloadavg()[0]:.1f} at the start', flush=True)
            for road in roads:
                per = {}
                for count in (1, 100, 2000):
                    for shared in ((False, True) if count > 1 else (False,)):
                        f = fanout_row(road, count, shared, args.changes)
                        first, later = f['delays'][0], f['delays'][1:]
                        mid = statistics.median(later)
                        per[(count, shared)] = mid / count
                        print(f'{road:10} N={count:<5} {"one queue " if shared else "own queues"}: threads '
                              f'+{f["threads"][0]:.0f} subscribed, +{f["threads"][1]:.0f} at most; RSS '
                              f'{f["rss"][0]:.1f} KiB per subscription; per subscription: first change '
                              f'{first / count * 1e6:.1f} us, later {mid / count * 1e6:.1f} us (median of '
                              f'{len(later)}, {min(later) / count * 1e6:.1f}-{max(later) / count * 1e6:.1f}); '
                              f'first / later {first / mid:.1f}x', flush=True)
                for shared in (False, True):
                    label = 'one queue ' if shared else 'own queues'
                    print(f'{road:10} {label}: per subscription at N=2000 / at N=100: '
                          f'{per[(2000, shared)] / per[(100, shared)]:.2f}x (target at most 2)', flush=True)
            print(f'load {os.getloadavg()[0]:.1f} at the end', flush=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()
        if host is not None:
            host.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('mode', choices=['loop', 'listens', 'creates', 'dropped', 'fanout'])
    parser.add_argument('--rounds', type=int, default=3000)
    parser.add_argument('--warmup', type=int, default=300)
    parser.add_argument('--creates', type=int, default=1000000)
    parser.add_argument('--calls', type=int, default=2000)
    parser.add_argument('--changes', type=int, default=20)
    parser.add_argument('--host', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'build',
                                                       'bench', 'tests', 'velrun_test_host'))
    parser.add_argument('--local-only', action='store_true')
    args = parser.parse_args()
    if args.mode == 'loop':
        run_loop(args)
    elif args.mode == 'listens':
        print_figures('tol listens and item subscriptions', listens_loop(args.rounds, args.warmup))
    elif args.mode == 'dropped':
        run_dropped(args)
    elif args.mode == 'fanout':
        run_fanout(args)
    else:
        run_creates(args)


if __name__ == '__main__':
    main()
