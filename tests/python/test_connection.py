"""velrun.connectivity.Connection against the test host over its local pipes: the arguments, the
three ends of a connection (close, the peer's, the runtime's shutdown), protected storage, and the
interpreter lock released while a connection opens; ProtectedStorage of host connections."""
import getpass
import os
import socket
import threading
import time
import uuid

import pytest

import velrun
from conftest import chain_codes, error_of, until_completion
from host_process import TCP_PASSWORD, TCP_USER, Host, client_registry, host_program, tcp_road, tls_certificate

c = velrun.common
con = velrun.connectivity

RESOLVER_SCHEMA = 'schema 198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 346:2:1:0 595:1:1:0\n'


@pytest.fixture
def host(tmp_path, monkeypatch):
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    running = Host(str(tmp_path))
    monkeypatch.setenv('VELRUN_PIPE_DIR', running.pipes)
    yield running
    running.stop()


def guid_text(guid):
    return str(guid).strip('{}').upper()


def keyed(n):
    """Construction text of an object whose "ID" n is its key."""
    return "Composite().Property('ID').DWord(%d).Trait('PrimaryKey').Nil().End().End().Property('N').DWord(5).End().End()" % n


def release_soon(path):
    """A thread that creates `path` 0.2 s from now (the host answers what it holds on it), and the
    event it sets first."""
    ran = threading.Event()

    def release():
        ran.set()
        path.touch()

    thread = threading.Timer(0.2, release)
    thread.start()
    return thread, ran


def eventually(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, 'condition not reached'
        time.sleep(0.01)


@pytest.mark.parametrize('args, kwargs, codes', [
    (('ZOQ',), {}, [0x01FA000A, 0x01FA000C]),
    ((99,), {}, [0x01FA000C]),
    ((1.5,), {}, [0x01FA000A, 0x01FA0004]),
    ((2 ** 40,), {}, [0x01FA000A]),
    (('zoq', 'elsewhere'), {}, [0x01FA000A, 0x01FA0004]),
    (('zoq', 'elsewhere', None), {}, [0x01FA000A, 0x01FA0004]),
    (('dml', 'elsewhere', ('user', 'pw')), {}, [0x01FA0010]),
    (('qelt',), {'computer': 'elsewhere', 'cred': ('user', 'pw')}, [0x01FA0010]),
    (('zoq', 'tcp://127.0.0.1', ('user', 'pw')), {}, [0xAD0003, 0xAD0028]),
    (('zoq',), {'id': 'not a guid'}, [0x01FA000A, 0x01FA0018]),
    (('zoq',), {'queue': 5}, [0x01FA000A]),
    (('zoq',), {'colour': 'red'}, [0x01FA000A]),
    ((), {}, [0x01FA000A]),
])
def test_arguments_that_fail(args, kwargs, codes):
    found = chain_codes(error_of(con.Connection, *args, **kwargs))
    assert found[:len(codes)] == codes


def test_classes_scripts_cannot_make():
    for cls in (con.Service, con.ProtectedStorage):
        with pytest.raises(RuntimeError):
            cls()


def test_a_service_that_does_not_run_fails_the_open(tmp_path, monkeypatch):
    monkeypatch.setenv('VELRUN_PIPE_DIR', str(tmp_path))
    assert chain_codes(error_of(con.Connection, 'zoq'))[0] == 0xAD0003


def test_name_and_id_open_alike_and_the_connection_tells_what_it_is(host):
    q = c.Queue()
    data = object()
    by_name = con.Connection('zoq', queue=q, user_data=data)
    # A cred without a computer is not read.
    by_id = con.Connection(35, cred=object(), id=c.Guid('8807AB5E-6BF3-78DC-DDF8-2278B708050A'))
    for connection in (by_name, by_id):
        assert isinstance(connection, con.Service)
        assert (connection.service_id, connection.service_name) == (35, 'zoq')
        assert connection.user_name == getpass.getuser()
        assert connection.status.code == 0 and not connection.sentinel
    assert by_name.user_data is data and by_id.user_data is None
    assert by_id.id == c.Guid('8807AB5E-6BF3-78DC-DDF8-2278B708050A')
    assert by_name.id != by_id.id
    dml = con.Connection('dml', id=str(uuid.uuid4()))
    assert (dml.service_id, dml.service_name) == (46, 'dml')
    for connection in (by_name, by_id, dml):
        connection.close()
    assert len(q.pop_all()) == 1


def test_close_ends_the_connection_once(host):
    host.write(RESOLVER_SCHEMA + 'resolve token-7 alice\n')
    q = c.Queue()
    data = ['u']
    with con.Connection('zoq', queue=q, user_data=data) as connection:
        storage = connection.protected_storage
        assert storage.resolve_user_name(token='token-7') == 'alice'
    status = connection.status
    assert (status.module << 16 | status.code) == 0x01FA0016
    assert status.text == 'Connection is closed by explicit request.'
    assert connection.sentinel
    assert chain_codes(error_of(lambda: connection.protected_storage)) == [0x01FA0012]
    assert chain_codes(error_of(storage.resolve_user_name, token='token-7'))[0] == 0x01FA0013
    message = q.get(timeout=0)
    assert message.type_id == c.MESSAGE_TYPE_CONNECTIVITY and message.user_data is data
    assert message.connection_id == connection.id
    assert (message.status.module << 16 | message.status.code) == 0x01FA0016
    connection.close()
    assert q.get(timeout=0) is None


def test_dml_of_a_connection_reads_the_services_objects(host):
    host.write("snapshot Composite().Property('N').DWord(5).End().End()\n")
    connection = con.Connection('zoq', user_data='u')
    dml = connection.dml
    found = list(dml.select(velrun.dml.ViewSpec({'N': 5})))
    assert [u['N'].assemble()[1] for u in found] == [5]
    connection.close()
    assert chain_codes(error_of(dml.select, velrun.dml.ViewSpec({'N': 5})))[0] == 0x01FA0013
    assert chain_codes(error_of(lambda: connection.dml)) == [0x01FA0012]


@pytest.mark.parametrize('service', ['dml', 'zoq'])
def test_dml_of_a_connection_reports_and_subscribes_into_a_queue(host, service):
    # The service's first subscriber is 7; its pulls wait for what the test appends.
    host.write('view-id 7\npull-hold 20000\nsnapshot %s\n' % keyed(1))
    connection = con.Connection(service, user_data='u')
    dml = connection.dml
    q = c.Queue()
    action = dml.report(velrun.dml.ViewSpec({'N': 5}), q)
    messages = until_completion(q, 20)
    assert [m.type_id for m in messages] == [5, 6, 3]
    assert all(m.action_id == action and m.user_data == 'u' for m in messages)
    assert messages[0].object['ID'].assemble()[1] == 1 and messages[-1].result.code == 0

    action = dml.subscribe(velrun.dml.ViewSpec({'N': 5}), q, report=True)
    reported = [q.get(timeout=10) for _ in range(2)]
    assert [m.type_id for m in reported] == [5, 6]
    # Created: the object; deleted: its key.
    host.append("pull 7 0 1 %s ; 2 1 DWord(1).Trait('PrimaryKey').Nil().End().End()\n" % keyed(2))
    created, deleted = q.get(timeout=10), q.get(timeout=10)
    assert (created.type_id, deleted.type_id) == (7, 9)
    assert created.object['ID'].assemble()[1] == 2 and created.action_id == action
    assert deleted.key == reported[0].key and deleted.id == reported[0].id
    assert c.cancel_action(action) is True
    assert [m.type_id for m in until_completion(q, 20)] == [3]
    eventually(lambda: host.calls('RemoveInterest') == 1)
    assert host.lines('AddInterest')[0].startswith('call AddInterest v2 subscription=7 ')
    connection.close()


def test_a_duplicate_id_opens_nothing(host):
    connection = con.Connection('zoq')
    before = host.calls('GetConnectedUserInfo')
    error = error_of(con.Connection, 'dml', id=connection.id)
    assert chain_codes(error) == [0x01FA0011]
    assert guid_text(connection.id) in error.text
    assert host.calls('GetConnectedUserInfo') == before
    assert connection.status.code == 0
    # A local database has a registry of its own: it may share the id.
    database = con.DmlDatabase('in-memory://', id=connection.id)
    connection.close()
    assert list(database.dml.select(velrun.dml.ViewSpec({'Nothing': 1}))) == []
    database.close()
    con.Connection('dml', id=connection.id).close()  # the id is free again


def test_protected_storage(host):
    host.write(RESOLVER_SCHEMA + 'resolve token-1 bob\n')
    connection = con.Connection('zoq')
    storage = connection.protected_storage
    assert storage.resolve_user_name(token='token-1') == 'bob'
    assert storage.resolve_user_name(token=b'token-1') == 'bob'
    assert chain_codes(error_of(storage.resolve_user_name, token='other'))[0] == 0x80070534
    for args, kwargs in (((), {}), (('token-1',), {}), ((), {'token': 5}), ((), {'token': 'a', 'x': 1})):
        assert chain_codes(error_of(storage.resolve_user_name, *args, **kwargs))[0] == 0x01FA000A
    dml = con.Connection('dml')
    error = error_of(lambda: dml.protected_storage)
    assert chain_codes(error) == [0x01FA003A]
    assert guid_text(dml.id) in error.text


def test_the_peers_end_closes_the_connection(host):
    host.write('view-id 7\npull-hold 20000\n')
    q = c.Queue()
    connection = con.Connection('zoq', queue=q, user_data='u')
    # A running subscription, its pull held by the service.
    updates = c.Queue()
    action = connection.dml.subscribe(velrun.dml.ViewSpec({'N': 5}), updates)
    eventually(lambda: host.calls('ReadSubscription') == 1)
    host.stop()
    ended = until_completion(updates, 20)
    assert [m.type_id for m in ended] == [3] and ended[0].action_id == action
    assert ended[0].result.code != 0
    assert connection.sentinel.wait(20)
    status = connection.status
    assert (status.module << 16 | status.code) == 0x01FA0015
    assert status.text == 'Remote peer shutdown.'
    message = q.get(timeout=10)
    assert message.user_data == 'u' and (message.status.module << 16 | message.status.code) == 0x01FA0015
    assert q.get(timeout=0.2) is None
    assert chain_codes(error_of(lambda: connection.protected_storage)) == [0x01FA0012]
    connection.close()


def test_running_requests_end_with_an_error_when_the_peer_dies(host, tmp_path):
    """The service process killed while it holds a report's answer and a subscription's pull."""
    host.write('view-id 7\npull-hold 30000\nhold-file OpenStaticView %s\n' % (tmp_path / 'never'))
    q = c.Queue()
    connection = con.Connection('zoq', queue=q, user_data='u')
    dml = connection.dml
    reported, updates = c.Queue(), c.Queue()
    subscription = dml.subscribe(velrun.dml.ViewSpec({'N': 5}), updates)
    report = dml.report(velrun.dml.ViewSpec({'N': 5}), reported)
    eventually(lambda: host.calls('ReadSubscription') == 1 and host.calls('OpenStaticView') == 1)
    host.process.kill()
    host.process.wait()
    for queue, action in ((reported, report), (updates, subscription)):
        ended = until_completion(queue, 20)
        assert [m.type_id for m in ended] == [3] and ended[0].action_id == action
        assert ended[0].result.code != 0
    assert connection.sentinel.wait(20)
    status = connection.status
    assert (status.module << 16 | status.code) in (0x01FA0015, 0x01FA000E)
    assert q.get(timeout=10).type_id == c.MESSAGE_TYPE_CONNECTIVITY
    assert q.get(timeout=0.2) is None
    assert chain_codes(error_of(dml.select, velrun.dml.ViewSpec({'N': 5})))[0] == 0x01FA0013


def test_other_threads_run_while_a_connection_opens(host, tmp_path):
    released = tmp_path / 'released'
    host.write('hold-file GetConnectedUserInfo %s\n' % released)
    thread, ran = release_soon(released)
    connection = con.Connection('zoq')
    thread.join()
    assert ran.is_set()
    connection.close()


def test_other_threads_run_while_a_connection_closes(host, tmp_path):
    """The close cancels a subscribe whose view the service is opening and waits for the service's
    answer (to close that view again); the thread that lets the service answer runs meanwhile."""
    released = tmp_path / 'released'
    host.write('view-version 1\nview-id 9\nhold-file OpenDynamicView %s\n' % released)
    connection = con.Connection('zoq')
    dml = connection.dml
    q = c.Queue()
    actions = []
    subscribing = threading.Thread(target=lambda: actions.append(dml.subscribe(velrun.dml.ViewSpec({'N': 5}), q)))
    subscribing.start()
    eventually(lambda: host.calls('OpenDynamicView') == 1)
    thread, ran = release_soon(released)
    connection.close()
    assert ran.is_set()
    thread.join()
    subscribing.join()
    ended = until_completion(q, 20)
    assert [m.type_id for m in ended] == [3] and ended[0].action_id == actions[0]
    assert ended[0].result.code != 0
    eventually(lambda: host.lines('CloseView') == ['call CloseView v1 viewID=9'])


def test_a_session_runs_every_later_request(host):
    host.write(RESOLVER_SCHEMA + 'tenant-node tenant-1 Composite().End()\nresolve token-1 bob\n')
    connection = con.Connection('zoq', session_data={'TenantID': 'tenant-1'})
    opened = host.lines('OpenSession')
    assert len(opened) == 1
    session = opened[0].split('sessionID=')[1].split()[0]
    assert any('name=LogonSession ' in line for line in host.lines('PutSessionObject'))
    assert connection.protected_storage.resolve_user_name(token='token-1') == 'bob'
    assert host.lines('ResolveObscuredCredentials')[-1].endswith('LogonSessionID=' + session)
    connection.close()
    # A session the service cannot open fails the open, unwrapped, and leaves the id free.
    assert chain_codes(error_of(con.Connection, 'zoq', id=connection.id, session_data={'TenantID': 'x'})) == [
        0x02530003]
    assert host.calls('OpenSession') == 1
    con.Connection('zoq', id=connection.id).close()


def test_a_computer_is_reached_through_its_agent(tmp_path, monkeypatch):
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    agent = tmp_path / 'agent'
    agent.write_text('components 35:1:2 46:2:2\n')
    folder = tmp_path / 'host'
    folder.mkdir()
    running = Host(str(folder), extra=('--agent', str(agent), '--port', '0'))
    try:
        monkeypatch.setenv('VELRUN_PIPE_DIR', running.pipes)
        cred = c.Credentials('', '', c.Credentials.CREDENTIALS_ENABLE_EMPTY)
        connection = con.Connection('zoq', '127.0.0.1:%d' % running.ports['session'], cred)
        assert connection.service_name == 'zoq' and connection.user_name == getpass.getuser()
        connection.close()
        assert (connection.status.module << 16 | connection.status.code) == 0x01FA0016
    finally:
        running.stop()


def test_a_number_past_65535_after_the_name_is_no_port(tmp_path, monkeypatch):
    """'127.0.0.1:N' with N = P + 65536 is a name that does not resolve, never port P cut to 16 bits."""
    monkeypatch.setenv('VELRUN_PIPE_DIR', str(tmp_path))
    with socket.socket() as listener:
        listener.bind(('127.0.0.1', 0))
        listener.listen(4)
        target = '127.0.0.1:%d' % (listener.getsockname()[1] + 65536)
        error = error_of(con.Connection, 'zoq', target, ('user', 'pw'))
        assert chain_codes(error)[0] == 0xAD0003
        assert target in error.text, error.text
        listener.settimeout(0.3)
        with pytest.raises(socket.timeout):
            listener.accept()


# A client in a process of its own (it reads its network settings once): connects to "127.0.0.1"
# with the credentials of argv and prints the road's outcome.
TCP_CLIENT = """
    import sys, velrun
    con = velrun.connectivity
    q = velrun.common.Queue()
    try:
        connection = con.Connection('zoq', '127.0.0.1', cred=(sys.argv[1], sys.argv[2]), queue=q, user_data='tcp')
    except velrun.Exception as exc:
        error, codes, texts = exc.to_error(), [], []
        while error is not None:
            codes.append('%X' % (error.module << 16 | error.code))
            texts.append(error.text)
            error = error.suberror
        print('failed', ' '.join(codes))
        print('password shown' if any(sys.argv[2] in text for text in texts) else 'password not shown')
    else:
        print('connected', connection.service_name, len(connection.dml.select(velrun.dml.ViewSpec({'N': 5}))))
        connection.close()
        print('closed', q.get(timeout=10).user_data)
"""


def run_tcp_client(tmp_path, monkeypatch, python, force=True, tls=None, password=TCP_PASSWORD):
    """Starts the host with its agent on TCP, runs TCP_CLIENT against it; its output and the host."""
    env = {}
    extra = tcp_road(str(tmp_path), env, tls=tls)
    (tmp_path / 'host').mkdir()
    running = Host(str(tmp_path / 'host'), extra=extra, env=env)
    running.guard_against_hangs(120)
    try:
        monkeypatch.setenv('VELRUN_REGISTRY_DIR', client_registry(str(tmp_path), running, monkeypatch, tls=bool(tls)))
        monkeypatch.setenv('VELRUN_PIPE_DIR', running.pipes)
        if force:
            monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        done = python(TCP_CLIENT, timeout=150, args=(TCP_USER, password))
        assert done.returncode == 0, done.stderr
        return done.stdout.splitlines(), running.recorded()
    finally:
        running.stop()


def logons(recorded):
    return [line for line in recorded if line.startswith('logon ')]


def test_the_force_tcp_switch_takes_the_loopback_address_over_tcp(tmp_path, monkeypatch, python):
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    out, recorded = run_tcp_client(tmp_path, monkeypatch, python)
    assert out == ['connected zoq 0', 'closed tcp']
    assert len(logons(recorded)) == 1 and 'pipe channel' not in recorded


def test_a_wrong_password_is_refused_by_the_agent(tmp_path, monkeypatch, python):
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    out, recorded = run_tcp_client(tmp_path, monkeypatch, python, password='not-the-password-9137')
    assert out[0].startswith('failed') and '40014' in out[0].split()
    assert out[1] == 'password not shown'
    assert 'session' not in recorded


def test_without_the_switch_the_loopback_address_takes_the_pipe(tmp_path, monkeypatch, python):
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    out, recorded = run_tcp_client(tmp_path, monkeypatch, python, force=False)
    # The pipe connector with credentials needs a logon this system cannot make.
    assert out[0].split()[:2] == ['failed', 'AD0003'] and 'AD0016' in out[0].split()
    assert logons(recorded) == []


PORTS_CLIENT = """
import sys, velrun
con = velrun.connectivity
cred = (sys.argv[1], sys.argv[2])
held = con.Connection('zoq', sys.argv[3], cred)
other = con.Connection('zoq', sys.argv[4], cred)
print('opened', held.service_name, other.service_name)
other.close()
held.close()
"""


def test_an_open_reaches_the_port_it_names_while_another_port_of_the_computer_is_held(tmp_path, monkeypatch, python):
    # Two hosts answer as one computer (the same name and answer word) at two ports of 127.0.0.1, as a
    # second agent port or a tunnel would: the open naming the second port logs on there and opens its
    # own session, not a channel of the session held to the first.
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    hosts = []
    try:
        for name in ('first', 'second'):
            folder = tmp_path / name
            folder.mkdir()
            env = {}
            extra = tcp_road(str(folder), env)
            (folder / 'host').mkdir()
            hosts.append(Host(str(folder / 'host'), extra=extra, env=env))
            hosts[-1].guard_against_hangs(120)
        monkeypatch.setenv('VELRUN_REGISTRY_DIR', client_registry(str(tmp_path), hosts[0], monkeypatch, ports=False))
        monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        targets = ['127.0.0.1:%d' % host.ports['session'] for host in hosts]
        done = python(PORTS_CLIENT, timeout=150, args=(TCP_USER, TCP_PASSWORD, *targets))
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() == ['opened', 'zoq', 'zoq']
        assert [host.recorded().count('session') for host in hosts] == [1, 1]
    finally:
        for host in hosts:
            host.stop()


def test_the_tcp_road_negotiates_tls_with_a_host_it_verifies(tmp_path, monkeypatch, python):
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    pem = tls_certificate(str(tmp_path), monkeypatch)
    out, recorded = run_tcp_client(tmp_path, monkeypatch, python, tls=pem)
    assert out == ['connected zoq 0', 'closed tcp']
    assert 'tls' in recorded and 'tls failed' not in recorded and len(logons(recorded)) == 1


@pytest.mark.parametrize('can_start', ['0', '1'])
def test_a_cleartext_answer_never_turns_the_certificate_check_off(tmp_path, monkeypatch, python, can_start):
    """The agent answers in the clear that it cannot start TLS (or that it can), presenting a self-signed
    certificate nobody trusts: CertificateAuthentication 1 with AllowUnverifiedServer is refused before
    any logon either way."""
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    pem = tls_certificate(str(tmp_path), monkeypatch)
    monkeypatch.setenv('VELRUN_CERT_DIR', str(tmp_path / 'no-roots'))  # the certificate is trusted by nobody
    env = {}
    extra = tcp_road(str(tmp_path), env, tls=pem)
    agent = tmp_path / 'agent'
    agent.write_text(agent.read_text().replace('ssl 0 1', 'ssl 0 ' + can_start))
    (tmp_path / 'host').mkdir()
    running = Host(str(tmp_path / 'host'), extra=extra, env=env)
    running.guard_against_hangs(120)
    try:
        registry = client_registry(str(tmp_path), running, monkeypatch, tls=True)
        with monkeypatch.context() as scope:
            scope.setenv('VELRUN_REGISTRY_DIR', registry)
            hive = velrun.registry.open_system_hive(hive='HKLM', readonly=False)
            hive.subkeys.create('SOFTWARE\\Policies\\Velmora\\Encryption\\Client').values.create(
                'AllowUnverifiedServer', 1)
        monkeypatch.setenv('VELRUN_REGISTRY_DIR', registry)
        monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        done = python(TCP_CLIENT, timeout=150, args=(TCP_USER, TCP_PASSWORD))
        assert done.returncode == 0, done.stderr
        out, recorded = done.stdout.splitlines(), running.recorded()
    finally:
        running.stop()
    assert out[0].startswith('failed') and '30412' in out[0].split(), out
    assert logons(recorded) == [] and 'session' not in recorded


def test_runtime_shutdown_closes_open_connections_without_messages(host, python):
    done = python("""
        import velrun
        c, con = velrun.common, velrun.connectivity
        q = c.Queue()
        kept = [con.Connection('zoq', queue=q, user_data=1), con.Connection('dml', queue=q)]
        print('open', kept[0].status.code, flush=True)
    """, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ['open', '0']


def test_protected_storage_of_host_connections():
    cap = pytest.importorskip('velrun_capsule_test')
    connection = uuid.uuid4().bytes_le
    service, error = cap.register(connection, con.PROTO_ZOQ, False, None, None, None)
    assert error is None
    storage = service.protected_storage
    assert storage.resolve_user_name(token='token-carol') == 'carol'
    assert storage.resolve_user_name(token='token-carol'.encode()) == 'carol'
    dml, error = cap.register(uuid.uuid4().bytes_le, con.PROTO_DML, False, None, None, None)
    assert chain_codes(error_of(lambda: dml.protected_storage)) == [0x01FA003A]
    assert cap.unregister(connection) == (None, None)
    assert chain_codes(error_of(storage.resolve_user_name, token='token-carol')) == [0x01FA0013]
    assert chain_codes(error_of(lambda: service.protected_storage)) == [0x01FA0012]


def test_pool_workers_of_a_burst_of_connections_end_after_their_idle_wait(host, python, monkeypatch):
    """100 connections held open from 8 threads, then closed, twice: the pool workers they leave end
    after the idle wait, and the process is back to its threads from before the bursts."""
    monkeypatch.setenv('VELRUN_POOL_IDLE_WAIT_MS', '300')
    done = python("""
        import os, threading, time, velrun
        con = velrun.connectivity

        def threads():
            return len(os.listdir('/proc/self/task'))

        def settled():  # the thread count once the idle wait of what ran so far has passed
            count, deadline = threads(), time.monotonic() + 30
            while time.monotonic() < deadline:
                time.sleep(0.5)
                count, last = threads(), count
                if count == last:
                    break
            return count

        con.Connection('zoq').close()  # the process's standing threads
        before = settled()
        for burst in range(2):
            opened = threading.Barrier(8)
            peak = []

            def hold(n):
                kept = [con.Connection('zoq') for _ in range(n)]
                if opened.wait() == 0:
                    peak.append(threads())
                for connection in kept:
                    connection.close()
            workers = [threading.Thread(target=hold, args=(13 if i < 4 else 12,)) for i in range(8)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()
            print(before, peak[0], settled())
    """, timeout=120)
    assert done.returncode == 0, done.stderr
    for line in done.stdout.splitlines():
        before, peak, after = map(int, line.split())
        assert peak >= before + 100, line  # a reader per connection at least
        assert after <= before, line
