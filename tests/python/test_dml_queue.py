"""Dml reports and subscriptions into a queue, as a script sees them."""
import threading

import pytest
import velrun
from conftest import chain_codes, error_of, until_completion

common, dml, connectivity, plain = velrun.common, velrun.dml, velrun.connectivity, velrun.plain
U = plain.Unit

DML_TYPES = (5, 6, 7, 8, 9)


def item(n, color='red', source=False, **more):
    """An "Example::Item" keyed by the GUID with n as its first group."""
    key = U(plain.GUID, common.Guid(f'{n:08X}-0000-0000-0000-000000000000'), [('PrimaryKey', None)])
    traits = [('Is', 'Example::Item')] + ([('Source', 'site')] if source else [])
    return U({'ID': key, 'n': (plain.DWORD, n), 'Color': color, **more}, traits=traits)


def key_number(message):
    """The n of the item a message is about, read from its key."""
    return int(str(message.key.ref).split('-')[0], 16)


def red(**kwargs):
    return dml.ViewSpec({'Color': 'red'}, **kwargs)


def sqlite_v2_store_type():
    try:
        connectivity.DmlDatabase('sqlite-v2:///nonexistent-folder/store.db3')
    except velrun.Exception as exc:
        return 'Cannot create object store type' not in str(exc)
    return True


SQLITE_V2 = pytest.mark.skipif(not sqlite_v2_store_type(), reason='no "sqlite-v2://" store type in this build')


@pytest.fixture(params=['in-memory', pytest.param('sqlite-v2', marks=SQLITE_V2)])
def database(request, tmp_path):
    config = 'in-memory://' if request.param == 'in-memory' else f'sqlite-v2://{tmp_path}/store.db3'
    db = connectivity.DmlDatabase(config, user_data='db data')
    yield db
    db.close()


@pytest.fixture
def service(database):
    return database.dml


def take(queue, count, timeout=10):
    messages = []
    while len(messages) < count:
        message = queue.get(timeout=timeout)
        assert message is not None, f'only {len(messages)} of {count} messages arrived'
        messages.append(message)
    return messages


def test_report_posts_objects_then_report_completion_then_completion(service):
    for n, color in [(1, 'red'), (2, 'blue'), (3, 'red')]:
        service.create(item(n, color))
    queue = common.Queue()
    action = service.report(red(), queue)
    assert isinstance(action, int) and action > 0
    messages = until_completion(queue)
    assert [m.type_id for m in messages] == [5, 5, 6, 3]
    assert all(m.action_id == action and m.user_data == 'db data' for m in messages)
    assert all(m.connection_id == messages[0].connection_id for m in messages)
    reports = messages[:2]
    assert sorted(key_number(m) for m in reports) == [1, 3]
    for m in reports:
        assert m.id == dml.get_object_id(m.object) == dml.get_id_by_key(m.key)
        assert m.key == dml.get_object_key(m.object)
        assert str(m) == f"<report id='{m.id}' action='{action}'>\n{m.object}\n</report>"
    assert str(messages[2]) == f"<dml-report-completion action='{action}'/>"
    assert str(messages[3]) == f"<successfull-completion action='{action}'/>"

    # An empty view: the two completions only.
    action = service.report(dml.ViewSpec({'Color': 'green'}), queue, user_data=None)
    messages = until_completion(queue)
    assert [m.type_id for m in messages] == [6, 3]
    assert [m.user_data for m in messages] == [None, None]  # the keyword, even None, replaces the default


def test_changes_carry_action_id_user_data_and_texts(service):
    first = item(1)
    service.create(first)
    queue = common.Queue()
    action = service.subscribe(red(), queue, report=True, user_data={'mine': 1})
    assert [m.type_id for m in take(queue, 2)] == [5, 6]
    service.create(item(2))
    service.update(key=dml.get_object_key(first), diff={'Size': (plain.DWORD, 7)})
    service.delete(key=dml.get_object_key(first))
    created, updated, deleted = take(queue, 3)
    assert [m.type_id for m in (created, updated, deleted)] == [7, 8, 9]
    assert all(m.action_id == action and m.user_data == {'mine': 1} for m in (created, updated, deleted))
    assert created.id == dml.get_object_id(created.object) and key_number(created) == 2
    assert updated.id == deleted.id == dml.get_object_id(first)
    assert str(deleted) == f"<delete id='{deleted.id}' action='{action}'/>"
    text = str(updated)
    assert text == f"<update id='{updated.id}' action='{action}'>\n{updated.diff}\n</update>"
    assert 'Size' in text
    with pytest.raises(AttributeError):
        deleted.object
    with pytest.raises(AttributeError):
        updated.object
    # Each read gives a new Unit over the same unit.
    k1, k2 = created.key, created.key
    assert k1 is not k2 and k1 == k2
    assert common.cancel_action(action) is True
    end = until_completion(queue)
    assert [m.type_id for m in end] == [3] and f"<completion action='{action}'>" in str(end[0])
    assert common.cancel_action(action) is False


@pytest.mark.parametrize('report, first', [(True, [5, 6]), (False, []), (None, [7]), ('absent', [7])])
def test_subscribe_report_keyword(service, report, first):
    service.create(item(1))
    queue = common.Queue()
    kwargs = {} if report == 'absent' else {'report': report}
    action = service.subscribe(red(), queue, **kwargs)
    # Without a report the objects of the view arrive as created (report=None); report=False
    # subscribes with "LimitOptions" 0, so nothing of the view arrives.
    messages = take(queue, len(first)) if first else []
    assert [m.type_id for m in messages] == first
    # The subscription is set up on a worker; with report=False nothing tells when it is, so objects
    # are created until one is seen.
    n, change = 1, None
    while change is None and n < 100:
        n += 1
        service.create(item(n))
        change = queue.get(timeout=0.1)
    assert change is not None and change.type_id == 7 and key_number(change) >= 2
    common.cancel_action(action)
    # Objects created before the cancel may still be announced ahead of the completion.
    end = [m.type_id for m in until_completion(queue)]
    assert end[-1] == 3 and set(end[:-1]) <= {7}


def test_syncsite_filters_report_and_subscribe(service):
    service.create(item(1, source=True))
    service.create(item(2))
    queue = common.Queue()
    service.report(red(syncsite=False), queue)
    messages = until_completion(queue)
    assert [(m.type_id, key_number(m) if m.type_id == 5 else None) for m in messages] == [(5, 2), (6, None), (3, None)]

    action = service.subscribe(red(syncsite=True), queue, report=True)
    reported = take(queue, 2)
    assert [(m.type_id, key_number(m) if m.type_id == 5 else None) for m in reported] == [(5, 1), (6, None)]
    service.create(item(3))               # fails the test: no message
    service.create(item(4, source=True))  # passes
    service.delete(key=dml.get_object_key(item(2)))  # existed before, never passed: no message
    service.delete(key=dml.get_object_key(item(1)))
    changes = take(queue, 2)
    assert [(m.type_id, key_number(m)) for m in changes] == [(7, 4), (9, 1)]
    common.cancel_action(action)
    assert [m.type_id for m in until_completion(queue)] == [3]


def test_argument_errors(service):
    queue = common.Queue()
    for call in [lambda: service.report(red(), None), lambda: service.subscribe(red(), None, report=True)]:
        assert chain_codes(error_of(call))[:2] == [0x01FA000A, 0x01FA0004]
    assert chain_codes(error_of(service.report, None, queue))[:2] == [0x01FA000A, 0x01FA002E]
    assert chain_codes(error_of(service.report, red()))[:2] == [0x01FA000A, 0x01FA0024]
    assert chain_codes(error_of(service.report, red(), queue, report=True))[:2] == [0x01FA000A, 0x01FA0024]
    assert chain_codes(error_of(service.report, 5, queue))[:2] == [0x01FA000A, 0x01FA002E]
    assert not queue


def test_closed_database_completes_with_its_error(database):
    service = database.dml
    database.close()
    queue = common.Queue()
    action = service.report(red(), queue)
    messages = until_completion(queue)
    assert [m.type_id for m in messages] == [3]
    # The result leads with what failed, as a raised error does: no job description on top.
    assert chain_codes(messages[0].result)[0] == 0x01FA0013 and str(database.id) in str(messages[0])
    assert 'ASYNC:' not in str(messages[0]) and 'ASYNC:' not in repr(messages[0].result)
    assert messages[0].action_id == action


def test_a_subscription_ends_with_an_error_when_its_database_closes():
    database = connectivity.DmlDatabase('in-memory://')
    service = database.dml
    queue = common.Queue()
    action = service.subscribe(red(), queue, report=True)
    assert [m.type_id for m in take(queue, 1)] == [6]
    database.close()
    messages = until_completion(queue)
    assert [m.type_id for m in messages] == [3] and messages[0].action_id == action
    assert chain_codes(messages[0].result)[0] in (0xF90002, 0xFC0017)
    assert 'Unidentified job' not in str(messages[0])


def test_exit_with_a_subscription_running(python):
    done = python("""
        import velrun
        U, common = velrun.plain.Unit, velrun.common
        db = velrun.connectivity.DmlDatabase('in-memory://')
        for n in range(1, 6):
            key = U(velrun.plain.GUID, common.Guid('%08X-0000-0000-0000-000000000000' % n), [('PrimaryKey', None)])
            db.dml.create({'ID': key, 'Color': 'red'})
        queue = common.Queue(size_limit=1)  # the report waits for room that never comes
        db.dml.subscribe(velrun.dml.ViewSpec({'Color': 'red'}), queue, report=True)
        print('subscribed')
    """, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == 'subscribed'


def test_help_shows_the_parameters(service):
    import inspect
    assert str(inspect.signature(service.report)) == '(query, queue, *, user_data=None)'
    assert str(inspect.signature(service.subscribe)) == '(query, queue, *, user_data=None, report=None)'


def test_bounded_queue_holds_back_the_report_until_read(service):
    for n in range(1, 21):
        service.create(item(n))
    queue = common.Queue(size_limit=3)
    service.report(red(), queue)
    messages = until_completion(queue)
    assert [m.type_id for m in messages] == [5] * 20 + [6, 3]
    assert sorted(key_number(m) for m in messages[:20]) == list(range(1, 21))


@pytest.mark.parametrize('report', [False, True])
def test_subscribe_returns_once_the_subscription_is_registered(service, report):
    """What was committed before the call never arrives as a change; what is committed after it
    always arrives."""
    for n in range(1, 401, 2):
        service.create(item(n))
        queue = common.Queue(size_limit=None)
        action = service.subscribe(red(), queue, report=report)
        service.create(item(n + 1))
        seen = []
        while not seen or seen[-1] != (7, n + 1):
            message = queue.get(timeout=10)
            assert message is not None, f'round {n}: the change after the call never came, {seen}'
            seen.append((message.type_id, key_number(message) if message.type_id in (5, 7) else None))
        assert (7, n) not in seen, f'round {n}: {seen}'
        if report:
            assert (5, n) in seen and seen.index((6, None)) == len(seen) - 2
        common.cancel_action(action)
        assert [m.type_id for m in until_completion(queue)] == [3]


def test_subscribe_with_a_report_into_a_full_queue_returns(service):
    for n in range(1, 101):
        service.create(item(n))
    queue = common.Queue(size_limit=1)
    action = service.subscribe(red(), queue, report=True)
    assert [m.type_id for m in take(queue, 101)] == [5] * 100 + [6]
    common.cancel_action(action)
    assert [m.type_id for m in until_completion(queue)] == [3]


def test_an_unread_queue_holds_back_its_own_subscription_alone(service):
    stalled = common.Queue(size_limit=10)
    stalled_action = service.subscribe(red(), stalled, report=True)
    live = common.Queue(size_limit=None)
    live_action = service.subscribe(red(), live, report=True)
    assert [m.type_id for m in take(stalled, 1)] == [6]
    assert [m.type_id for m in take(live, 1)] == [6]
    for n in range(1, 1001):
        service.create(item(n))
    received = take(live, 1000)
    assert [m.type_id for m in received] == [7] * 1000
    assert [key_number(m) for m in received] == list(range(1, 1001))
    # Drained, the first queue gets the same changes, in order.
    held = take(stalled, 1000)
    assert [key_number(m) for m in held] == list(range(1, 1001))
    for queue, action in ((stalled, stalled_action), (live, live_action)):
        common.cancel_action(action)
        assert [m.type_id for m in until_completion(queue)] == [3]


def test_threads_on_one_service_see_every_change_once(service):
    """Subscriptions, creates and selects from several Python threads on one service: each
    subscription sees every object exactly once, in its initial report or as created."""
    expected = sorted(n for t in range(1, 5) for n in range(1000 * t, 1000 * t + 25))
    subscribers = []  # (queue, action)
    lock = threading.Lock()
    errors = []

    def subscribe():
        queue = common.Queue(size_limit=None)
        action = service.subscribe(red(), queue, report=True)
        with lock:
            subscribers.append((queue, action))

    def worker(base):
        try:
            subscribe()
            for n in range(base, base + 25):
                service.create(item(n))
                assert len(service.select(dml.ViewSpec({'n': (plain.DWORD, n)}))) == 1
        except Exception as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    subscribe()
    threads = [threading.Thread(target=worker, args=(1000 * t,)) for t in range(1, 5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(subscribers) == 5
    for queue, action in subscribers:
        seen, completed = [], False
        while len(seen) < len(expected) or not completed:
            m = queue.get(timeout=10)
            assert m is not None, f'{len(seen)} of {len(expected)} objects seen'
            if m.type_id == 6:
                completed = True
                continue
            assert m.type_id == (7 if completed else 5)
            seen.append(key_number(m))
        assert sorted(seen) == expected  # each once
        assert queue.get(timeout=0.2) is None
        common.cancel_action(action)
        assert [m.type_id for m in until_completion(queue)] == [3]
    assert len(service.select(red())) == len(expected)


def test_the_example_runs(python):
    """examples/dml_example.py, which the README's first command runs."""
    import os
    path = os.path.join(os.path.dirname(__file__), '..', '..', 'examples', 'dml_example.py')
    with open(path) as source:
        done = python(source.read(), timeout=120)
    assert done.returncode == 0, done.stderr
    assert '<dml-report-completion action=' in done.stdout and '<delete id=' in done.stdout
    # The local part, then the same tour through a connection to the test host, which closes it.
    assert done.stdout.count('blue items after deleting them by pattern: 0') == 2, done.stdout
    assert done.stdout.rstrip().endswith(
        "connection closed: Connection is closed by explicit request. (user data 'example connection')")
