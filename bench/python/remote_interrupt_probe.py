#!/usr/bin/env python3
"""Ctrl-C and memory over a Connection to the test host (docs/test_host.md, an in-memory core).

- interrupt: OBJECTS objects, then ROUNDS rounds of update and delete by pattern over all of them, in
  turn, each with one SIGINT to the main thread at a uniformly random moment over the call's
  measured span. Each interrupted call must raise velrun.Exception whose chain is 0x01FA0014 alone
  or 0xF90002 over ... over 0x01FA0014 (exit code 124); after each round a select and a create work.
  Prints the answer times (signal to exception: median, p90, max), the round trip of a select by
  key, and the load before and after. A crash of the client or the host ends the run.
- rss: ROUNDS update by pattern of OBJECTS objects, no signal; prints the client's and the host's
  RSS every EVERY rounds.

Run against any build; a Release build (build/rel with VELRUN_TEST_HOST=ON) shows the module's
own speed and memory:

    PYTHONPATH=build/rel python3 bench/python/remote_interrupt_probe.py interrupt --rounds 500 [--objects 3000]
    PYTHONPATH=build/rel python3 bench/python/remote_interrupt_probe.py rss --rounds 200 [--every 10]

VELRUN_TEST_HOST names the host program (default: the one beside the module).
"""
import argparse
import os
import random
import signal
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'python'))

import velrun  # noqa: E402
from conftest import chain_codes  # noqa: E402
from host_process import Host  # noqa: E402

common, connectivity, dml, plain = velrun.common, velrun.connectivity, velrun.dml, velrun.plain
U = plain.Unit
INTERRUPTED = 0x01FA0014
CANCELLED = 0xF90002
ALL = {'LimitOptions': (plain.DWORD, 1000000)}


def key(n):
    return U(plain.GUID, common.Guid(f'{n:08X}-0000-4000-8000-000000000000'), [('PrimaryKey', None)])


def item(n):
    return U({'ID': key(n), 'Kind': 'item', 'N': (plain.DWORD, n), 'Text': 'x' * 100},
             traits=[('Is', 'Probe::Item')])


def rss_mb(pid='self'):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    return 0.0


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def numbers(d):
    return {u['N'].assemble()[1] for u in d.select(dml.ViewSpec({'Kind': 'item'}, ALL))}


def fill(d, count):
    there = numbers(d)
    for n in range(count):
        if n not in there:
            d.create(item(n))


def round_trip(d, times=50):
    spans = []
    for i in range(times):
        start = time.monotonic()
        d.select1(dml.ViewSpec({'Kind': 'item', 'N': (plain.DWORD, i % 10)}))
        spans.append(time.monotonic() - start)
    return statistics.median(spans)


def update_call(d, n):
    return lambda: d.update(pattern={'Kind': 'item'}, diff={'Touched': (plain.DWORD, n)})


def delete_call(d, n):
    return lambda: d.delete(pattern={'Kind': 'item'})


def interrupt(d, host, args):
    rng = random.Random(args.seed)
    main = threading.main_thread().ident
    fill(d, args.objects)
    spans = {}
    for name, make in (('update', update_call), ('delete', delete_call)):
        start = time.monotonic()
        make(d, 0)()
        spans[name] = time.monotonic() - start
        fill(d, args.objects)
    print('uninterrupted: update %.3f s, delete %.3f s; round trip %.4f s; load %s' % (
        spans['update'], spans['delete'], round_trip(d), load()), flush=True)
    answers = {'update': [], 'delete': []}
    returned = {'update': 0, 'delete': 0}
    wrong = []
    for r in range(args.rounds):
        name = 'update' if r % 2 == 0 else 'delete'
        call = (update_call if name == 'update' else delete_call)(d, r)
        delay = rng.uniform(0, spans[name])
        sent, begun = [], []

        def shoot():
            while not begun:
                time.sleep(0.0001)
            time.sleep(max(0.0, begun[0] + delay - time.monotonic()))
            sent.append(time.monotonic())
            signal.pthread_kill(main, signal.SIGINT)
        shooter = threading.Thread(target=shoot)
        shooter.start()
        try:
            try:
                begun.append(time.monotonic())
                call()
                returned[name] += 1
            except velrun.Exception as exc:
                answered = time.monotonic()
                chain = chain_codes(exc.to_error())
                if ((chain != [INTERRUPTED] and (chain[0] != CANCELLED or chain[-1] != INTERRUPTED))
                        or exc.to_error().to_exit_code() != 124):
                    wrong.append((r, name, [hex(c) for c in chain]))
                shooter.join()
                answers[name].append(answered - sent[0])
            shooter.join()
            time.sleep(0.002)
        except KeyboardInterrupt:
            shooter.join()  # the signal came after the call had returned
        # The next calls work.
        d.select(dml.ViewSpec({'Kind': 'item'}, {'LimitOptions': (plain.DWORD, 5)}))
        d.create(item(10 ** 6 + r))
        d.delete(key=key(10 ** 6 + r))
        if name == 'delete':
            fill(d, args.objects)
        if host.process.poll() is not None:
            sys.exit('the host ended: %s' % host.process.returncode)
        if (r + 1) % 50 == 0 or r + 1 == args.rounds:
            print('after round %d (load %s):' % (r + 1, load()), flush=True)
            summary(answers, returned, wrong)
    print('round trip %.4f s; load %s' % (round_trip(d), load()))


def summary(answers, returned, wrong):
    for name, times in answers.items():
        times = sorted(times)
        if times:
            print('  %s: %d interrupted (%d returned first): median %.3f s, p90 %.3f s, max %.3f s' % (
                name, len(times), returned[name], times[len(times) // 2], times[int(len(times) * 0.9)], times[-1]))
    print('  wrong forms: %d %s' % (len(wrong), wrong[:5]), flush=True)


def rss(d, host, args):
    fill(d, args.objects)
    print('round  client MB  host MB  (load %s)' % load(), flush=True)
    for r in range(args.rounds + 1):
        if r % args.every == 0:
            print('%5d  %9.1f  %7.1f' % (r, rss_mb(), rss_mb(host.process.pid)), flush=True)
        if r < args.rounds:
            update_call(d, r)()
    print('load %s' % load())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('mode', choices=['interrupt', 'rss'])
    parser.add_argument('--rounds', type=int, default=100)
    parser.add_argument('--objects', type=int, default=3000)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--every', type=int, default=10)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix='vrip-')
    host = Host(folder, '', extra=['--core', 'in-memory://'])
    os.environ['VELRUN_PIPE_DIR'] = host.pipes
    try:
        connection = connectivity.Connection('dml')
        (interrupt if args.mode == 'interrupt' else rss)(connection.dml, host, args)
        connection.close()
    finally:
        host.stop()


if __name__ == '__main__':
    main()
