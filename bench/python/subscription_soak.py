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

Under ASan, run with ASAN_OPTIONS=quarantine_size_mb=0 (the quarantine alone grows RSS by up to 256 MB).

    PYTHONPATH=build/asan python3 bench/python/subscription_soak.py loop [--rounds 3000]
    PYTHONPATH=build/asan python3 bench/python/subscription_soak.py listens [--rounds 600 --warmup 100]
    PYTHONPATH=build/asan python3 bench/python/subscription_soak.py creates [--creates 1000000]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('mode', choices=['loop', 'listens', 'creates'])
    parser.add_argument('--rounds', type=int, default=3000)
    parser.add_argument('--warmup', type=int, default=300)
    parser.add_argument('--creates', type=int, default=1000000)
    args = parser.parse_args()
    if args.mode == 'loop':
        run_loop(args)
    elif args.mode == 'listens':
        print_figures('tol listens and item subscriptions', listens_loop(args.rounds, args.warmup))
    else:
        run_creates(args)


if __name__ == '__main__':
    main()
