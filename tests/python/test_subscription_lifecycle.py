"""Subscriptions as a long-running script meets them: no posting thread outlives its subscription, and
an unread queue costs at most a bounded backlog. (Ctrl-C: test_signal_sweep.py.)"""
import gc
import os
import time
import weakref

import pytest
import velrun
from conftest import chain_codes, until_completion

common, dml, connectivity, plain = velrun.common, velrun.dml, velrun.connectivity, velrun.plain
U = plain.Unit

BACKLOG_ERROR = 0x01FA003B


def item(n, color='red'):
    key = U(plain.GUID, common.Guid(f'{n:08X}-0000-0000-0000-000000000000'), [('PrimaryKey', None)])
    return U({'ID': key, 'n': (plain.DWORD, n), 'Color': color}, traits=[('Is', 'Example::Item')])


def key_number(message):
    return int(str(message.key.ref).split('-')[0], 16)


def red():
    return dml.ViewSpec({'Color': 'red'})


def thread_count():
    return len(os.listdir('/proc/self/task'))


def eventually(done, seconds=10):
    end = time.monotonic() + seconds
    while not done() and time.monotonic() < end:
        time.sleep(0.02)
    return done()


@pytest.fixture(params=['in-memory', 'sqlite-v2'])
def config(request, tmp_path):
    if request.param == 'in-memory':
        return lambda name='store': 'in-memory://'
    return lambda name='store': f'sqlite-v2://{tmp_path}/{name}.db3'


def full_subscription(service, queue, first):
    """A subscription into `queue` whose poster holds a change it cannot hand over."""
    action = service.subscribe(red(), queue, report=False)
    for n in range(first, first + 20):
        service.create(item(n))
    assert eventually(lambda: bool(queue))
    return action


@pytest.mark.parametrize('end', ['cancel', 'close'])
def test_no_posting_thread_outlives_its_subscription(config, end):
    """A subscription into a full queue nobody reads ends, by a cancel or by the close of its
    database, without leaving its poster's thread blocked; the queue keeps what it held."""
    kept = []
    database = connectivity.DmlDatabase(config())

    def round(i):
        nonlocal database
        queue = common.Queue(size_limit=3)
        action = full_subscription(database.dml, queue, 100 * i)
        kept.append(queue)
        if end == 'cancel':
            common.cancel_action(action)
        else:
            database.close()
            database = connectivity.DmlDatabase(config(f'store{i}'))

    for i in range(5):  # the pools' workers and the first threads of the core
        round(i)
    assert eventually(lambda: all(q for q in kept))
    before = thread_count()
    for i in range(5, 35):
        round(i)
    assert eventually(lambda: thread_count() <= before + 3), (before, thread_count())
    database.close()
    for i, queue in enumerate(kept):  # what reached the queue before the end stays; nothing after
        messages = until_completion(queue)
        types = [m.type_id for m in messages]
        assert types[-1] == 3 and types[:-1] == [7] * (len(types) - 1) and len(types) <= 4, (
            i, len(types), [key_number(m) for m in messages[:5]], {m.action_id for m in messages})


def test_a_cancel_while_the_present_objects_replay_ends_the_subscription(config):
    """With `report` unset the present objects arrive as creations at the first read, in one go: a
    cancel_action meanwhile ends the subscription there, although the script reads on at once and
    so keeps making room in its queue."""
    database = connectivity.DmlDatabase(config())
    for n in range(2000):
        database.dml.create(item(n))
    for i in range(5):
        queue = common.Queue(size_limit=3)
        action = database.dml.subscribe(red(), queue)
        assert queue.get(timeout=10).type_id == 7  # the replay runs
        common.cancel_action(action)
        # What the poster held before the cancel reached the request may still come while the script
        # reads; the replay itself stops (before, all 2,000 came).
        types = [m.type_id for m in until_completion(queue)]
        assert types[-1] == 3 and types[:-1] == [7] * (len(types) - 1) and len(types) < 500, (i, len(types))
    database.close()


@pytest.mark.skipif(not hasattr(common, '_test_live_posters'), reason='test entries not built')
def test_letting_go_of_a_full_queue_lets_its_poster_go(config):
    """The poster waiting for room in a queue the script dropped gives up: the queue, and the user
    data it holds, are freed, and the subscription ends."""
    class Data:
        pass

    database = connectivity.DmlDatabase(config())
    posters = common._test_live_posters()
    data = Data()
    freed = weakref.ref(data)
    queue = common.Queue(size_limit=3)
    action = database.dml.subscribe(red(), queue, user_data=data)
    del data
    for n in range(20):
        database.dml.create(item(n))
    del queue
    gc.collect()
    assert eventually(lambda: freed() is None)
    assert eventually(lambda: common._test_live_posters() <= posters)
    assert not common.cancel_action(action)
    database.close()


BACKLOG_SCRIPT = """
    import sys, velrun
    sys.path.insert(0, sys.argv[2])
    from test_subscription_lifecycle import item, key_number, red
    from conftest import chain_codes, until_completion
    c = velrun.common
    db = velrun.connectivity.DmlDatabase(sys.argv[1])
    stalled = c.Queue(size_limit=10)
    stalled_action = db.dml.subscribe(red(), stalled)
    live = c.Queue(size_limit=None)
    live_action = db.dml.subscribe(red(), live)
    for n in range(1, 301):
        db.dml.create(item(n))
    messages = until_completion(stalled)
    print([m.type_id for m in messages[:-1]] == [7] * 10, [key_number(m) for m in messages[:-1]] == list(range(1, 11)))
    print(hex(chain_codes(messages[-1].result)[0]), messages[-1].result.text)
    print(c.cancel_action(stalled_action))  # already ended
    changes = [live.get(timeout=10) for _ in range(300)]
    print([key_number(m) for m in changes] == list(range(1, 301)))
    c.cancel_action(live_action)
    print([m.type_id for m in until_completion(live)])
    db.close()
"""


def test_a_subscription_past_its_backlog_ends_with_an_error_naming_the_bound(config, python, monkeypatch):
    """The queue holds what came first, in order, then the completion with the backlog error; a
    second subscription of the same database sees every change."""
    monkeypatch.setenv('VELRUN_SUBSCRIPTION_BACKLOG', '100')
    done = python(BACKLOG_SCRIPT, args=(config(), os.path.dirname(__file__)))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == 'True True'
    assert lines[1].startswith(hex(BACKLOG_ERROR)) and 'more than 100 messages' in lines[1]
    assert lines[2:] == ['False', 'True', '[3]']


@pytest.mark.parametrize('request_kind', ['subscribe', 'report'])
def test_a_cancel_ends_its_own_request_only(config, request_kind):
    """Cancelling a subscription or report while its initial report runs fails nothing else: a select
    sent meanwhile waits for the gate the cancelled request holds and then works."""
    import threading
    database = connectivity.DmlDatabase(config())
    service = database.dml
    for n in range(3000):
        service.create(item(n))
    other = dml.ViewSpec({'n': (plain.DWORD, 2999)})
    for _ in range(100):
        queue = common.Queue(size_limit=None)
        if request_kind == 'subscribe':
            worker = threading.Thread(target=service.subscribe, args=(red(), queue), kwargs={'report': True})
            worker.start()
        else:
            worker = None
            service.report(red(), queue)
        action = queue.get(timeout=10).action_id  # the report runs
        common.cancel_action(action)
        assert len(service.select(other)) == 1
        if worker is not None:
            worker.join()
        assert until_completion(queue)[-1].type_id == 3
    database.close()


LISTEN_BACKLOG_SCRIPT = """
    import sys, velrun
    sys.path.insert(0, sys.argv[1])
    from test_tol import Host, activities
    from conftest import chain_codes, until_completion
    c, t = velrun.common, velrun.tol
    host = Host()
    tol = host.service.tol
    stalled = c.Queue(size_limit=2)
    tol.listen(activities(), stalled, options=t.LISTEN_SCOPE)
    live = c.Queue(size_limit=None)
    live_action = tol.listen(activities(), live, options=t.LISTEN_SCOPE)
    launched = [tol.launch_command(command=c.create_guid()) for _ in range(60)]
    messages = until_completion(stalled)
    print([m.activity_id for m in messages[:-1]] == launched[:len(messages) - 1], len(messages) - 1)
    print(hex(chain_codes(messages[-1].result)[0]))
    print([live.get(timeout=10).activity_id for _ in range(60)] == launched)
    c.cancel_action(live_action)
    host.close()
"""


def test_a_listen_past_its_backlog_ends_alike(python, monkeypatch):
    pytest.importorskip('velrun_capsule_test')
    monkeypatch.setenv('VELRUN_SUBSCRIPTION_BACKLOG', '20')
    done = python(LISTEN_BACKLOG_SCRIPT, args=(os.path.dirname(__file__),))
    assert done.returncode == 0, done.stderr
    first, error, live = done.stdout.splitlines()
    assert first.split()[0] == 'True' and int(first.split()[1]) < 60
    assert error == hex(BACKLOG_ERROR)
    assert live == 'True'
