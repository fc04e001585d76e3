"""Ctrl-C at the end of a wait: a signal that comes just before what the call waits for is answered
by the call itself, by the one rule of docs/pyruntime.md, never by the script's next instruction."""
import os

import pytest

from conftest import run_python
from test_remote_dml import serving  # noqa: F401 (the fixture)

# Each row: the helper thread sends SIGINT, then at once lets the wait go (a put, a set), so that
# both are there when the main thread wakes. The wait raises KeyboardInterrupt and leaves what it
# waited for where it was.
LATE_SIGNAL_WAITS = """
    import os, signal, threading, time, velrun
    c = velrun.common

    def late(wait, let_go):
        def helper():
            time.sleep(0.2)  # the wait is on
            os.kill(os.getpid(), signal.SIGINT)
            let_go()
        thread = threading.Thread(target=helper)
        thread.start()
        try:
            wait()
            outcome = 'returned'
        except KeyboardInterrupt:
            outcome = 'KeyboardInterrupt'
        thread.join()
        return outcome

    queue = c.Queue(size_limit=None)
    print('get', late(queue.get, lambda: queue.put('late')), str(queue.pop()))
    timed = c.Queue(size_limit=None)
    print('get-timeout', late(lambda: timed.get(timeout=30), lambda: timed.put('late')), str(timed.pop()))
    for manual in (False, True):
        event = c.Event(manual=manual)
        print('event-wait', manual, late(event.wait, event.set), event.wait(timeout=0))
        event = c.Event(manual=manual)
        print('common-wait', manual, late(lambda: c.wait(event), event.set), event.wait(timeout=0))
"""


def test_a_signal_with_the_awaited_event_is_answered_by_the_wait():
    done = run_python(LATE_SIGNAL_WAITS)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        'get KeyboardInterrupt late',
        'get-timeout KeyboardInterrupt late',
        'event-wait False KeyboardInterrupt True',
        'common-wait False KeyboardInterrupt True',
        'event-wait True KeyboardInterrupt True',
        'common-wait True KeyboardInterrupt True',
    ]


# A request the host holds: once it has the request, the helper sends SIGINT and at once lets the
# host answer. The call raises velrun.Exception with 0x01FA0014 in its chain: alone when the answer
# came with the signal (a created object then stays), under the request's own error when the
# signal came first. An interrupted subscription is cancelled and waited for: a later write
# reaches its queue no more.
LATE_SIGNAL_REQUEST = """
    import os, pathlib, signal, sys, threading, time, velrun
    sys.path.insert(0, sys.argv[1])
    from test_remote_dml import ITEMS, item, key
    from conftest import chain_codes, until_completion
    c, d = velrun.common, velrun.dml
    settings, record, release, method, name = sys.argv[2:7]
    fresh = 100 * (1 + int(sys.argv[7]))  # numbers of this round's new objects
    connection = velrun.connectivity.Connection('dml')
    service = connection.dml
    service.create(item(1), mode=d.CREATE_IF_NOT_EXIST)
    queue = c.Queue(size_limit=None)
    calls = {
        'select': lambda: service.select(d.ViewSpec(ITEMS)),
        'create': lambda: service.create(item(fresh)),
        'update': lambda: service.update(key=key(1), diff={'Name': 'changed'}),
        'subscribe': lambda: service.subscribe(d.ViewSpec(ITEMS), queue, report=False),
    }
    def held():
        return pathlib.Path(record).read_text().count('call %s ' % method)
    before = held()
    with open(settings, 'a') as f:
        f.write('hold-file %s %s\\n' % (method, release))
    def helper():
        while held() == before:
            time.sleep(0.002)
        os.kill(os.getpid(), signal.SIGINT)
        pathlib.Path(release).touch()
    thread = threading.Thread(target=helper)
    thread.start()
    try:
        try:
            calls[name]()
            outcome = 'returned'
        except velrun.Exception as exc:
            codes = chain_codes(exc.to_error())
            outcome = 'alone' if codes == [0x01FA0014] else 'under' if codes[-1] == 0x01FA0014 else hex(codes[0])
    except KeyboardInterrupt:
        outcome = 'KeyboardInterrupt'
    thread.join()
    if name == 'create':
        print(outcome, len(service.select(d.ViewSpec({'Index': (velrun.plain.DWORD, fresh)}))))
    elif name == 'subscribe':
        end = [m.type_id for m in until_completion(queue)]
        service.create(item(fresh + 1))
        late = queue.get(timeout=1)
        print(outcome, end, late)
    else:
        print(outcome)
    service.create(item(fresh + 2))  # the next call works
    connection.close()
"""


@pytest.mark.parametrize('name, method', [
    ('select', 'OpenStaticView'), ('create', 'RegisterObject'), ('update', 'UpdateObject'),
    ('subscribe', 'AddInterest'),
])
def test_a_signal_with_the_answer_is_answered_by_the_request_call(serving, tmp_path, name, method):
    s = serving()
    outcomes = []
    for round_ in range(5):  # the signal may land in the last slice or with the answer: both answer alike
        release = tmp_path / 'release'
        done = run_python(LATE_SIGNAL_REQUEST, args=(os.path.dirname(__file__), s.host.settings, s.host.record,
                                                     str(release), method, name, str(round_)), timeout=120)
        assert done.returncode == 0, done.stderr
        outcome, *rest = done.stdout.strip().split(maxsplit=1)
        assert outcome in ('alone', 'under'), done.stdout
        outcomes.append(outcome)
        if name == 'create' and outcome == 'alone':
            assert rest == ['1'], done.stdout  # what it did stays done
        if name == 'subscribe':
            assert rest == ['[3] None'], done.stdout  # ended, and nothing after
        release.unlink()
        s.host.write('')  # no hold for the next round
    print(name, outcomes)  # how often the signal came with the answer


# A script's own SIGINT handler that raises SystemExit while subscribe waits for the host, or as
# the host's answer comes: the subscription is cancelled and waited for before SystemExit leaves
# the call (its completion is queued by then), and the connection works on.
SYSTEM_EXIT_SCRIPT = """
    import os, pathlib, signal, sys, threading, time, velrun
    sys.path.insert(0, sys.argv[1])
    from test_remote_dml import ITEMS, item
    c, d = velrun.common, velrun.dml
    settings, record, release, number = sys.argv[2:6]
    def leave(signum, frame):
        raise SystemExit(3)
    signal.signal(signal.SIGINT, leave)
    connection = velrun.connectivity.Connection('dml')
    service = connection.dml
    queue = c.Queue(size_limit=None)
    def held():
        return pathlib.Path(record).read_text().count('call AddInterest ')
    before = held()
    with open(settings, 'a') as f:
        f.write('hold-file AddInterest %s\\n' % release)
    def helper():
        while held() == before:
            time.sleep(0.002)
        os.kill(os.getpid(), signal.SIGINT)
        pathlib.Path(release).touch()
    threading.Thread(target=helper).start()
    try:
        service.subscribe(d.ViewSpec(ITEMS), queue, report=False)
        print('returned')
    except SystemExit as exc:
        ended = queue.get(timeout=0)
        print('SystemExit', exc.code, ended.type_id if ended is not None else None)
    service.create(item(int(number)))
    print(len(service.select(d.ViewSpec(ITEMS))))
    connection.close()
"""


def test_a_handler_raising_something_else_ends_the_subscription_first(serving, tmp_path):
    s = serving()
    for round_ in range(3):
        release = tmp_path / 'release'
        done = run_python(SYSTEM_EXIT_SCRIPT, args=(os.path.dirname(__file__), s.host.settings, s.host.record,
                                                    str(release), str(round_)), timeout=120)
        assert done.returncode == 0, done.stderr
        assert done.stdout.splitlines() == ['SystemExit 3 3', str(round_ + 1)]
        release.unlink()
        s.host.write('')
