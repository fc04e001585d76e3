"""The signal sweep: one SIGINT at a uniformly random moment into every entry point that waits, on every
road (a local database in memory, on a first-schema file and on a second-schema file, and a Connection
to the test host), round after round. Each call answers by the one rule of docs/pyruntime.md; what
the sweep made stays, nothing of an interrupted call lives on, and the files stay whole.

VELRUN_SWEEP_ROUNDS (default 60) and VELRUN_SWEEP_SEEDS (default "1", a comma-separated list: one
process per seed and road) give the long form, e.g. 500 rounds over seeds 1,2,3. The sweep prints
how long the interrupted calls took to answer the signal; it asserts no time."""
import os
import subprocess
import sys

import pytest

from conftest import popen_interruptible, communicate_or_dump
from test_remote_dml import serving  # noqa: F401 (the fixture)

ROUNDS = int(os.environ.get('VELRUN_SWEEP_ROUNDS', '60'))
SEEDS = [int(seed) for seed in os.environ.get('VELRUN_SWEEP_SEEDS', '1').split(',')]

SWEEP = r"""
import os, random, signal, sqlite3, statistics, sys, threading, time
import velrun
sys.path.insert(0, sys.argv[1])
from conftest import chain_codes as codes
from test_qarn_tree import seed as seed_tree
road, seed, rounds = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
c, d, cx, p = velrun.common, velrun.dml, velrun.connectivity, velrun.plain
U = p.Unit
INTERRUPTED = 0x01FA0014
JOB_WRAPPER = 0xF90004
# A signal sent this long before the module last ran the handlers reached the main thread before
# that: the module saw it.
MARGIN = 0.001
rng = random.Random(seed)
main_thread = threading.main_thread().ident
MISSING = object()
failures = []


def fail(text):
    failures.append(text)
    print('FAIL', text, flush=True)


def key(n):
    return U(p.GUID, c.Guid(f'{n:08X}-0000-4000-8000-000000000000'), [('PrimaryKey', None)])


def item(n, kind='item'):
    return U({'ID': key(n), 'Kind': kind, 'N': (p.DWORD, n), 'Group': (p.DWORD, n % 10)},
             traits=[('Is', 'Sweep::Item')])


def threads():
    return len(os.listdir('/proc/self/task'))


remote = road == 'connection'
holder = cx.Connection('zoq') if remote else cx.DmlDatabase(road)
dml = holder.dml
COUNT = 300
for n in range(COUNT):
    dml.create(item(n))
if remote:
    seed_tree(dml)
live = set(range(COUNT))      # the items that are there
made = []                     # numbers of the creates that returned (or completed before the signal)
next_made = [10 ** 6]
subscriptions = []            # (queue, how the subscribe call ended)
ACTIVITIES = d.ViewSpec(U({}, traits=[('Is', 'Tol::History::Plain::Activity')]))


def pick():
    return rng.choice(sorted(live)) if live else None


def replenish(group=None):
    # Puts back what deletes took, outside the sweep's signals.
    for n in range(COUNT):
        if n not in live and (group is None or n % 10 == group):
            dml.create(item(n), mode=d.CREATE_IF_NOT_EXIST)
            live.add(n)


# Entry points: name -> a function that prepares one round and returns (call, after), `after(value,
# error)` doing what the round leaves to check or clean (value MISSING when the call raised).
def select_round():
    return lambda: dml.select(d.ViewSpec({'Kind': 'item'})), None


def select_one_round(method):
    def prepare():
        n = pick()
        return lambda: method(d.ViewSpec({'Kind': 'item', 'N': (p.DWORD, n)})), None
    return prepare


def create_round():
    n = next_made[0]
    next_made[0] += 1

    def after(value, error):
        if value is not MISSING or codes(error) == [INTERRUPTED]:
            made.append(n)  # returned, or completed before the cancel reached it: it is there
    return lambda: dml.create(item(n, kind='made')), after


def update_round():
    n = pick()
    return lambda: dml.update(key=key(n), diff={'Touched': (p.DWORD, n)}), None


def delete_round():
    n = pick()

    def after(value, error):
        if not dml.select(d.ViewSpec({'Kind': 'item', 'N': (p.DWORD, n)})):
            live.discard(n)
        replenish(n % 10)
    return lambda: dml.delete(key=key(n)), after


def update_pattern_round():
    g = rng.randrange(10)
    return lambda: dml.update(pattern={'Kind': 'item', 'Group': (p.DWORD, g)}, diff={'Touched': (p.DWORD, g)}), None


def delete_pattern_round():
    g = rng.randrange(10)

    def after(value, error):
        there = {u['N'].assemble()[1] for u in dml.select(d.ViewSpec({'Kind': 'item', 'Group': (p.DWORD, g)}))}
        for n in range(g, COUNT, 10):
            if n not in there:
                live.discard(n)
        replenish(g)
    return lambda: dml.delete(pattern={'Kind': 'item', 'Group': (p.DWORD, g)}), after


def subscribe_round():
    queue = c.Queue(size_limit=None)
    report = rng.choice([None, True, False])

    def after(value, error):
        if value is not MISSING:
            c.cancel_action(value)
        subscriptions.append((queue, 'returned' if value is not MISSING else 'raised' if error else 'lost'))
    kwargs = {} if report is None else {'report': report}
    return lambda: dml.subscribe(d.ViewSpec({'Kind': 'item'}), queue, **kwargs), after


def listen_round():
    queue = c.Queue(size_limit=None)

    def after(value, error):
        if value is not MISSING:
            c.cancel_action(value)
    return lambda: holder.tol.listen(ACTIVITIES, queue), after


def tree_round():
    return lambda: holder.qarn.open_global_tree(), None


def open_round():
    def after(value, error):
        if value is not MISSING:
            value.close()
    return lambda: cx.Connection('zoq'), after


def get_round():
    queue = c.Queue(size_limit=None)
    timeout = rng.uniform(0.005, 0.15)
    put_at = rng.uniform(0, timeout * 1.2) if rng.random() < 0.5 else None
    putter = threading.Timer(put_at, lambda: queue.put('put')) if put_at is not None else None
    if putter is not None:
        putter.start()

    def after(value, error):
        if putter is not None:
            putter.join()
        left = [str(m) for m in queue.pop_all()]
        taken = [] if value in (MISSING, None) else [str(value)]
        if taken + left != (['put'] if putter is not None else []):
            fail('get: the queue holds %s after the get took %s' % (left, taken))
    return lambda: queue.get(timeout=timeout), after


def event_round():
    event = c.Event(manual=rng.random() < 0.5)
    timeout = rng.uniform(0.005, 0.15)
    set_at = rng.uniform(0, timeout * 1.2) if rng.random() < 0.5 else None
    setter = threading.Timer(set_at, event.set) if set_at is not None else None
    if setter is not None:
        setter.start()

    def after(value, error):
        if setter is not None:
            setter.join()
        still = event.wait(timeout=0)
        if setter is not None and value is not True and not still:
            fail('event: the set was lost (wait gave %r)' % (value,))
    return lambda: event.wait(timeout=timeout), after


ENTRIES = {
    'select': select_round, 'select0': select_one_round(dml.select0), 'select1': select_one_round(dml.select1),
    'create': create_round, 'update': update_round, 'delete': delete_round,
    'update by pattern': update_pattern_round, 'delete by pattern': delete_pattern_round,
    'subscribe': subscribe_round, 'get': get_round, 'event wait': event_round,
}
if remote:
    ENTRIES.update({'listen': listen_round, 'open_global_tree': tree_round, 'Connection': open_round})
WAITS = ('get', 'event wait')
spans = {}
answers = {name: [] for name in ENTRIES}
windows = []

# Warm-up: each entry once without a signal, which also measures it.
for name, prepare in ENTRIES.items():
    call, after = prepare()
    start = time.monotonic()
    value = call()
    spans[name] = [time.monotonic() - start]
    if after is not None:
        after(value, None)
time.sleep(2)
baseline = threads()

for round_ in range(rounds):
    name = rng.choice(sorted(ENTRIES))
    call, after = ENTRIES[name]()
    span = statistics.median(spans[name][-7:])
    delay = rng.uniform(0, span * 1.25 + 0.002)
    sent, begun = [], []

    def shoot():
        while not begun:
            time.sleep(0.0001)
        time.sleep(max(0.0, begun[0] + delay - time.monotonic()))
        signal.pthread_kill(main_thread, signal.SIGINT)
        sent.append(time.monotonic())
    shooter = threading.Thread(target=shoot)
    value, error, interrupted, answered = MISSING, None, False, None
    shooter.start()
    try:
        try:
            begun.append(time.monotonic())
            value = call()
            spans[name].append(time.monotonic() - begun[0])
        except velrun.Exception as exc:
            answered = time.monotonic()
            error = exc.to_error()
        shooter.join()
        time.sleep(0.001)
        time.sleep(0.001)
    except KeyboardInterrupt:
        interrupted = True
    shooter.join()
    last_check = c._test_last_signal_check()
    where = '%s round %d (%s)' % (road, round_, name)
    if error is not None:
        chain = codes(error)
        if name in WAITS:
            fail('%s: raised %s' % (where, [hex(x) for x in chain]))
        elif INTERRUPTED not in chain or chain[0] == JOB_WRAPPER or error.to_exit_code() != 124:
            fail('%s: raised %s' % (where, [hex(x) for x in chain]))
        elif interrupted:
            fail('%s: answered the signal and raised KeyboardInterrupt too' % where)
        else:
            answers[name].append(answered - sent[0])
    elif not interrupted:
        fail('%s: returned and the signal went unseen' % where)
    elif (value is not MISSING or name not in WAITS) and sent[0] < last_check - MARGIN:
        # KeyboardInterrupt outside the call although the module looked after the signal came.
        fail('%s: KeyboardInterrupt %.4f s after the module had seen the signal' % (where, last_check - sent[0]))
    elif value is MISSING and name not in WAITS:
        windows.append(name)  # the signal came after the call's last look: its result is the script's loss
    if after is not None:
        after(value, error)

# Nothing of an interrupted call lives on: a last write reaches no subscription's queue (but one
# whose id a signal in Python's few instructions after the call took, which the sweep ends now).
time.sleep(1)
for queue, how in subscriptions:
    queue.pop_all()
late = COUNT + 10 ** 5
dml.create(item(late))
time.sleep(0.5)
for queue, how in subscriptions:
    messages = queue.pop_all()
    if not messages:
        continue
    if how != 'lost':
        fail('a subscription whose call %s still delivers %s' % (how, [m.type_id for m in messages]))
    c.cancel_action(messages[0].action_id)
dml.delete(key=key(late))
for _ in range(150):  # idle pool workers end after VELRUN_POOL_IDLE_WAIT_MS
    if threads() <= baseline:
        break
    time.sleep(0.1)
if threads() > baseline:
    fail('%d threads after an idle wait, %d before the sweep' % (threads(), baseline))
there = {u['N'].assemble()[1] for u in dml.select(d.ViewSpec({'Kind': 'made'}, {'LimitOptions': (p.DWORD, 100000)}))}
if not set(made) <= there:
    fail('creates that returned are gone: %s' % sorted(set(made) - there)[:10])
holder.close()
if road.startswith('sqlite'):
    path = road.split('://', 1)[1]
    with sqlite3.connect(path) as check:
        result = check.execute('PRAGMA integrity_check').fetchall()
    if result != [('ok',)]:
        fail('integrity check: %s' % result[:5])
    again = cx.DmlDatabase(road)
    if len(again.dml.select(d.ViewSpec({'Kind': 'made'}))) != len(there):
        fail('the reopened file does not answer as before')
    again.close()
for name, times in sorted(answers.items()):
    if times:
        times.sort()
        print('answered %-18s %4d  median %.3f s  p90 %.3f s  max %.3f s' % (
            name, len(times), times[len(times) // 2], times[int(len(times) * 0.9)], times[-1]))
print('windows', len(windows), ' '.join(sorted(set(windows))))
print('done', len(failures))
"""


def run_sweep(road, seed):
    proc = popen_interruptible([sys.executable, '-c', SWEEP, os.path.dirname(__file__), road, str(seed), str(ROUNDS)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, VELRUN_POOL_IDLE_WAIT_MS='300'))
    out, err = communicate_or_dump(proc, 120 + ROUNDS * 5)
    print(f'{road} seed {seed}:\n{out}')
    assert proc.returncode == 0, err[-4000:]
    assert out.splitlines()[-1] == 'done 0', out


@pytest.mark.parametrize('seed', SEEDS)
@pytest.mark.parametrize('scheme', ['in-memory', 'sqlite', 'sqlite-v2'])
def test_the_signal_sweep_on_a_local_database(tmp_path, scheme, seed):
    road = 'in-memory://' if scheme == 'in-memory' else f'{scheme}://{tmp_path}/sweep.db3'
    run_sweep(road, seed)


@pytest.mark.parametrize('seed', SEEDS)
def test_the_signal_sweep_over_a_connection(serving, seed):
    serving()
    run_sweep('connection', seed)
