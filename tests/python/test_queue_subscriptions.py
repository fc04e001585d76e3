"""Subscriptions, listens and item subscriptions against the script's hold on their queue and the posting
threads they share: once the script lets go of a queue, every request posting to it ends as a cancel ends
it (locally and over a Connection, whether or not a change comes), and a queue the script still holds keeps
its requests; thousands of subscriptions post on a few threads, each queue in order, and an unread queue
holds back its own subscription alone."""
import os
import uuid

import pytest

import velrun
from conftest import until_completion
import host_process

cap = pytest.importorskip('velrun_capsule_test')
common, dml, con, plain, qarn, tol = velrun.common, velrun.dml, velrun.connectivity, velrun.plain, velrun.qarn, \
    velrun.tol
U = plain.Unit

ROOT = ('.', 'engine::virtual_root')
SCHEMA = 'schema 198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 304:5:1:0\n'
PATIENCE = 30
POSTING_THREADS = int(os.environ.get('VELRUN_POSTING_THREADS', '4'))


def eventually(done, seconds=PATIENCE):
    import time
    end = time.monotonic() + seconds
    while not done() and time.monotonic() < end:
        time.sleep(0.02)
    return done()


def thread_count():
    return len(os.listdir('/proc/self/task'))


def red(n):
    key = U(plain.GUID, common.Guid(f'{n:08X}-0000-4000-8000-000000000000'), [('PrimaryKey', None)])
    return U({'ID': key, 'n': (plain.DWORD, n), 'Color': 'red'}, traits=[('Is', 'Example::Item')])


def tree_item(key, parents):
    return qarn.Item(value={'key': key, 'name': key[0], 'display_name': key[0], 'parents': parents}).to_unit()


def seed(service):
    for type_id in ('engine::virtual_root', 'machine'):
        service.dml.create(qarn.ItemType(value={'type_id': type_id, 'parents': []}).to_unit())
    service.dml.create(tree_item(ROOT, []))
    service.dml.create(tree_item(('m0', 'machine'), [ROOT]))


class Local:
    """A host connection over a new in-memory database and the pair's activity processor double."""

    def __init__(self, folder, monkeypatch):
        self.pair = con._test_local_pair('in-memory://')
        self.raw_id = uuid.uuid4().bytes_le
        self.service, error = cap.register_pair(self.raw_id, con.PROTO_ZOQ, self.pair)
        assert error is None
        self.host = None

    def close(self):
        cap.unregister(self.raw_id)


class Remote:
    """A Connection("zoq") to the test host serving an in-memory core, with the activity service."""

    def __init__(self, folder, monkeypatch):
        self.host = host_process.Host(folder, settings=SCHEMA, extra=['--core', 'in-memory://', '--update-wait', '100'])
        self.host.guard_against_hangs(240)
        monkeypatch.setenv('VELRUN_PIPE_DIR', self.host.pipes)
        self.service = con.Connection('zoq')

    def close(self):
        self.service.close()
        self.host.stop()


@pytest.fixture(params=['local', 'connection'])
def road(request, tmp_path, monkeypatch):
    if request.param == 'connection':
        host_process.skip_without_host()
    opened = (Local if request.param == 'local' else Remote)(str(tmp_path), monkeypatch)
    try:
        seed(opened.service)
        yield opened
    finally:
        opened.close()


def activities():
    return dml.ViewSpec(U({}, traits=[('Is', 'Tol::History::Plain::Activity')]))


# Each kind: how to start it into a queue, and a change that it reports (the n-th).
KINDS = {
    'subscribe': (lambda s, t, q: s.dml.subscribe(dml.ViewSpec({'Color': 'red'}), q),
                  lambda s, n: s.dml.create(red(n))),
    'listen': (lambda s, t, q: s.tol.listen(activities(), q),
               lambda s, n: s.tol.launch_command(command=common.create_guid())),
    'subscribe_to_children': (lambda s, t, q: t.subscribe_to_children(key=ROOT, queue=q, report=False),
                              lambda s, n: s.dml.create(tree_item((f'm{n + 1}', 'machine'), [ROOT]))),
    'subscribe_to_item': (lambda s, t, q: t.subscribe_to_item(key=('m0', 'machine'), queue=q, report=False),
                          lambda s, n: s.dml.update(key=dml.get_object_key(tree_item(('m0', 'machine'), [ROOT])),
                                                    diff={'DisplayedName': f'name {n}'})),
}


@pytest.mark.parametrize('kind', list(KINDS))
@pytest.mark.parametrize('after', ['no change', 'changes', 'changes past a full queue'])
def test_letting_go_of_the_queue_ends_the_request(road, kind, after):
    """Requests whose queue the script dropped end as a cancel ends them: cancel_action answers False, their
    posters and the host's interests go, and no thread stays behind. The request whose queue the script
    still holds goes on."""
    start, make_change = KINDS[kind]
    service = road.service
    tree = service.qarn.open_global_tree()
    kept = common.Queue(size_limit=None)
    kept_action = start(service, tree, kept)
    posters, threads = common._test_live_posters(), thread_count()
    added = road.host.calls('AddInterest') if road.host else 0
    removed = road.host.calls('RemoveInterest') if road.host else 0

    size = 2 if after == 'changes past a full queue' else None
    dropped = [start(service, tree, common.Queue(size_limit=size)) for _ in range(20)]
    if after != 'no change':
        for n in range(3):  # past a full queue, a poster holds what it cannot hand over
            make_change(service, n)
        assert kept.get(timeout=PATIENCE) is not None

    assert eventually(lambda: common._test_live_posters() <= posters), (common._test_live_posters(), posters)
    assert [common.cancel_action(action) for action in dropped] == [False] * 20
    if road.host:
        # Every interest added for them was removed again: the host holds none of them.
        assert eventually(lambda: road.host.calls('RemoveInterest') - removed ==
                          road.host.calls('AddInterest') - added), road.host.recorded()[-10:]
    assert eventually(lambda: thread_count() <= threads + POSTING_THREADS), (thread_count(), threads)

    make_change(service, 10)  # the kept one still runs
    assert kept.get(timeout=PATIENCE) is not None
    assert common.cancel_action(kept_action)
    assert until_completion(kept, timeout=PATIENCE)[-1].type_id == common.MESSAGE_TYPE_COMPLETION


def key_number(message):
    return int(str(message.key.ref).split('-')[0], 16)


# COUNT subscriptions of one database, each into its own unbounded queue, and one into a queue never read,
# then CHANGES creates: every read queue gets every change in order, the unread one ends past its backlog,
# and the changes bring no more threads than the posting pool's bound.
FANOUT_SCRIPT = """
    import sys, velrun
    sys.path.insert(0, sys.argv[3])
    from test_queue_subscriptions import key_number, red, thread_count
    from conftest import chain_codes, until_completion
    c, d = velrun.common, velrun.dml
    count, changes = int(sys.argv[1]), int(sys.argv[2])
    db = velrun.connectivity.DmlDatabase('in-memory://')
    spec = d.ViewSpec({'Color': 'red'})
    unread = c.Queue(size_limit=5)
    unread_action = db.dml.subscribe(spec, unread, report=False)
    queues = [c.Queue(size_limit=None) for _ in range(count)]
    actions = [db.dml.subscribe(spec, q, report=False) for q in queues]
    base = most = thread_count()
    for n in range(changes):
        db.dml.create(red(n))
        most = max(most, thread_count())
    in_order = 0
    for q in queues:
        got = [q.get(timeout=60) for _ in range(changes)]
        in_order += None not in got and [key_number(m) for m in got] == list(range(changes))
        most = max(most, thread_count())
    ended = until_completion(unread, timeout=60)
    print(in_order, most - base)
    print([key_number(m) for m in ended[:-1]] == list(range(5)), hex(chain_codes(ended[-1].result)[0]),
          c.cancel_action(unread_action))
    print(sum(c.cancel_action(a) for a in actions))
    db.close()
"""


@pytest.mark.parametrize('count', [2000, 5000])
def test_thousands_of_subscriptions_share_the_posting_threads(python, monkeypatch, count):
    """With a single posting thread: had the unread queue's subscription held it, no other queue would
    get its changes."""
    monkeypatch.setenv('VELRUN_POSTING_THREADS', '1')
    monkeypatch.setenv('VELRUN_SUBSCRIPTION_BACKLOG', '20')
    done = python(FANOUT_SCRIPT, args=(str(count), '30', os.path.dirname(__file__)), timeout=900)
    assert done.returncode == 0, done.stderr
    (in_order, more), unread, (running,) = [line.split() for line in done.stdout.splitlines()]
    assert int(in_order) == count
    assert int(more) <= 1, f'{more} threads came with the changes'
    assert unread == ['True', hex(0x01FA003B), 'False']
    assert int(running) == count


def test_cancel_close_and_drop_race_deliveries():
    """A writer creates while the script cancels some subscriptions, drops the queues of others and closes
    the database under the rest, each at a random moment: every queue kept ends with its completion after a
    gapless run of the changes, in order, nothing after it, and every poster goes."""
    import random
    import threading
    import time
    chance = random.Random(101)
    posters = common._test_live_posters()
    for _ in range(20):
        database = con.DmlDatabase('in-memory://')
        queues = [common.Queue(size_limit=chance.choice([2, None])) for _ in range(12)]
        actions = [database.dml.subscribe(dml.ViewSpec({'Color': 'red'}), q, report=False) for q in queues]
        stop = threading.Event()

        def write():
            n = 0
            while not stop.is_set():
                try:
                    database.dml.create(red(n))
                except velrun.Exception:
                    return  # closed under it
                n += 1

        writer = threading.Thread(target=write)
        writer.start()
        time.sleep(chance.random() * 0.05)
        for i in range(0, 12, 3):
            common.cancel_action(actions[i])
        for i in range(1, 12, 3):
            queues[i] = None
        time.sleep(chance.random() * 0.05)
        database.close()
        stop.set()
        writer.join()
        for queue in queues:
            if queue is None:
                continue
            messages = until_completion(queue, timeout=PATIENCE)
            assert [key_number(m) for m in messages[:-1]] == list(range(len(messages) - 1))
            assert queue.get(timeout=0.05) is None
    assert eventually(lambda: common._test_live_posters() <= posters), (common._test_live_posters(), posters)
