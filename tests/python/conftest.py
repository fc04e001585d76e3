"""Shared helpers of the module's Python tests: they import velrun as a script would."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest


def run_python(code, *flags, timeout=60, args=()):
    """Runs `code` in a fresh interpreter (same environment; `args` are its sys.argv[1:]) and returns the
    finished process. Ctrl-C reaches it as from a terminal (see popen_interruptible)."""
    return subprocess.run([sys.executable, *flags, '-c', textwrap.dedent(code), *args], capture_output=True,
                          text=True, timeout=timeout, env=dict(os.environ),
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def popen_interruptible(args, **kwargs):
    """subprocess.Popen of a child that a test sends Ctrl-C. A runner started in the background ignores
    SIGINT and its children inherit that, so Python would install no KeyboardInterrupt handler and the
    child would wait on: it gets what a terminal gives it."""
    return subprocess.Popen(args, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), **kwargs)


def communicate_or_dump(proc, timeout):
    """proc.communicate(timeout); a child still running then is killed and the test fails with the
    stacks of its threads (by gdb, when installed) and what it printed."""
    try:
        return proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        stacks = 'gdb not available'
        try:
            stacks = subprocess.run(['gdb', '-p', str(proc.pid), '-batch', '-ex', 'thread apply all bt'],
                                    capture_output=True, text=True, timeout=120).stdout
        except (OSError, subprocess.TimeoutExpired):
            pass
        proc.kill()
        out, err = proc.communicate()
        pytest.fail(f'child still running after {timeout} s\nstdout:\n{out}\nstderr:\n{err}\nstacks:\n{stacks}')


def interrupt_when_ready(code, *args, ready='waiting', timeout=60):
    """Runs `code` in a fresh interpreter (`args` are its sys.argv[1:]), sends it SIGINT half a second
    after it printed the line `ready`, and returns the finished process and what it printed after that
    line and on standard error."""
    proc = popen_interruptible([sys.executable, '-c', textwrap.dedent(code), *args], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert proc.stdout.readline().strip() == ready
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        out, err = communicate_or_dump(proc, timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
    return proc, out, err


@pytest.fixture
def python():
    return run_python


def raise_at_the_first_sigint(fired):
    """For a child that sends itself SIGINT until its call has ended: the first one raises
    KeyboardInterrupt and notes its time.monotonic() in the list `fired`; the others are ignored."""
    import time

    def on_sigint(signum, frame):
        if not fired:
            fired.append(time.monotonic())
            raise KeyboardInterrupt
    signal.signal(signal.SIGINT, on_sigint)


def error_of(call, *args, **kwargs):
    """The velrun.common.Error that `call` raises as velrun.Exception."""
    import velrun
    with pytest.raises(velrun.Exception) as info:
        call(*args, **kwargs)
    return info.value.to_error()


def key_digest(key):
    """The digest that names an item key in the item tree's messages, written out independently: MD5
    of the local id (UTF-16LE), the type id, then per tag in GUID order its 16 bytes and the value."""
    import hashlib
    import uuid
    md5 = hashlib.md5(key.local_id.encode('utf-16-le', 'surrogatepass') + key.type_id.encode('ascii'))
    for tag in sorted(key.tags, key=lambda t: uuid.UUID(str(t)).bytes):
        md5.update(uuid.UUID(str(tag)).bytes_le + key.tags[tag].encode('ascii'))
    return str(uuid.UUID(bytes_le=md5.digest())).upper()


def chain_codes(error):
    """The full codes of an error and its causes, top first."""
    codes = []
    while error is not None:
        codes.append((error.module << 16) | error.code)
        error = error.suberror
    return codes


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Files each phase's report on the test item (`item.rep_call`...), so that fixtures can tell at
    their teardown whether the test failed."""
    outcome = yield
    report = outcome.get_result()
    setattr(item, 'rep_' + report.when, report)


def until_completion(queue, timeout=10):
    """The messages of `queue` up to and with the next completion message."""
    import velrun
    messages = []
    while not messages or messages[-1].type_id != velrun.common.MESSAGE_TYPE_COMPLETION:
        message = queue.get(timeout=timeout)
        assert message is not None, f'no completion after {[m.type_id for m in messages]}'
        messages.append(message)
    return messages
