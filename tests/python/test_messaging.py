"""Queues, messages, events and the execution system as a script sees them."""
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest
import velrun
from conftest import popen_interruptible

common = velrun.common
needs_hooks = pytest.mark.skipif(not hasattr(common, "_test_run"), reason="test entries not built")


def error_codes(exc):
    error = exc.to_error()
    codes = []
    while error is not None:
        codes.append((error.module << 16) | error.code)
        error = error.suberror
    return codes


def test_queue_kinds_and_errors():
    assert common.MESSAGE_QUEUE_DEFAULT_SIZE == 100
    common.Queue()
    common.Queue(size_limit=None)
    common.Queue(size_limit=3, sigint=True)
    for kwargs, cause in [({"size_limit": 0}, 0x01FA0004), ({"size_limit": -1}, None)]:
        with pytest.raises(velrun.Exception) as info:
            common.Queue(**kwargs)
        codes = error_codes(info.value)
        assert codes[0] == 0x01FA000A
        if cause:
            assert cause in codes
    with pytest.raises(velrun.Exception) as info:
        common.Queue(5)
    assert error_codes(info.value)[:2] == [0x01FA000A, 0x01FA0024]


def test_put_take_and_generic_messages():
    q = common.Queue()
    q.put(1)
    q.put(None)
    msg = common.Queue()
    msg.put("again")
    taken = msg.pop()
    q.put(taken)  # a message is posted again as itself
    messages = q.pop_all()
    assert [m.type_id for m in messages] == [0, 0, 0]
    assert [str(m) for m in messages] == ["1", "None", "again"]
    assert messages[0].ref == 1 and messages[0].action_id == 0 and messages[0].connection_id is None
    assert messages[2] is taken or messages[2].ref == "again"
    assert messages[0].user_data is None
    assert not q and not q.sentinel
    with pytest.raises(AttributeError):
        messages[0].no_such_attribute
    with pytest.raises(RuntimeError):
        common.Message()


def test_get_waits_with_the_lock_released():
    q = common.Queue()
    assert q.get(timeout=0) is None
    start = time.monotonic()
    assert q.get(timeout=0.2) is None
    assert time.monotonic() - start >= 0.15
    threading.Timer(0.1, lambda: q.put("late")).start()
    assert str(q.get(timeout=5)) == "late"
    with pytest.raises(velrun.Exception) as info:
        q.get(timeout=-1)
    assert 0x01FA0004 in error_codes(info.value)
    q.put(1)
    q.clear()
    assert not q


def test_events_and_wait():
    e = common.Event(manual=True, signalling=True)
    assert e.wait(0) and e.wait(0)
    a = common.Event(manual=False, signalling=True)
    assert a.wait(timeout=0) and not a.wait(0)
    threading.Timer(0.1, a.set).start()
    assert a.wait() is None
    q = common.Queue()
    ev = common.Event(manual=True)
    assert common.wait(q.sentinel, ev, timeout=0) == -1
    ev.set()
    assert common.wait(q.sentinel, ev, timeout=0) == 1
    assert common.wait(objects=[q.sentinel, ev], timeout=0) == 1
    q.put(1)
    assert common.wait(q.sentinel, ev, timeout=1.5) == 0
    with pytest.raises(velrun.Exception):
        common.wait()
    with pytest.raises(velrun.Exception):
        common.wait(q.sentinel, 5)
    with pytest.raises(velrun.Exception):
        common.Event()


@needs_hooks
def test_execute_and_wait():
    common._test_run(0, 0)
    common._test_run(50, 0)
    with pytest.raises(velrun.Exception) as info:
        common._test_run(10, 0x12345)
    assert error_codes(info.value)[0] == 0x12345
    # A failure inside the start reaches the script as it is too.
    with pytest.raises(velrun.Exception) as info:
        common._test_run(0, 0x12345)
    assert error_codes(info.value) == [0x12345]

    # Another Python thread runs while a call waits.
    ticks = []
    t = threading.Thread(target=lambda: [ticks.append(time.sleep(0.01)) for _ in range(5)])
    t.start()
    common._test_run(300, 0)
    t.join()
    assert len(ticks) == 5


@needs_hooks
def test_launch_posts_one_completion_with_user_data():
    q = common.Queue()
    first = common._test_launch(q, 20, 0, "mine")
    second = common._test_launch(q, 20, 0x777, None)
    assert second == first + 1
    got = [q.get(timeout=5), q.get(timeout=5)]
    by_id = {m.action_id: m for m in got}
    ok, failed = by_id[first], by_id[second]
    assert ok.type_id == common.MESSAGE_TYPE_COMPLETION
    assert str(ok) == "<successfull-completion action='%d'/>" % first
    assert ok.user_data == "mine" and ok.result.code == 0
    assert str(failed).startswith("<completion action='%d'>\n    Error 0x777" % second)
    assert str(failed).endswith("\n</completion>")
    assert failed.user_data is None
    assert q.get(timeout=0.2) is None  # exactly one completion each


@needs_hooks
def test_cancel_action():
    assert common.cancel_action(10 ** 9) is False
    q = common.Queue()
    action = common._test_launch(q, 60000, 0, None)
    assert common.cancel_action(action) is True
    msg = q.get(timeout=10)
    assert msg.action_id == action and 0xF90002 in error_codes_of(msg.result)


def error_codes_of(error):
    codes = []
    while error is not None:
        codes.append((error.module << 16) | error.code)
        error = error.suberror
    return codes


SUBPROCESS_INTERRUPT = textwrap.dedent(
    """
    import threading, velrun
    c = velrun.common
    qs, q = c.Queue(sigint=True), c.Queue()
    assert not c.interrupt_sentinel
    threading.Timer(0.2, c.translate_interrupt).start()
    try:
        c._test_run(60000, 0)
        raise SystemExit("not interrupted")
    except velrun.Exception as e:
        err, codes = e.to_error(), []
        while err is not None:
            codes.append((err.module << 16) | err.code); err = err.suberror
        assert 0x01FA0014 in codes, codes
        assert c.to_exit_code(e.to_error()) == 124 if hasattr(c, "to_exit_code") else True
    assert c.interrupt_sentinel
    assert str(qs.pop()) == "<interrupt/>" and q.pop() is None
    print("ok")
    """
)


@needs_hooks
def test_interrupt_cancels_a_waiting_call():
    # The interrupt event is one-way for the process: run it in a child.
    out = subprocess.run([sys.executable, "-c", SUBPROCESS_INTERRUPT], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip().endswith("ok")


INTERRUPTED_WAITS = {
    'event': ('c.Event(manual=True).wait()', 'KeyboardInterrupt'),
    'event with time-out': ('c.Event(manual=True).wait(600)', 'KeyboardInterrupt'),
    'queue': ('c.Queue().get()', 'KeyboardInterrupt'),
    'wait': ('c.wait(c.Event(manual=True), c.Queue().sentinel)', 'KeyboardInterrupt'),
    'action': ('c._test_run(600000, 0) if hasattr(c, "_test_run") else c.Queue().get()', 'interrupted'),
}


@pytest.mark.parametrize('kind', sorted(INTERRUPTED_WAITS))
def test_ctrl_c_ends_a_wait_without_time_out(kind):
    # Ctrl-C reaches a child blocked in a wait: the wait raises KeyboardInterrupt, and a running
    # action is cancelled and fails with the interrupt among its causes (exit code 124).
    call, expected = INTERRUPTED_WAITS[kind]
    script = textwrap.dedent(f"""
        import sys, velrun
        c = velrun.common
        print("ready", flush=True)
        try:
            {call}
            print("returned")
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        except velrun.Exception as e:
            print("interrupted" if e.to_error().to_exit_code() == 124 else "failed: %s" % e)
    """)
    child = popen_interruptible([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.3)  # into the wait
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
    assert out.strip() == expected, err
    assert child.returncode == 0, err


def test_get_without_time_out_always_returns_a_message():
    # Eight producers and eight consumers share one queue: a consumer woken for a message that
    # another took waits on instead of returning None.
    q = common.Queue(size_limit=None)
    per_producer, producers, consumers = 5000, 8, 8
    received, nones = [], []

    def produce(base):
        for i in range(per_producer):
            q.put(base + i)

    def consume():
        got, empty = 0, 0
        while True:
            message = q.get()
            if message is None:
                empty += 1
            elif message.ref == "stop":
                break
            else:
                got += 1
        received.append(got)
        nones.append(empty)

    readers = [threading.Thread(target=consume) for _ in range(consumers)]
    writers = [threading.Thread(target=produce, args=(n * per_producer,)) for n in range(producers)]
    for t in readers + writers:
        t.start()
    for t in writers:
        t.join()
    for _ in range(consumers):
        q.put("stop")
    for t in readers:
        t.join(timeout=60)
    assert sum(nones) == 0
    assert sum(received) == per_producer * producers
