"""velrun.tol over a connection to the test host's pipe: the activity service of a Connection
(commands, results, control; listening against the host's core) and the close of the connection's
remote session."""
import threading
import time

import pytest

import velrun
from conftest import chain_codes, error_of, interrupt_when_ready
from host_process import TCP_PASSWORD, TCP_USER, Host, client_registry, skip_without_host, tcp_road
from test_connection import guid_text, host  # noqa: F401  (the fixture)
from test_tol import VERBOSE, activities, interrupt_a_held_launch, take, until_completion

c = velrun.common
p = velrun.plain
t = velrun.tol
con = velrun.connectivity

SCHEMA = 'schema 198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 304:5:1:0\n'
ACTIVITY = c.Guid('AC71F17E-0000-0000-0000-00000000000A')
COMMAND = c.Guid('C0000000-0000-0000-0000-000000000001')
CLOSE_SESSION = 'CBC06F84-3E7B-4A6E-BC8E-01FBC4FF5E49'
ZERO = '00000000-0000-0000-0000-000000000000'


def fields(line):
    """The NAME=VALUE words of a record line."""
    return dict(word.split('=', 1) for word in line.split()[2:] if '=' in word)


def test_tol_of_a_connection(host):
    host.write(SCHEMA)
    zoq, dml = con.Connection('zoq'), con.Connection('dml')
    tol = zoq.tol
    assert isinstance(tol, t.TolService)
    refused = error_of(lambda: dml.tol)
    assert chain_codes(refused) == [0x01FA0036] and guid_text(dml.id) in refused.text
    zoq.close()
    assert chain_codes(error_of(lambda: zoq.tol)) == [0x01FA0012]
    assert chain_codes(error_of(tol.launch_command, command=COMMAND))[0] == 0x01FA0013
    assert host.calls('Process') == 0
    dml.close()


def test_launch_command_sends_the_command(host):
    host.write(SCHEMA + f'activity-id {ACTIVITY}\n')
    with con.Connection('zoq') as connection:
        tol = connection.tol
        activity = tol.launch_command(command=COMMAND, argument={'a': 1}, environment={'e': 'x'},
                                      message_id='m-1')
        assert isinstance(activity, c.Guid) and activity == ACTIVITY
        tol.launch_command(command=COMMAND)
        first, bare = [fields(line) for line in host.lines('Process')]
        assert first['command'] == guid_text(COMMAND) and first['id'] == 'm-1'
        assert 'Property("a")' in first['argument'] and 'Property("e")' in first['environment']
        assert (first['origin'], first['target'], first['queue']) == ('none', ZERO, '')
        assert (bare['argument'], bare['environment'], bare['id']) == ('none', 'none', '')
        # No proxy on "zoq": a target machine is refused for every method before anything is sent.
        calls = (lambda **k: tol.launch_command(command=COMMAND, **k), lambda **k: tol.get_result(ACTIVITY, **k),
                 lambda **k: tol.cancel_activity(ACTIVITY, **k), lambda **k: tol.resume_activity(ACTIVITY, **k))
        for call in calls:
            error = error_of(call, target_machine=COMMAND)
            assert chain_codes(error)[:2] == [0x01FA000A, 0x01FA0038]
            assert guid_text(connection.id) in error.suberror.text
        assert host.calls('Process') == 2 and host.calls('Control') == 0
        # The service's error comes back as it is.
        host.write(SCHEMA + 'fail Process 0x80070005\n')
        assert chain_codes(error_of(tol.launch_command, command=COMMAND)) == [0x80070005]


@pytest.mark.parametrize('end, outcome', [
    ('ok', ('result', {'n': 7})),
    ('fail 0x8007000D', ('error', 0x8007000D)),
])
def test_get_result(host, end, outcome):
    host.write(SCHEMA + f'activity-end {end}\n')
    with con.Connection('zoq') as connection:
        tol = connection.tol
        activity = tol.launch_command(command=COMMAND, argument={'n': 7})
        if outcome[0] == 'result':
            result = tol.get_result(activity)
            assert isinstance(result, p.Unit) and result['n'].assemble()[1] == 7
        else:
            assert chain_codes(error_of(tol.get_result, activity))[0] == outcome[1]


def test_cancel_and_resume_send_control_messages(host):
    host.write(SCHEMA)
    with con.Connection('zoq') as connection:
        tol = connection.tol
        activity = tol.launch_command(command=COMMAND)
        assert tol.cancel_activity(activity) is None
        tol.resume_activity(activity, solution={'choice': 2})
        cancel, resume = [fields(line) for line in host.lines('Control')]
        assert cancel['subject'] == resume['subject'] == guid_text(activity)
        assert (cancel['action'], cancel['solution'], cancel['target']) == ('1', 'none', ZERO)
        assert resume['action'] == '0' and 'Property("choice")' in resume['solution']
        host.write(SCHEMA + 'fail Control 0x80070005\n')
        assert chain_codes(error_of(tol.cancel_activity, activity)) == [0x80070005]


# --- the close of a remote session ---------------------------------------------------------

def close_session_lines(host):
    return [fields(line) for line in host.lines('Process') if 'command=' + CLOSE_SESSION in line]


def test_a_local_close_closes_the_remote_session_first(host, tmp_path):
    released = tmp_path / 'released'
    host.write(SCHEMA + f'hold-file Process {released}\n')
    q = c.Queue()
    connection = con.Connection('zoq', queue=q, user_data='u')
    connection.qarn  # the item tree opens the remote session
    closing = threading.Thread(target=connection.close)
    closing.start()
    # The command is on its way and held by the host: the queue has heard nothing yet.
    for _ in range(500):
        if close_session_lines(host):
            break
        time.sleep(0.01)
    assert q.get(timeout=0.2) is None
    released.touch()
    closing.join(20)
    assert not closing.is_alive()
    sent = close_session_lines(host)
    assert len(sent) == 1
    assert guid_text(connection.id) in sent[0]['argument'] and 'Tol::CloseSessionRequest' in sent[0]['argument']
    assert (sent[0]['origin'], sent[0]['environment'], sent[0]['id']) == ('none', 'none', '')
    message = q.get(timeout=10)
    assert message.type_id == c.MESSAGE_TYPE_CONNECTIVITY and message.user_data == 'u'
    assert (message.status.module << 16 | message.status.code) == 0x01FA0016
    # Unmarked connections send nothing at their close.
    con.Connection('zoq').close()
    assert len(close_session_lines(host)) == 1


def test_a_close_by_the_host_sends_no_close_session(host):
    host.write(SCHEMA)
    connection = con.Connection('zoq')
    connection.qarn  # the item tree opens the remote session
    host.stop()
    assert connection.sentinel.wait(20)
    connection.close()
    assert close_session_lines(host) == []


def test_a_session_left_open_by_the_service_ends_the_wait(host, monkeypatch, capfd):
    host.write(SCHEMA + 'close-session hold\npull-hold 50\n')
    monkeypatch.setenv('VELRUN_CLOSE_SESSION_WAIT_MS', '300')
    connection = con.Connection('zoq')
    connection.qarn  # the item tree opens the remote session
    c.debug_trace = True
    try:
        started = time.monotonic()
        connection.close()
        waited = time.monotonic() - started
    finally:
        c.debug_trace = False
    assert waited >= 0.3
    assert (connection.status.module << 16 | connection.status.code) == 0x01FA0016
    assert len(close_session_lines(host)) == 1
    assert 'Connectivity: cannot close remote session' in capfd.readouterr().err
    # The host still serves the next connection.
    con.Connection('zoq').close()


@pytest.mark.parametrize('settings', ['', 'close-session hold\n'])
def test_exit_closes_a_marked_remote_session(host, python, monkeypatch, settings):
    # Held: the exit goes on after the bounded wait, with the cancelled wait still pending.
    host.write(SCHEMA + settings)
    monkeypatch.setenv('VELRUN_CLOSE_SESSION_WAIT_MS', '200')
    done = python("""
        import velrun
        con = velrun.connectivity
        kept = con.Connection('zoq')
        kept.qarn  # the item tree opens the remote session
        print('open', flush=True)
    """, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ['open']
    assert len(close_session_lines(host)) == 1



# --- against the host's core: activities are records a listen sees ------------------------

@pytest.fixture
def core_host(tmp_path, monkeypatch):
    skip_without_host()
    running = Host(str(tmp_path), settings=SCHEMA, extra=('--core', 'in-memory://', '--update-wait', '100'))
    running.guard_against_hangs(120)
    monkeypatch.setenv('VELRUN_PIPE_DIR', running.pipes)
    yield running
    running.stop()


def test_listen_launch_result_and_cancel_against_the_core(core_host):
    with con.Connection('zoq', user_data='connection data') as connection:
        tol = connection.tol
        queue = c.Queue()
        action = tol.listen(activities(), queue)
        activity = tol.launch_command(command=COMMAND, argument={'n': 7})
        messages = take(queue, len(VERBOSE))
        assert [m.type_id for m in messages] == VERBOSE
        assert all(m.activity_id == activity and m.action_id == action for m in messages)
        assert all(m.user_data == 'connection data' and m.connection_id == connection.id for m in messages)
        tol.cancel_activity(activity)
        assert [fields(line)['subject'] for line in core_host.lines('Control')] == [guid_text(activity)]
        # An activity that completes with a result.
        core_host.write(SCHEMA + 'activity-end ok\n')
        done = tol.launch_command(command=COMMAND, argument={'n': 8})
        assert tol.get_result(done)['n'].assemble()[1] == 8
        c.cancel_action(action)
        ended = until_completion(queue)
        assert ended[-1].action_id == action


def test_the_core_completes_the_close_session_activity(core_host, capfd):
    connection = con.Connection('zoq')
    connection.qarn  # the item tree opens the remote session
    c.debug_trace = True
    try:
        connection.close()
    finally:
        c.debug_trace = False
    assert len(close_session_lines(core_host)) == 1
    assert 'Connectivity: remote session is closed successfully' in capfd.readouterr().err


class InBackground:
    """A call on a thread of its own: what it returned or the error it raised."""

    def __init__(self, call, *args):
        self.result = self.error = None
        self.thread = threading.Thread(target=self._run, args=(call, *args))
        self.thread.start()

    def _run(self, call, *args):
        try:
            self.result = call(*args)
        except velrun.Exception as exc:
            self.error = exc.to_error()

    def still_waiting(self, seconds=0.5):
        self.thread.join(seconds)
        return self.thread.is_alive()

    def join(self):
        self.thread.join(30)
        assert not self.thread.is_alive(), 'the call is still waiting'
        return self


@pytest.mark.parametrize('end, outcome', [
    ('ok', 8),
    ('fail 0x8007000D', 0x8007000D),
    ('cancel', 0x800704C7),  # the host ends a cancelled activity with ERROR_CANCELLED
])
def test_get_result_waits_for_a_later_completion(core_host, tmp_path, end, outcome):
    ended = tmp_path / 'ended'
    core_host.write(SCHEMA + f'activity-end {"ok" if end == "cancel" else end}\nactivity-end-file {ended}\n')
    with con.Connection('zoq') as connection:
        tol = connection.tol
        activity = tol.launch_command(command=COMMAND, argument={'n': 8})
        waiting = InBackground(tol.get_result, activity)
        assert waiting.still_waiting()
        if end == 'cancel':
            tol.cancel_activity(activity)
        else:
            ended.touch()
        waiting.join()
        if outcome > 0xFFFF:
            assert waiting.result is None and chain_codes(waiting.error)[0] == outcome
        else:
            assert waiting.error is None and waiting.result['n'].assemble()[1] == outcome


@pytest.mark.parametrize('closer, status', [('local close', 0x01FA0016), ('host stop', 0x01FA0015)])
def test_a_close_ends_a_waiting_get_result(core_host, tmp_path, closer, status):
    core_host.write(SCHEMA + f'activity-end ok\nactivity-end-file {tmp_path / "never"}\n')
    connection = con.Connection('zoq')
    connection.qarn  # the item tree opens the remote session: a local close also closes it
    tol = connection.tol
    waiting = InBackground(tol.get_result, tol.launch_command(command=COMMAND))
    assert waiting.still_waiting()
    if closer == 'local close':
        connection.close()
    else:
        core_host.stop()
    waiting.join()
    assert connection.sentinel.wait(20)
    assert (connection.status.module << 16 | connection.status.code) == status
    # A stopping host may end the wait first: its answer to the held read ("DML: Cannot access a
    # disposed object."), or the link's end (lost, or disconnected under a channel being opened).
    ended = {status, 0xFC0017, 0xAD0012, 0xAE0003} if closer == 'host stop' else {status}
    assert waiting.result is None and ended & set(chain_codes(waiting.error)), chain_codes(waiting.error)
    connection.close()
    assert 0x01FA0013 in chain_codes(error_of(tol.get_result, ACTIVITY))


def test_ctrl_c_ends_a_remote_wait_and_the_connection_works_on(core_host, tmp_path):
    ended = tmp_path / 'ended'
    core_host.write(SCHEMA + f'activity-end ok\nactivity-end-file {ended}\n')
    code = """
        import pathlib, signal, sys, velrun
        signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started in the background
        c, con = velrun.common, velrun.connectivity
        with con.Connection('zoq') as connection:
            tol = connection.tol
            activity = tol.launch_command(command=c.Guid(sys.argv[1]), argument={'n': 9})
            try:
                print('waiting', flush=True)
                tol.get_result(activity)
                print('returned')
            except KeyboardInterrupt:
                print('interrupted')
            except velrun.Exception as exc:
                codes, error = [], exc.to_error()
                while error is not None:
                    codes.append(error.module << 16 | error.code)
                    error = error.suberror
                print('interrupted' if 0x01FA0014 in codes else 'failed %s' % [hex(x) for x in codes])
            pathlib.Path(sys.argv[2]).touch()
            print(tol.get_result(activity)['n'].assemble()[1])
    """
    proc, out, err = interrupt_when_ready(code, str(COMMAND), str(ended))
    assert proc.returncode == 0, err
    assert out.split() == ['interrupted', '9']


def test_ctrl_c_ends_a_launch_command_the_service_holds(host, tmp_path):
    released = tmp_path / 'released'
    host.write(SCHEMA + f'hold-file Process {released}\n')
    seconds = interrupt_a_held_launch("""
        import pathlib
        connection = con.Connection('zoq')
        tol = connection.tol
        def held():
            return 'call Process' in pathlib.Path(sys.argv[4]).read_text()
        def release():
            pathlib.Path(sys.argv[3]).touch()
    """, str(COMMAND), str(released), host.record)
    assert seconds < 5  # the figure goes in the report, not in a timed assertion
    assert host.calls('Process') == 2


# --- the TCP road: through the host's agent ---------------------------------------------------

# A client in a process of its own (it reads its network settings once), over TCP to "127.0.0.1".
TCP_CLIENT = """
    import pathlib, sys, threading, velrun
    c, con = velrun.common, velrun.connectivity
    connection = con.Connection('zoq', '127.0.0.1', cred=(sys.argv[1], sys.argv[2]))
    connection.qarn  # the item tree opens the remote session
    tol = connection.tol
    q = c.Queue()
    tol.listen(velrun.dml.ViewSpec(velrun.plain.Unit({}, traits=[('Is', 'Tol::History::Plain::Activity')])), q)
    activity = tol.launch_command(command=c.Guid(sys.argv[3]), argument={'n': 7})
    first = [q.get(timeout=10) for _ in range(6)]
    print('listen', *[m.type_id for m in first], all(m.activity_id == activity for m in first))
    threading.Timer(0.3, pathlib.Path(sys.argv[4]).touch).start()  # ends the activity after the call
    print('result', tol.get_result(activity)['n'].assemble()[1])
    tol.cancel_activity(activity)
    connection.close()
    print('closed', hex(connection.status.module << 16 | connection.status.code))
"""


def test_the_tcp_road(tmp_path, monkeypatch, python):
    skip_without_host()
    env = {}
    extra = tcp_road(str(tmp_path), env) + ['--core', 'in-memory://', '--update-wait', '100']
    (tmp_path / 'host').mkdir()
    ended = tmp_path / 'ended'
    running = Host(str(tmp_path / 'host'), settings=SCHEMA + f'activity-end ok\nactivity-end-file {ended}\n',
                   extra=extra, env=env)
    running.guard_against_hangs(120)
    try:
        monkeypatch.setenv('VELRUN_REGISTRY_DIR', client_registry(str(tmp_path), running, monkeypatch))
        monkeypatch.setenv('VELRUN_PIPE_DIR', running.pipes)
        monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        done = python(TCP_CLIENT, timeout=150, args=(TCP_USER, TCP_PASSWORD, str(COMMAND), str(ended)))
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() == ['listen', *map(str, VERBOSE), 'True', 'result', '7', 'closed', '0x1fa0016']
        recorded = running.recorded()
        assert 'session' in recorded and not any(line == 'pipe channel' for line in recorded)
        commands = [fields(line)['command'] for line in running.lines('Process')]
        assert commands == [guid_text(COMMAND), CLOSE_SESSION]
        assert [fields(line)['action'] for line in running.lines('Control')] == ['1']
    finally:
        running.stop()
