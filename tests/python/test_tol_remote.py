"""velrun.tol over a connection to the test host's pipe: the activity service of a Connection
(commands, results, control; listening against the host's core) and the close of the connection's
remote session."""
import threading
import time

import pytest

import velrun
from conftest import chain_codes, error_of
from host_process import Host, skip_without_host
from test_connection import guid_text, host  # noqa: F401  (the fixture)
from test_tol import VERBOSE, activities, take, until_completion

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


def test_exit_closes_a_marked_remote_session(host, python):
    host.write(SCHEMA)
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

