"""velrun.tol over a host connection whose activity processor is the test pair's double: listening
into a queue, launching commands, reading results, cancelling and resuming activities."""
import os
import textwrap
import threading
import time
import types
import uuid

import pytest

import velrun
from conftest import chain_codes, error_of, interrupt_when_ready, until_completion

cap = pytest.importorskip('velrun_capsule_test')
c = velrun.common
p = velrun.plain
t = velrun.tol
con = velrun.connectivity

ZERO = c.Guid('00000000-0000-0000-0000-000000000000')
STABLE = c.Guid('5AB1E000-0000-0000-0000-000000000001')
REFUSED = c.Guid('FA17ED00-0000-0000-0000-000000000000')
HELD = c.Guid('FA17ED01-0000-0000-0000-000000000000')  # the double answers it only with a cancel
VERBOSE = [10, 17, 16, 18, 13, 12]  # a new running activity


def guid_bytes(guid):
    return uuid.UUID(str(guid)).bytes_le


class Host:
    """A host connection over a new in-memory database and the pair's processor double."""

    def __init__(self, protocol=con.PROTO_ZOQ, user_data='connection data', environment=None):
        self.pair = con._test_local_pair('in-memory://')
        self.raw_id = uuid.uuid4().bytes_le
        self.service, error = cap.register_pair(self.raw_id, protocol, self.pair, user_data, guid_bytes(STABLE),
                                                environment)
        assert error is None

    def sent(self):
        return con._test_pair_messages(self.pair)

    def update(self, activity, **changes):
        con._test_pair_update_activity(self.pair, activity, changes)

    def close(self):
        cap.unregister(self.raw_id)


@pytest.fixture
def host():
    h = Host(environment={'a': 1, 'b': 2})
    yield h
    h.close()


@pytest.fixture
def proxy_host():
    h = Host(protocol=con.PROTO_QOF)
    yield h
    h.close()


def activities():
    return velrun.dml.ViewSpec(p.Unit({}, traits=[('Is', 'Tol::History::Plain::Activity')]))


def take(queue, count, timeout=10):
    messages = []
    while len(messages) < count:
        message = queue.get(timeout=timeout)
        assert message is not None, f'only {[m.type_id for m in messages]} arrived of {count}'
        messages.append(message)
    return messages


def test_scope_surface():
    assert [t.LISTEN_SCOPE, t.LISTEN_STATE, t.LISTEN_PROGRESS, t.LISTEN_RESULT, t.LISTEN_VERBOSELY] == [1, 2, 4, 8, 15]
    states = ['PENDING', 'RUNNING', 'PAUSED', 'WAITING', 'WAITING_FOR_CHILDREN', 'COMPLETED', 'UNKNOWN']
    assert [getattr(t, 'STATE_' + s) for s in states] == list(range(7))
    assert [getattr(t, 'STATUS_' + s) for s in ['OK', 'WITH_ERRORS', 'WITH_WARNINGS', 'UNKNOWN']] == list(range(4))
    assert isinstance(t.STATES, types.MappingProxyType) and isinstance(t.STATUSES, types.MappingProxyType)
    assert dict(t.STATES) == {0: 'pending', 1: 'running', 2: 'paused', 3: 'waiting', 4: 'waiting for children',
                              5: 'completed', 6: 'unknown'}
    assert dict(t.STATUSES) == {0: 'ok', 1: 'with errors', 2: 'with warnings', 3: 'unknown'}
    for mapping in (t.STATES, t.STATUSES):
        with pytest.raises(TypeError):
            mapping[7] = 'new'
    with pytest.raises(RuntimeError):
        t.TolService()
    import inspect
    assert str(inspect.signature(t.TolService.listen)) == '(self, /, query, queue, *, options=None, user_data=None)'
    assert 'Ctrl-C' in t.TolService.get_result.__doc__


def test_tol_of_each_kind_of_connection(host, proxy_host):
    assert isinstance(host.service.tol, t.TolService) and isinstance(proxy_host.service.tol, t.TolService)
    dml_only = Host(protocol=con.PROTO_DML)
    gone = error_of(lambda: dml_only.service.tol)
    assert chain_codes(gone) == [0x01FA0036] and str(dml_only.service.id) in gone.text
    dml_only.close()
    assert chain_codes(error_of(lambda: dml_only.service.tol)) == [0x01FA0012]


def test_a_service_of_a_closed_connection():
    h = Host()
    tol = h.service.tol
    h.close()
    assert chain_codes(error_of(tol.launch_command, command=c.create_guid())) == [0x01FA0013]
    queue = c.Queue()
    action = tol.listen(activities(), queue)
    messages = until_completion(queue)
    assert [m.type_id for m in messages] == [4, 3] and all(m.action_id == action for m in messages)
    assert chain_codes(messages[0].error)[0] == 0x01FA0006 and 0x01FA0013 in chain_codes(messages[0].error)


def test_listen_verbosely_on_a_new_activity(host):
    tol = host.service.tol
    queue = c.Queue()
    action = tol.listen(activities(), queue)
    activity = tol.launch_command(command=c.create_guid())
    assert isinstance(activity, c.Guid)
    messages = take(queue, len(VERBOSE))
    assert [m.type_id for m in messages] == VERBOSE
    assert all(m.activity_id == activity and m.action_id == action for m in messages)
    assert all(m.user_data == 'connection data' and m.connection_id == ZERO for m in messages)
    started = messages[-1]
    assert started.value is None
    assert str(started) == f"<activity-started id='{activity}' action='{action}'/>"
    record = messages[0]
    assert record.value['ID'].ref == activity and record.value['State'].ref == 1
    text = str(record)
    assert text.startswith(f"<activity-in-interest id='{activity}' action='{action}'>\n")
    assert text.endswith('\n</activity-in-interest>') and str(record.value) in text
    assert c.cancel_action(action)
    assert [m.type_id for m in until_completion(queue)] == [3]


# The events of one launched activity, then one update completing it with a result, per flag word.
FLAG_CASES = [
    (t.LISTEN_VERBOSELY, VERBOSE + [18, 13, 14]),
    (t.LISTEN_STATE, [16, 13, 12, 13, 14]),
    (t.LISTEN_PROGRESS, [17]),
    (t.LISTEN_RESULT, [18, 18]),
    (t.LISTEN_SCOPE, [10]),
    (0, []),
]


def test_listening_flags_select_the_events(host):
    """All listens run at once: the events of one listen are out before the others are checked."""
    tol = host.service.tol
    listens = []  # (flags, expected, queue, action)
    for flags, expected in FLAG_CASES:
        queue = c.Queue()
        listens.append((flags, expected, queue, tol.listen(activities(), queue, options=flags, user_data=None)))
    activity = tol.launch_command(command=c.create_guid())
    host.update(activity, Result='done', CompletionResult=0, State=5)
    for flags, expected, queue, action in listens:
        messages = take(queue, len(expected))
        assert [m.type_id for m in messages] == expected, flags
        assert all(m.user_data is None and m.activity_id == activity for m in messages)
        if flags & t.LISTEN_RESULT:
            assert [m.value.ref for m in messages if m.type_id == 18][-1] == 'done'
    for flags, expected, queue, action in listens:
        assert c.cancel_action(action)
        assert [m.type_id for m in until_completion(queue)] == [3], flags


def test_listen_argument_errors(host):
    tol = host.service.tol
    queue = c.Queue()
    assert chain_codes(error_of(tol.listen, activities(), None))[:2] == [0x01FA000A, 0x01FA0004]
    assert chain_codes(error_of(tol.listen, activities(), queue, options='x'))[:2] == [0x01FA000A, 0x01FA002E]
    assert chain_codes(error_of(tol.listen, 5, queue))[:2] == [0x01FA000A, 0x01FA002E]
    for options in (2 ** 70, 2 ** 32, -1):  # refused, not cut to their low 32 bits
        assert chain_codes(error_of(tol.listen, activities(), queue, options=options))[:2] == [0x01FA000A, 0x01FA0002]
    synced = error_of(tol.listen, velrun.dml.ViewSpec({}, syncsite=True), queue)
    assert chain_codes(synced)[0] == 0x01FA001B
    assert not queue


def test_an_unread_queue_holds_back_its_own_listen_alone(host):
    tol = host.service.tol
    stalled = c.Queue(size_limit=2)
    stalled_action = tol.listen(activities(), stalled, options=t.LISTEN_SCOPE)
    live = c.Queue(size_limit=None)
    live_action = tol.listen(activities(), live, options=t.LISTEN_SCOPE)
    launched = [tol.launch_command(command=c.create_guid()) for _ in range(50)]
    assert [m.activity_id for m in take(live, 50)] == launched
    assert [m.activity_id for m in take(stalled, 50)] == launched
    for queue, action in ((stalled, stalled_action), (live, live_action)):
        c.cancel_action(action)
        assert [m.type_id for m in until_completion(queue)] == [3]


def test_cancel_while_events_are_in_flight(host):
    """Listens into small unread queues are cancelled while another thread launches commands: each
    ends with its completion last, and the service goes on working."""
    tol = host.service.tol
    stop = threading.Event()

    def launch():
        while not stop.is_set():
            tol.launch_command(command=c.create_guid())

    worker = threading.Thread(target=launch)
    worker.start()
    try:
        for _ in range(20):
            queue = c.Queue(size_limit=2)
            action = tol.listen(activities(), queue)
            time.sleep(0.01)
            c.cancel_action(action)
            messages = until_completion(queue)
            assert all(m.type_id in VERBOSE for m in messages[:-1]) and messages[-1].action_id == action
    finally:
        stop.set()
        worker.join()
    assert isinstance(tol.launch_command(command=c.create_guid()), c.Guid)


def test_launch_command_sends_the_command(host):
    tol = host.service.tol
    command = c.create_guid()
    first = tol.launch_command(command=command, argument={'x': 1}, environment={'b': 3, 'c': 4})
    second = tol.launch_command(command=str(command), message_id='m-7', argument=None, environment=None)
    sent = host.sent()
    assert [s['kind'] for s in sent] == ['command', 'command'] and first != second
    one, two = sent
    assert one['Command'] == command and one['Argument']['x'].ref == 1
    assert {n: one['Environment'][n].ref for n in 'abc'} == {'a': 1, 'b': 3, 'c': 4}
    assert one['Origin'] == (ZERO, STABLE)
    assert (one['ID'], one['TargetMachine'], one['ForceQueue']) == ('', ZERO, '')
    assert two['Argument'] is None and two['ID'] == 'm-7'
    assert {n: two['Environment'][n].ref for n in 'ab'} == {'a': 1, 'b': 2}
    refused = error_of(tol.launch_command, command=REFUSED)
    assert chain_codes(refused) == [0x01FA0004]
    assert chain_codes(error_of(tol.launch_command))[:2] == [0x01FA000A, 0x01FA0024]


def test_cancel_and_resume_send_control_messages(host):
    tol = host.service.tol
    activity = tol.launch_command(command=c.create_guid())
    assert tol.cancel_activity(activity) is None
    assert tol.resume_activity(str(activity), solution={'go': True}) is None
    tol.resume_activity(activity, solution=None)
    controls = [s for s in host.sent() if s['kind'] == 'control']
    assert [(s['Subject'], s['Action'], s['TargetMachine']) for s in controls] == [(activity, 1, ZERO)] * 1 + \
        [(activity, 0, ZERO)] * 2
    assert controls[0]['Solution'] is None and controls[1]['Solution']['go'].ref is True
    assert controls[2]['Solution'] is None


def test_target_machine_needs_the_proxy(host, proxy_host):
    tol = host.service.tol
    machine = c.create_guid()
    activity = tol.launch_command(command=c.create_guid())
    before = host.sent()
    calls = [lambda: tol.launch_command(command=c.create_guid(), target_machine=machine),
             lambda: tol.get_result(activity, target_machine=machine),
             lambda: tol.cancel_activity(activity, target_machine=machine),
             lambda: tol.resume_activity(activity, target_machine=str(machine))]
    for call in calls:
        error = error_of(call)
        assert chain_codes(error) == [0x01FA000A, 0x01FA0038]
        assert error.suberror.text == ("Underlying connection '00000000-0000-0000-0000-000000000000' does not "
                                       "support TOL-PROXY functionality.")
    assert len(host.sent()) == len(before)

    proxy = proxy_host.service.tol
    on_machine = proxy.launch_command(command=c.create_guid(), target_machine=machine)
    proxy.cancel_activity(on_machine, target_machine=machine)
    assert [s['TargetMachine'] for s in proxy_host.sent()] == [machine, machine]
    proxy_host.update(on_machine, Result='there', CompletionResult=0, State=5)
    assert proxy.get_result(on_machine, target_machine=machine).ref == 'there'


def test_get_result(host):
    tol = host.service.tol
    done = tol.launch_command(command=c.create_guid())
    host.update(done, Result={'answer': 42}, CompletionResult=0, State=5)
    assert tol.get_result(done)['answer'].ref == 42
    failed = tol.launch_command(command=c.create_guid())
    host.update(failed, CompletionResult=0x01FA0004, State=5)
    assert chain_codes(error_of(tol.get_result, str(failed))) == [0x01FA0004]

    later = tol.launch_command(command=c.create_guid())
    timer = threading.Timer(0.3, lambda: host.update(later, Result='late', CompletionResult=0, State=5))
    timer.start()
    try:
        assert tol.get_result(later).ref == 'late'
    finally:
        timer.join()
    assert chain_codes(error_of(tol.get_result, 'not a guid'))[0] == 0x01FA000A


def test_ctrl_c_ends_a_wait_for_an_activity_that_never_completes():
    """A wait limited to another machine never ends; Ctrl-C ends it and the service works on."""
    code = textwrap.dedent("""
        import sys, uuid
        import velrun, velrun_capsule_test as cap
        c, con = velrun.common, velrun.connectivity
        pair = con._test_local_pair('in-memory://')
        service, error = cap.register_pair(uuid.uuid4().bytes_le, con.PROTO_QOF, pair)
        tol = service.tol
        machine = c.create_guid()
        activity = tol.launch_command(command=c.create_guid(), target_machine=machine)
        con._test_pair_update_activity(pair, activity, {'Result': 'r', 'CompletionResult': 0, 'State': 5})
        print('waiting', flush=True)
        try:
            tol.get_result(activity, target_machine=c.create_guid())
            print('returned')
        except (KeyboardInterrupt, velrun.Exception) as exc:
            print('interrupted', type(exc).__name__)
        print(tol.get_result(activity, target_machine=machine).ref)
    """)
    proc, out, err = interrupt_when_ready(code)
    assert proc.returncode == 0, err
    assert out.split('\n')[0].startswith('interrupted') and out.split('\n')[1] == 'r'


# Ctrl-C in a launch_command whose processor holds the command. The script's first lines (given
# by the test; its arguments follow the folder of the tests) make `tol` and define `held()`, true once the processor holds the command, and
# `release()`, which lets it answer again. The child says "waiting" once the command is held, then
# prints what the call raised and how long after the signal, and launches one more command.
HELD_LAUNCH_SCRIPT = """
    import sys, threading, time
    import velrun
    sys.path.insert(0, sys.argv[1])
    from conftest import chain_codes, raise_at_the_first_sigint
    c, con = velrun.common, velrun.connectivity
    fired = []
    raise_at_the_first_sigint(fired)
    OPEN
    def announce():
        while not held():
            time.sleep(0.01)
        print('waiting', flush=True)
    threading.Thread(target=announce, daemon=True).start()
    try:
        tol.launch_command(command=c.Guid(sys.argv[2]))
        print('returned')
    except velrun.Exception as exc:
        print('interrupted', 0x01FA0014 in chain_codes(exc.to_error()), exc.to_error().to_exit_code(),
              '%.3f' % (time.monotonic() - fired[0]))
    release()
    print(type(tol.launch_command(command=c.create_guid())).__name__)
"""


def interrupt_a_held_launch(open_tol, *args):
    """Runs HELD_LAUNCH_SCRIPT with `open_tol` as its first lines; asserts the one answer to Ctrl-C
    and a next command that works, and returns the seconds from the signal to the exception."""
    code = HELD_LAUNCH_SCRIPT.replace('    OPEN\n', textwrap.indent(textwrap.dedent(open_tol), '    '))
    proc, out, err = interrupt_when_ready(code, os.path.dirname(__file__), *args)
    assert proc.returncode == 0, err
    interrupted, in_chain, exit_code, seconds, after = out.split()
    assert (interrupted, in_chain, exit_code, after) == ('interrupted', 'True', '124', 'Guid'), out
    return float(seconds)


def test_ctrl_c_ends_a_launch_command_the_processor_holds():
    seconds = interrupt_a_held_launch("""
        import uuid
        import velrun_capsule_test as cap
        pair = con._test_local_pair('in-memory://')
        service, error = cap.register_pair(uuid.uuid4().bytes_le, con.PROTO_ZOQ, pair)
        tol = service.tol
        def held():
            return [m['Command'] for m in con._test_pair_messages(pair)] == [c.Guid(sys.argv[2])]
        def release():
            pass
    """, str(HELD))
    assert seconds < 5  # the figure goes in the report, not in a timed assertion


def test_exit_with_a_listen_held_back_by_its_queue(python):
    done = python("""
        import uuid
        import velrun, velrun_capsule_test as cap
        c, con = velrun.common, velrun.connectivity
        pair = con._test_local_pair('in-memory://')
        service, error = cap.register_pair(uuid.uuid4().bytes_le, con.PROTO_ZOQ, pair)
        tol = service.tol
        for _ in range(5):
            tol.launch_command(command=c.create_guid())
        queue = c.Queue(size_limit=1)  # the listen's events wait for room that never comes
        all_activities = velrun.dml.ViewSpec(velrun.plain.Unit({}, traits=[('Is', 'Tol::History::Plain::Activity')]))
        tol.listen(all_activities, queue)
        tol.launch_command(command=c.create_guid())
        print('listening')
    """, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == 'listening'
