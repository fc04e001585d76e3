"""Dml over connections to the test host serving a core, against a local DmlDatabase of the same
configuration: the same answers over the pipe and over TCP, changes reaching another connection's
subscription, the remote read limit, and the host going away."""
import os
import threading
import warnings

import pytest

import velrun
from conftest import chain_codes, error_of, run_python
from host_process import (TCP_PASSWORD, TCP_USER, Host, client_registry, skip_without_host, tcp_road, tcp_target,
                          tls_certificate)

common, connectivity, dml, plain = velrun.common, velrun.connectivity, velrun.dml, velrun.plain
U = plain.Unit

COUNT = 300
ITEMS = {'Kind': 'item'}
# How long any one wait of these tests may take before it counts as a hang.
PATIENCE = 30


def key(n):
    return U(plain.GUID, common.Guid(f'{n:08X}-0000-4000-8000-000000000000'), [('PrimaryKey', None)])


def item(n):
    return U({'ID': key(n), 'Kind': 'item', 'Index': (plain.DWORD, n), 'Group': (plain.DWORD, n % 7),
              'Name': f'item {n}', 'Color': ('red', 'green', 'blue')[n % 3]}, traits=[('Is', 'Example::Item')])


def texts(units):
    return [str(unit) for unit in units]


def take(queue, count):
    messages = []
    while len(messages) < count:
        message = queue.get(timeout=PATIENCE)
        assert message is not None, f'only {len(messages)} of {count} messages arrived'
        messages.append(message)
    return messages


def until_completion(queue):
    messages = []
    while not messages or messages[-1].type_id != common.MESSAGE_TYPE_COMPLETION:
        message = queue.get(timeout=PATIENCE)
        assert message is not None, f'no completion after {[m.type_id for m in messages]}'
        messages.append(message)
    return messages


def described(messages):
    """Type and content of each message, comparable across connections."""
    out = []
    for m in messages:
        if m.type_id in (5, 7):
            out.append((m.type_id, str(m.object)))
        elif m.type_id == 8:
            out.append((m.type_id, str(m.key), str(m.diff)))
        elif m.type_id == 9:
            out.append((m.type_id, str(m.key)))
        else:
            out.append((m.type_id,))
    return out


class Serving:
    """The test host serving a core, reachable over its pipes and (with the force-TCP switch) over TCP
    through its agent (with `tls`, over TLS with a certificate the client verifies), and a local
    database of the same kind."""

    def __init__(self, folder, monkeypatch, core='in-memory', view_version=2, tls=False):
        self.folder = folder
        env = {}
        extra = tcp_road(str(folder), env, tls=tls_certificate(str(folder), monkeypatch) if tls else None)
        if core == 'in-memory':
            self.host_core, self.local_core = 'in-memory://', 'in-memory://'
        else:
            self.host_core = f'sqlite-v2://{folder}/host.db3'
            self.local_core = f'sqlite-v2://{folder}/local.db3'
        settings = 'view-version 1\n' if view_version == 1 else ''
        host_folder = folder / 'host'
        host_folder.mkdir()
        self.host = Host(str(host_folder), settings,
                         extra=['--core', self.host_core, '--update-wait', '200', *extra], env=env)
        self.host.guard_against_hangs(300)
        monkeypatch.setenv('VELRUN_PIPE_DIR', self.host.pipes)
        monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        monkeypatch.setenv('VELRUN_REGISTRY_DIR',
                           client_registry(str(folder), self.host, monkeypatch, tls=tls, ports=False))

    def connect(self, road, **kwargs):
        if road == 'pipe':
            return connectivity.Connection('dml', **kwargs)
        if road == 'zoq-pipe':
            return connectivity.Connection('zoq', **kwargs)
        return connectivity.Connection('zoq', tcp_target(self.host), (TCP_USER, TCP_PASSWORD), **kwargs)

    def local(self, **kwargs):
        return connectivity.DmlDatabase(self.local_core, **kwargs)


@pytest.fixture
def serving(tmp_path, monkeypatch, request):
    skip_without_host()
    started = []

    def start(**kwargs):
        started.append(Serving(tmp_path, monkeypatch, **kwargs))
        return started[-1]

    yield start
    failed = getattr(request.node, 'rep_call', None) is not None and request.node.rep_call.failed
    for s in started:
        if failed:
            print(f'the host\'s folder is kept in {s.host.keep(request.node.name)}\n{s.host.log_text()[-4000:]}')
        s.host.stop()


def roads_used(host):
    """Whether the host saw a connection over its family pipes and over its agent's TCP sessions."""
    recorded = host.recorded()
    return any(line == 'pipe channel' for line in recorded), any(line.startswith('logon ') for line in recorded)


QUERIES = [
    dml.ViewSpec(ITEMS),
    dml.ViewSpec({'Color': 'red'}),
    dml.ViewSpec({'Group': (plain.DWORD, 3), 'Kind': 'item'}),
    dml.ViewSpec(ITEMS, {'LimitOptions': (plain.DWORD, 10)}),
    dml.ViewSpec({'Color': 'none'}),
]


@pytest.mark.parametrize('view_version', [2, 1])
@pytest.mark.parametrize('core', ['in-memory', 'sqlite'])
def test_remote_answers_are_the_local_ones(serving, core, view_version):
    s = serving(core=core, view_version=view_version)
    local = s.local(user_data='local')
    by_pipe = s.connect('pipe', user_data='pipe')
    by_zoq = s.connect('zoq-pipe', user_data='zoq')
    assert roads_used(s.host) == (True, False)
    by_tcp = s.connect('tcp', user_data='tcp')
    assert roads_used(s.host) == (True, True)
    services = {'local': local.dml, 'pipe': by_pipe.dml, 'zoq': by_zoq.dml, 'tcp': by_tcp.dml}
    for n in range(COUNT):
        services['local'].create(item(n))
        services['pipe'].create(item(n))

    def same(answer):
        """`answer(service)` for the three services; the local answer, which the others equal."""
        answers = {name: answer(service) for name, service in services.items()}
        assert answers['pipe'] == answers['local'], 'pipe'
        assert answers['zoq'] == answers['local'], 'zoq'
        assert answers['tcp'] == answers['local'], 'tcp'
        return answers['local']

    for query in QUERIES:
        same(lambda service: texts(service.select(query)))
    assert len(same(lambda service: texts(service.select(dml.ViewSpec(ITEMS))))) == COUNT
    assert same(lambda service: service.select0(dml.ViewSpec({'Color': 'none'}))) is None
    assert 'item 17' in same(lambda service: str(service.select0(dml.ViewSpec({'Name': 'item 17'}))))
    assert 'item 18' in same(lambda service: str(service.select1(dml.ViewSpec({'Name': 'item 18'}))))
    for name, service in services.items():
        assert chain_codes(error_of(service.select1, dml.ViewSpec({'Color': 'none'})))[0] == 0x01FA000A, name

    queue = common.Queue()

    def reported(service, query):
        service.report(query, queue)
        return described(until_completion(queue))

    for query in QUERIES[:3]:
        got = same(lambda service: reported(service, query))
        assert [m[0] for m in got[-2:]] == [6, 3]

    def subscribed(service, report):
        kwargs = {} if report == 'absent' else {'report': report}
        action = service.subscribe(dml.ViewSpec({'Color': 'red'}), queue, **kwargs)
        first = take(queue, {True: COUNT // 3 + 1, None: COUNT // 3, 'absent': COUNT // 3}[report])
        common.cancel_action(action)
        end = until_completion(queue)
        assert [m.type_id for m in end] == [3]
        return described(first)

    for report in (True, None, 'absent'):
        got = same(lambda service: subscribed(service, report))
        assert {m[0] for m in got} == ({5, 6} if report is True else {7})
    for connection in (by_pipe, by_zoq, by_tcp, local):
        connection.close()


@pytest.mark.parametrize('roads', [('pipe', 'zoq-pipe'), ('tcp', 'tcp')], ids=['pipe', 'tcp'])
@pytest.mark.parametrize('view_version', [2, 1])
def test_changes_reach_another_connections_subscription_in_commit_order(serving, view_version, roads):
    s = serving(view_version=view_version)
    local = s.local()
    writer = s.connect(roads[0])
    watcher = s.connect(roads[1])
    local_queue, remote_queue = common.Queue(), common.Queue()
    reds = dml.ViewSpec({'Color': 'red'})
    local_action = local.dml.subscribe(reds, local_queue, report=True)
    remote_action = watcher.dml.subscribe(reds, remote_queue, report=True)
    assert [m.type_id for m in take(remote_queue, 1)] == [6]
    assert [m.type_id for m in take(local_queue, 1)] == [6]
    for service in (local.dml, writer.dml):
        for n in (0, 3, 6):
            service.create(item(n))
        service.update(key=key(3), diff={'Name': 'renamed'})
        service.create(item(1))  # not red: no message
        service.delete(key=key(0))
        service.update(key=key(6), diff={'Size': (plain.DWORD, 5)})
        service.delete(pattern={'Index': (plain.DWORD, 6)})
    expected = described(take(local_queue, 7))
    assert [m[0] for m in expected] == [7, 7, 7, 8, 9, 8, 9]
    assert described(take(remote_queue, 7)) == expected
    # Closing the subscribing connection ends its subscription: no more changes arrive.
    watcher.close()
    end = until_completion(remote_queue)
    assert [m.type_id for m in end] == [3] and end[0].action_id == remote_action and end[0].result.code != 0
    writer.dml.create(item(9))
    assert remote_queue.get(timeout=1) is None
    common.cancel_action(local_action)
    writer.close()
    local.close()


@pytest.mark.parametrize('road', ['zoq-pipe', 'tcp'])
def test_an_unread_bounded_queue_holds_back_nothing_else_on_its_connection(serving, road):
    s = serving()
    connection = s.connect(road)
    service = connection.dml
    for n in range(10):
        service.create(item(n))
    stuck = common.Queue(size_limit=1)
    stuck_action = service.subscribe(dml.ViewSpec(ITEMS), stuck, report=True)  # ten reports: the queue fills
    other = common.Queue()
    other_action = service.subscribe(dml.ViewSpec({'Color': 'red'}), other, report=False)
    service.create(item(12))  # red
    assert [m.type_id for m in take(other, 1)] == [7]
    assert len(service.select(dml.ViewSpec(ITEMS))) == 11
    # The held-back subscription still delivers everything once read.
    got = [m.type_id for m in take(stuck, 12)]
    assert got == [5] * 10 + [6, 7]
    for action in (stuck_action, other_action):
        common.cancel_action(action)
    connection.close()


def limit_warnings(recorded):
    """The limit warnings among those recorded (others may come from the collection of earlier tests'
    objects)."""
    return [w for w in recorded if issubclass(w.category, dml.LimitWarning)]


def sourced_item(n):
    """An item of which every second one carries a root "Source"."""
    unit = item(n)
    return U({name: unit[name] for name in ('ID', 'Kind', 'Index', 'Group', 'Name', 'Color')},
             traits=[('Is', 'Example::Item')] + ([('Source', 'site')] if n % 2 == 0 else []))


def numbers_of(units):
    return {unit['Index'].assemble()[1] for unit in units}


def script_reads(service, size):
    """Each read a script makes without "LimitOptions", by name: a call giving the "Index" numbers it
    got (None for select0/select1, which fail on more than one) and, for queue requests, its action id
    and queue."""
    def selected(syncsite=None):
        return lambda: (numbers_of(service.select(dml.ViewSpec(ITEMS, syncsite=syncsite))), None)

    def one(select, code):
        def call():
            assert chain_codes(error_of(select, dml.ViewSpec(ITEMS)))[-1] == code
            return None, None
        return call

    def queued(subscribe, syncsite=None, report=None):
        def call():
            queue = common.Queue(size_limit=None)
            view = dml.ViewSpec(ITEMS, syncsite=syncsite)
            if not subscribe:
                action = service.report(view, queue)
            elif report is None:
                action = service.subscribe(view, queue)
            else:
                action = service.subscribe(view, queue, report=report)
            got = set()
            initial = 7 if subscribe and report is None else 5
            whole = size if syncsite is None else size // 2
            while report is not False and not (initial == 7 and len(got) == whole):
                m = queue.get(timeout=PATIENCE)
                assert m is not None
                if m.type_id == initial:
                    got.add(m.object['Index'].assemble()[1])
                elif m.type_id == 6:
                    break
            return got, (action, queue)
        return call

    return [
        ('select', selected()),
        ('select syncsite', selected(True)),
        ('select no syncsite', selected(False)),
        ('select0', one(service.select0, 0x01FA002C)),
        ('select1', one(service.select1, 0x01FA002D)),
        ('report', queued(False)),
        ('report syncsite', queued(False, True)),
        ('subscribe', queued(True)),
        ('subscribe report', queued(True, report=True)),
        ('subscribe report syncsite', queued(True, True, report=True)),
        ('subscribe no report', queued(True, report=False)),
    ]


def test_every_remote_read_without_a_limit_is_cut_with_a_warning_or_whole(serving):
    s = serving()
    connection = s.connect('zoq-pipe')
    service = connection.dml
    for size in (2000, 2500):
        for n in range(size - 500 if size > 2000 else 0, size):
            service.create(sourced_item(n))
        last, new = size - 1, 10**6 + size  # an object past the first 2000 (odd: no "Source"), a new one
        for round, (name, call) in enumerate(script_reads(service, size)):
            with warnings.catch_warnings(record=True) as recorded:
                warnings.simplefilter('always')
                got, queued = call()
                cut = limit_warnings(recorded)
            synced = 'syncsite' in name and 'no syncsite' not in name
            if name.startswith('subscribe'):
                # A subscription that reports states no limit: it shows every object it follows.
                assert not cut, name
                if name != 'subscribe no report':
                    assert got == {n for n in range(size) if not synced or n % 2 == 0}, (name, size)
            else:
                # Selects and reports keep the default: cut at the 2000 objects the service sent,
                # whatever the sync-site test kept, and warned of once.
                assert len(cut) == 1, (name, size)
                assert '2000' in str(cut[0].message) and 'LimitOptions' in str(cut[0].message)
                if got is not None and 'syncsite' not in name:
                    assert len(got) == 2000, (name, size)
                elif got is not None:
                    parity = 0 if synced else 1
                    assert {n % 2 for n in got} == {parity} and len(got) < 1250, (name, size)
                    assert size > 2000 or len(got) == 1000, (name, size)
            if queued is None:
                continue
            action, queue = queued
            if name.startswith('subscribe'):
                # Every later change names an object the subscription showed (or, with report=False,
                # that changed after it began).
                service.update(key=dml.get_object_key(sourced_item(last)), diff={'Color': f'{size} {round}'})
                service.create(sourced_item(new))
                changes = take(queue, 1 if synced else 2)
                assert [m.type_id for m in changes] == ([7] if synced else [8, 7]), name
                assert name == 'subscribe no report' or synced or last in got
                service.delete(key=dml.get_object_key(sourced_item(new)))
            common.cancel_action(action)
            until_completion(queue)
    with warnings.catch_warnings():
        warnings.simplefilter('error')
        assert len(service.select(dml.ViewSpec(ITEMS, {'LimitOptions': (plain.DWORD, 5000)}))) == 2500
        # The warning's advice as a script writes it: a plain int, read as the DWord the service takes.
        assert len(service.select(dml.ViewSpec(ITEMS, {'LimitOptions': 5000}))) == 2500
        assert len(service.select(dml.ViewSpec(ITEMS, {'LimitOptions': 5000, 'OffsetOptions': 2000}))) == 500
        assert len(service.select(dml.ViewSpec({'Index': (plain.DWORD, 5)}))) == 1
    service.update(pattern=ITEMS, diff={'Color': 'grey'})
    assert len(service.select(dml.ViewSpec({'Color': 'grey'}, {'LimitOptions': (plain.DWORD, 5000)}))) == 2500
    service.delete(pattern=ITEMS)
    assert service.select(dml.ViewSpec(ITEMS, {'LimitOptions': (plain.DWORD, 5000)})) == []
    connection.close()


# Ctrl-C in a call whose request the host holds: once the host has the request (its record shows the
# call), the child sends itself SIGINT every 10 ms until the call has ended (only the first raises),
# prints what the call raised and how long after the signal, lets the host answer again, and makes
# the next calls on the same connection.
REMOTE_INTERRUPT_SCRIPT = """
    import os, pathlib, signal, sys, threading, time
    import velrun
    sys.path.insert(0, sys.argv[1])
    from test_remote_dml import ITEMS, item, key
    from test_qarn_tree import ROOT, seed
    from conftest import chain_codes, raise_at_the_first_sigint
    c, d = velrun.common, velrun.dml
    settings, record, release, method, name = sys.argv[2:7]
    fired = []
    raise_at_the_first_sigint(fired)
    connection = velrun.connectivity.Connection('zoq')
    service = connection.dml
    service.create(item(1))
    seed(service)
    if method != 'OpenStaticView' and 'pattern' in name:
        for n in range(2000, 3999):  # the run holds at its first object (page), with the rest still to go
            service.create(item(n))
    queue = c.Queue(size_limit=None)
    calls = {
        'select': lambda: service.select(d.ViewSpec(ITEMS)),
        'select0': lambda: service.select0(d.ViewSpec(ITEMS)),
        'select1': lambda: service.select1(d.ViewSpec(ITEMS)),
        'create': lambda: service.create(item(2)),
        'update': lambda: service.update(key=key(1), diff={'Name': 'changed'}),
        'delete': lambda: service.delete(key=key(1)),
        'update by pattern': lambda: service.update(pattern=ITEMS, diff={'Name': 'changed'}),
        'delete by pattern': lambda: service.delete(pattern=ITEMS),
        'subscribe': lambda: service.subscribe(d.ViewSpec(ITEMS), queue, report=True),
        'listen': lambda: connection.tol.listen(d.ViewSpec(velrun.plain.Unit(
            {}, traits=[('Is', 'Tol::History::Plain::Activity')])), queue),
        'open_global_tree': lambda: connection.qarn.open_global_tree(),
    }
    def held():
        return pathlib.Path(record).read_text().count('call %s ' % method)
    before = held()
    with open(settings, 'a') as f:
        f.write('hold-file %s %s\\n' % (method, release))
    ended = threading.Event()
    def interrupt():
        while held() == before:
            time.sleep(0.01)
        while not ended.is_set():
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.01)
    threading.Thread(target=interrupt, daemon=True).start()
    try:
        try:
            calls[name]()
            outcome = 'returned'
        except velrun.Exception as exc:
            outcome = 'exception %s %d %.3f' % (0x01FA0014 in chain_codes(exc.to_error()),
                                                exc.to_error().to_exit_code(), time.monotonic() - fired[0])
        ended.set()
    except KeyboardInterrupt:
        outcome = 'KeyboardInterrupt'
        ended.set()
    pathlib.Path(release).touch()
    service.create(item(1000))
    print(outcome, len(service.select(d.ViewSpec({'Index': (velrun.plain.DWORD, 1000)}))))
    connection.qarn.open_global_tree()
    connection.close()
"""


@pytest.mark.parametrize('name, method', [
    ('select', 'OpenStaticView'), ('select0', 'OpenStaticView'), ('select1', 'OpenStaticView'),
    ('create', 'RegisterObject'), ('update', 'UpdateObject'), ('delete', 'UnregisterObject'),
    ('update by pattern', 'OpenStaticView'), ('delete by pattern', 'OpenStaticView'),
    ('update by pattern', 'UpdateObject'), ('delete by pattern', 'RegisterObject'),
    ('subscribe', 'AddInterest'), ('listen', 'AddInterest'), ('open_global_tree', 'OpenStaticView'),
])
def test_ctrl_c_in_a_call_the_host_holds(serving, tmp_path, name, method):
    """Every call that runs a request over a connection gives the one answer to Ctrl-C while the
    host holds its request, and the connection works on."""
    s = serving()
    done = run_python(REMOTE_INTERRUPT_SCRIPT, args=(os.path.dirname(__file__), s.host.settings, s.host.record,
                                                     str(tmp_path / 'release'), method, name), timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[0] == 'exception', done.stdout
    kind, in_chain, exit_code, seconds, after = done.stdout.split()
    assert (in_chain, exit_code, after) == ('True', '124', '1'), done.stdout
    assert float(seconds) < 5  # the figure goes in the report, not in a timed assertion


BOUNDED_READER_SCRIPT = """
    import sys
    import velrun
    sys.path.insert(0, sys.argv[1])
    from test_remote_dml import ITEMS, item
    from conftest import chain_codes
    d = velrun.dml
    connection = velrun.connectivity.Connection(sys.argv[2])
    service = connection.dml
    for n in range(120):
        service.create(item(n))
    try:
        print('read', len(service.select(d.ViewSpec(ITEMS))))
    except velrun.Exception as exc:
        print('refused', ' '.join('%X' % code for code in chain_codes(exc.to_error())))
        print(exc.to_error().suberror.text if exc.to_error().suberror else '')
    print('then', len(service.select(d.ViewSpec({'Index': (velrun.plain.DWORD, 5)}))))
    connection.close()
"""


@pytest.mark.parametrize('road', ['dml', 'zoq'])
def test_a_reply_past_the_xml_element_bound_fails_its_call_and_the_connection_serves_on(serving, monkeypatch, road):
    """A client reading with VELRUN_MAX_XML_ELEMENTS=300 refuses a select's reply of 120 objects
    (three elements each) with the bound's error, as it would a hostile server's, and reads the next."""
    s = serving()
    monkeypatch.setenv('VELRUN_MAX_XML_ELEMENTS', '300')  # the client's only: the host runs already
    done = run_python(BOUNDED_READER_SCRIPT, args=(os.path.dirname(__file__), road), timeout=120)
    assert done.returncode == 0, done.stderr
    refused, text, then = done.stdout.splitlines()
    codes = refused.split()
    assert codes[0] == 'refused' and '9C0003' in codes and '3B0001' in codes, done.stdout
    assert 'more than 300 elements, the bound VELRUN_MAX_XML_ELEMENTS' in text, done.stdout
    assert then == 'then 1'


@pytest.mark.parametrize('road', ['pipe', 'zoq-pipe', 'tcp'])
def test_the_hosts_end(serving, road):
    s = serving()
    queue, changes = common.Queue(), common.Queue()
    connection = s.connect(road, queue=queue, user_data=['mine'])
    service = connection.dml
    service.create(item(0))
    action = service.subscribe(dml.ViewSpec(ITEMS), changes, report=True)
    assert [m.type_id for m in take(changes, 2)] == [5, 6]
    s.host.stop()
    assert connection.sentinel.wait(PATIENCE)
    status = connection.status
    assert (status.module << 16 | status.code) == 0x01FA0015
    assert status.text == 'Remote peer shutdown.'
    message = queue.get(timeout=PATIENCE)
    assert message.type_id == common.MESSAGE_TYPE_CONNECTIVITY and message.user_data == ['mine']
    assert queue.get(timeout=0.5) is None
    end = until_completion(changes)
    assert end[-1].action_id == action and end[-1].result.code != 0
    assert chain_codes(error_of(lambda: connection.dml)) == [0x01FA0012]
    assert chain_codes(error_of(service.select, dml.ViewSpec(ITEMS)))[0] == 0x01FA0013


def test_the_tcp_road_over_tls_gives_the_local_answers(serving):
    s = serving(tls=True)
    local = s.local()
    connection = s.connect('tcp')
    recorded = s.host.recorded()
    assert 'tls' in recorded and not any(line.startswith('tls failed') for line in recorded)
    queue, local_queue = common.Queue(), common.Queue()
    action = connection.dml.subscribe(dml.ViewSpec({'Color': 'red'}), queue)
    local_action = local.dml.subscribe(dml.ViewSpec({'Color': 'red'}), local_queue)
    for service in (local.dml, connection.dml):
        for n in range(30):
            service.create(item(n))
    assert texts(connection.dml.select(dml.ViewSpec(ITEMS))) == texts(local.dml.select(dml.ViewSpec(ITEMS)))
    assert described(take(queue, 10)) == described(take(local_queue, 10))
    for a in (action, local_action):
        common.cancel_action(a)
    connection.close()
    local.close()


KILLED_SUBSCRIBER = '''
import sys, time, velrun
common, connectivity, dml = velrun.common, velrun.connectivity, velrun.dml
road, target, user, password = sys.argv[1:5]
if road == 'pipe':
    connection = connectivity.Connection('dml')
else:
    connection = connectivity.Connection('zoq', target, (user, password))
changes = common.Queue()
connection.dml.subscribe(dml.ViewSpec({'Kind': 'item'}), changes, report=True)
changes.get(timeout=30)
print('subscribed', flush=True)
time.sleep(120)
'''


@pytest.mark.parametrize('road', ['pipe', 'tcp'])
def test_a_killed_subscribers_views_close_and_the_others_stay(serving, road):
    import os
    import subprocess
    import sys
    import time
    s = serving()
    connection = s.connect(road)
    service = connection.dml
    service.create(item(0))
    changes = common.Queue()
    service.subscribe(dml.ViewSpec(ITEMS), changes, report=True)
    take(changes, 2)
    children = [subprocess.Popen([sys.executable, '-c', KILLED_SUBSCRIBER, road, tcp_target(s.host), TCP_USER,
                                  TCP_PASSWORD], stdout=subprocess.PIPE, text=True, env=dict(os.environ))
                for _ in range(2)]
    try:
        for child in children:
            assert child.stdout.readline().strip() == 'subscribed'
    finally:
        for child in children:
            child.kill()
            child.wait()
    # Each killed client's subscriber (or view) closes when its links end.
    deadline = time.monotonic() + PATIENCE
    while len([line for line in s.host.recorded() if line.startswith('dropped view ')]) < 2:
        assert time.monotonic() < deadline, s.host.recorded()[-20:]
        time.sleep(0.05)
    # The living client's subscription goes on.
    service.create(item(1))
    assert [m.type_id for m in take(changes, 1)] == [7]
    connection.close()
