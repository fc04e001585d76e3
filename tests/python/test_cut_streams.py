"""A stop anywhere ends: Connection() and a call through a proxy that forwards what the test host sends
and then stops at a chosen byte offset, silent or closed. Every case ends within its wait with an error
that names the step, within 0.2 s of Ctrl-C, and the next Connection() works; on the local pipe, over
TCP with the agent's logon, and over TLS.

The offsets run: each boundary of what the host sent (where one of its writes ended) with the bytes
beside it, and a stride through the rest. VELRUN_CUT_EVERY_OFFSET=1 runs every offset (a long run)."""
import json
import os
import re
import socket
import struct
import sys
import textwrap
import threading

import pytest

from host_process import TCP_PASSWORD, TCP_USER, Host, client_registry, skip_without_host, tcp_road, tls_certificate

# Lowered waits: each read of an opening, the service's handshake with the open's calls, and a frame
# (or a TLS record, or a packet) begun.
OPEN_WAIT_MS, HANDSHAKE_WAIT_MS, FRAME_WAIT_MS = 1500, 2000, 400
# What the case may take beyond its wait (a loaded machine, sanitizers).
MARGIN = 3.0
# From Ctrl-C to the open's or the call's end; on a machine with more runnable threads than cores the
# woken threads wait for one (measured: up to 0.24 s at a load of 12 on 8 cores, under ASan).
SIGNAL_BOUND = 0.2 if os.getloadavg()[0] <= (os.cpu_count() or 1) else 0.5
STRIDE = 53

STEPS = ('the connect', "the local pipe's identity hand-over", "the local pipe's opening", "the computer's look-up",
         'the TCP connect to the agent', "the agent's connect", "the agent's encryption negotiation",
         'the TLS handshake', "the agent's logon", "the service's handshake", "the service's schema",
         "the connected user's query", "the access list's query")


def shut_down(*ends):
    for end in ends:
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class CutProxy:
    """Forwards clients to `upstream` (a TCP port or a Unix socket path). While armed with (offset,
    mode), it forwards what the host sends up to `offset` bytes counted from the arming, over every
    connection, and then stops: 'silent' forwards nothing more (the host's bytes are read and
    dropped), 'closed' closes the clients. What the client sends always goes on. Unarmed, it records
    where each of the host's reads ended (the boundaries)."""

    def __init__(self, upstream, path=None):
        self.upstream = upstream
        if path is None:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.bind(('127.0.0.1', 0))
            self.port = self.listener.getsockname()[1]
        else:
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(path)
        self.listener.listen(64)
        self.lock = threading.Lock()
        self.cut = None
        self.sent = 0
        self.boundaries = []
        self.recorded = bytearray()
        self.reached = threading.Event()
        self.clients = []
        self.refused = []  # why the host could not be reached
        threading.Thread(target=self.accept, daemon=True).start()

    def arm(self, offset=None, mode=None):
        with self.lock:
            self.cut = None if offset is None else (offset, mode)
            self.sent = 0
            self.boundaries = []
            self.recorded = bytearray()
            self.reached.clear()
            if offset == 0:
                self.stop_all()

    def stop_all(self):
        self.reached.set()
        if self.cut is not None and self.cut[1] == 'closed':
            shut_down(*self.clients)

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                if isinstance(self.upstream, int):
                    host = socket.create_connection(('127.0.0.1', self.upstream))
                else:
                    host = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    host.connect(self.upstream)
            except OSError as problem:
                self.refused.append(str(problem))
                client.close()
                continue
            with self.lock:
                self.clients.append(client)
                closed_now = self.cut is not None and self.cut[1] == 'closed' and self.reached.is_set()
            if closed_now:
                client.shutdown(socket.SHUT_RDWR)
            threading.Thread(target=self.pump_up, args=(client, host), daemon=True).start()
            threading.Thread(target=self.pump_down, args=(host, client), daemon=True).start()

    @staticmethod
    def pump_up(client, host):
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                host.sendall(data)
        except OSError:
            pass
        shut_down(host, client)

    def as_proxy(self, answer):
        word = struct.unpack('<I', answer.group(3))[0] ^ 1
        return b'\x37\xe5' + answer.group(1) + struct.pack('<H', self.port) + answer.group(2) + struct.pack('<I', word)

    def pump_down(self, host, client):
        try:
            while True:
                data = host.recv(65536)
                if not data:
                    break
                if isinstance(self.upstream, int):
                    # The computer's look-up answers with the agent's TCP port: the proxy's, so that
                    # the connect comes through it too. Its answer word differs from the host's, so
                    # that the client keeps the proxy as a computer of its own.
                    data = re.sub(re.escape(b'\x37\xe5') + b'(..)' + re.escape(struct.pack('<H', self.upstream)) +
                                  b'(..)(....)', self.as_proxy, data, flags=re.S)
                with self.lock:
                    if self.cut is None:
                        self.sent += len(data)
                        self.boundaries.append(self.sent)
                        self.recorded += data
                        forward = data
                    else:
                        room = max(self.cut[0] - self.sent, 0)
                        forward = data[:room]
                        self.sent += len(forward)
                        if self.sent >= self.cut[0] and not self.reached.is_set():
                            # Sent before the stop, so that the client has the bytes up to the cut.
                            if forward:
                                client.sendall(forward)
                                forward = b''
                            self.stop_all()
                if forward:
                    client.sendall(forward)
        except OSError:
            pass
        shut_down(host, client)


def offsets_to_run(total, boundaries):
    """Offsets 0 .. total-1: all of them in a long run, else each boundary and the bytes beside it,
    and a stride."""
    if os.environ.get('VELRUN_CUT_EVERY_OFFSET'):
        return list(range(total))
    picked = set(range(0, total, STRIDE))
    for boundary in [0] + boundaries:
        picked.update(b for b in (boundary - 1, boundary, boundary + 1) if 0 <= b < total)
    return sorted(picked)


def frame_ends(stream, header, length_of):
    """The offsets where frames end in `stream`: each has a header of `header` bytes whose length field
    `length_of` reads; a cut at one of these is between frames."""
    ends, at = [0], 0
    while at + header <= len(stream):
        at += header + length_of(stream[at:at + header])
        ends.append(at)
    return ends


def session_frames(stream):
    return frame_ends(stream, 6, lambda head: struct.unpack('<HI', head)[1])


def tls_records(stream):
    return frame_ends(stream, 5, lambda head: struct.unpack('>BHH', head)[2])


# Runs in a process of its own (it reads its network settings once). argv[1]: the road's settings as
# JSON. Prints a JSON line per case.
CLIENT = r'''
import json, os, signal, sys, threading, time
sys.path.insert(0, os.environ['VELRUN_CUT_TESTS'])
import velrun
from test_cut_streams import CutProxy, offsets_to_run, session_frames, tls_records

con = velrun.connectivity
road = json.loads(sys.argv[1])
signal.signal(signal.SIGINT, signal.default_int_handler)


def chain(error):
    found = []
    while error is not None:
        found.append(['%X' % (error.module << 16 | error.code), error.text])
        error = error.suberror
    return found


def open_through(target):
    if road['road'] == 'pipe':
        os.environ['VELRUN_PIPE_DIR'] = target
        return con.Connection('dml')
    return con.Connection('zoq', target, cred=tuple(road['cred']))


if road['road'] == 'pipe':
    proxy = CutProxy(os.path.join(road['host'], 'local_dml_host_pipe'),
                     path=os.path.join(road['proxy'], 'local_dml_host_pipe'))
    via, direct = road['proxy'], road['host']
else:
    proxy = CutProxy(road['port'])
    via, direct = '127.0.0.1:%d' % proxy.port, '127.0.0.1:%d' % road['port']


def run(case, offset, mode, work, limit, inside=True, cleanup=None):
    """`work` through the proxy cut at `offset` ('silent', 'closed', or 'signal': silent and Ctrl-C
    after the cut); prints what it came to, then opens the host directly. A case still running after
    `limit` seconds is ended by Ctrl-C and marked."""
    proxy.arm(offset, 'closed' if mode == 'closed' else 'silent')
    fired, overran, ended = [], [], threading.Event()

    def interrupt():
        if mode == 'signal' and proxy.reached.wait(30):
            time.sleep(0.05)
        elif not ended.wait(limit):
            overran.append(True)
        if not ended.is_set():
            fired.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    start = time.monotonic()
    outcome = {'case': case, 'offset': offset, 'mode': mode, 'inside': inside}
    try:
        try:
            work()
            outcome['result'] = 'done'
        except velrun.Exception as exc:
            outcome['result'] = 'failed'
            outcome['chain'] = chain(exc.to_error())
        except KeyboardInterrupt:
            outcome['result'] = 'KeyboardInterrupt'
        end = time.monotonic()
        ended.set()
    except KeyboardInterrupt:
        # The signal came as the work ended.
        end = time.monotonic()
        ended.set()
    outcome['spent'] = end - start
    if overran:
        outcome['overran'] = True
    elif fired:
        outcome['after_signal'] = end - fired[0]
    if cleanup is not None:
        cleanup()
    try:
        open_through(direct).close()
        outcome['next'] = 'opened'
    except velrun.Exception as exc:
        outcome['next'] = chain(exc.to_error())
    print(json.dumps(outcome), flush=True)


# The open's bytes (up to its end, not its close's), once the process's caches are warm. The
# process's first open is cold (a TLS handshake's first certificate load on a loaded machine can pass
# the lowered open wait): it is not what is tested, so it may be tried again.
for attempt in range(3):
    try:
        open_through(direct).close()
        break
    except velrun.Exception:
        if attempt == 2:
            raise
proxy.arm()
opened = open_through(via)
with proxy.lock:
    total, boundaries = proxy.sent, proxy.boundaries[:]
opened.close()
# The host's last writes (the last call's frames) interleave differently each time: a cut among them
# may come after the last byte the open needs.
tail = boundaries[-4] if len(boundaries) >= 4 else 0
print(json.dumps({'case': 'open', 'total': total, 'boundaries': boundaries, 'tail': tail}), flush=True)
for offset in offsets_to_run(total, boundaries[:-1]):
    for mode in road['modes']:
        run('open', offset, mode, lambda: open_through(via).close(), road['limit'])

# A call's reply: the replies of a select over an open connection. A cut between two frames (two TLS
# records) is only a silent peer: no wait of the call ends it, Ctrl-C does.
proxy.arm()
connection = open_through(via)
spec = velrun.dml.ViewSpec({'N': 5})
# What the open's calls leave (their channels' removals) comes first.
time.sleep(0.2)
proxy.arm()
connection.dml.select(spec)
with proxy.lock:
    total, boundaries, stream = proxy.sent, proxy.boundaries[:], bytes(proxy.recorded)
connection.close()
ends = tls_records(stream) if road['road'] == 'tls' else session_frames(stream)
# After the reply itself come only the small frames (or records) that end the call's channel.
tail = max([end for start, end in zip(ends, ends[1:]) if end - start > 40] + [0])
print(json.dumps({'case': 'reply', 'total': total, 'boundaries': boundaries, 'ends': ends, 'tail': tail}), flush=True)
for offset in offsets_to_run(total, ends[:-1]):
    for mode in road['modes']:
        inside = offset not in ends
        if mode == 'silent' and not inside:
            continue
        proxy.arm()
        connection = open_through(via)
        time.sleep(0.2)

        def close():
            # The peer's end (a computer's connections share its session: the next one must not
            # take this one's).
            proxy.arm(0, 'closed')
            try:
                connection.close()
            except velrun.Exception:
                pass

        run('reply', offset, mode, lambda: connection.dml.select(spec), road['limit'], inside, close)
print(json.dumps({'case': 'end'}), flush=True)
'''


def names_a_step(chain, *waits):
    """Whether a record of the chain names a step: no answer in it within one of `waits`, the
    connection lost in it, or cancelled in it."""
    for _, text in chain:
        for step in STEPS:
            if text.startswith('The connection was lost in %s.' % step) or \
                    text.startswith('The connection was cancelled in %s.' % step):
                return True
            if any(text.startswith('No answer in %s within ' % step) and text.endswith('(%s).' % wait)
                   for wait in waits):
                return True
    return False


def check(outcome):
    """The outcome of one case (a dict the client printed)."""
    what = json.dumps(outcome)
    assert 'overran' not in outcome, what
    if outcome['result'] == 'done' and outcome['case'] == 'open':
        # The host's last writes interleave differently each run: a cut among them can come after the
        # last byte the open needs, and the open completes.
        assert outcome['next'] == 'opened', what
        return
    assert outcome['result'] == 'failed', what
    chain = outcome['chain']
    assert outcome['next'] == 'opened', what
    if outcome['mode'] == 'signal' and 'after_signal' not in outcome:
        # Ended by its own wait before its signal was sent (the interrupter's timer ran late on a
        # loaded machine): it is judged as the silent cut it was.
        outcome = dict(outcome, mode='silent')
    if outcome['mode'] == 'signal':
        assert outcome['after_signal'] < SIGNAL_BOUND, what
        assert chain[-1][0] == '1FA0014', what
        if outcome['case'] == 'open':
            # The link's own wait may end it while the signal is being answered (a loaded machine):
            # the chain then names that wait, the interruption still at its bottom.
            assert any(code == '800704C7' for code, _ in chain) or any(
                'VELRUN_FRAME_WAIT_MS' in text or 'VELRUN_OPEN_WAIT_MS' in text or 'VELRUN_HANDSHAKE_WAIT_MS' in text
                for _, text in chain), what
            assert names_a_step(chain), what
        return
    if outcome['case'] == 'open':
        waits = OPEN_WAIT_MS + HANDSHAKE_WAIT_MS if outcome['mode'] == 'silent' else 0
        assert outcome['spent'] < waits / 1000 + MARGIN, what
        assert names_a_step(chain, 'VELRUN_OPEN_WAIT_MS', 'VELRUN_HANDSHAKE_WAIT_MS'), what
        return
    # A call's reply: closed, or silent inside a frame (a TLS record), ends the link.
    assert outcome['spent'] < (FRAME_WAIT_MS / 1000 if outcome['mode'] == 'silent' else 0) + MARGIN, what
    if outcome['mode'] == 'silent':
        assert outcome['inside'], what
        assert any('VELRUN_FRAME_WAIT_MS' in text for _, text in chain), what


@pytest.mark.parametrize('road', ['pipe', 'tcp', 'tls'])
def test_a_cut_at_any_offset_ends_within_its_wait_and_at_ctrl_c(road, tmp_path, monkeypatch, python):
    skip_without_host()
    env = {}
    extra = []
    (tmp_path / 'host').mkdir()
    settings = {'road': road}
    if road != 'pipe':
        pem = tls_certificate(str(tmp_path), monkeypatch) if road == 'tls' else None
        extra = tcp_road(str(tmp_path), env, tls=pem)
        settings['cred'] = [TCP_USER, TCP_PASSWORD]
    host = Host(str(tmp_path / 'host'), extra=extra, env=env)
    # Every offset of a road takes hours; the stride's run minutes.
    every_offset = bool(os.environ.get('VELRUN_CUT_EVERY_OFFSET'))
    host.guard_against_hangs(8 * 3600 if every_offset else 1800)
    try:
        if road == 'pipe':
            proxy_folder = tmp_path / 'proxy'
            proxy_folder.mkdir(mode=0o700)
            settings.update(host=host.pipes, proxy=str(proxy_folder))
        else:
            settings['port'] = host.ports['session']
            monkeypatch.setenv('VELRUN_REGISTRY_DIR',
                               client_registry(str(tmp_path), host, monkeypatch, tls=road == 'tls', ports=False))
            monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        settings['modes'] = ['closed', 'silent', 'signal']
        settings['limit'] = (OPEN_WAIT_MS + HANDSHAKE_WAIT_MS) / 1000 + MARGIN + 5
        monkeypatch.setenv('VELRUN_CUT_TESTS', os.path.dirname(os.path.abspath(__file__)))
        monkeypatch.setenv('VELRUN_OPEN_WAIT_MS', str(OPEN_WAIT_MS))
        monkeypatch.setenv('VELRUN_HANDSHAKE_WAIT_MS', str(HANDSHAKE_WAIT_MS))
        monkeypatch.setenv('VELRUN_FRAME_WAIT_MS', str(FRAME_WAIT_MS))
        done = python(CLIENT, timeout=8 * 3600 if every_offset else 3000, args=(json.dumps(settings),))
        if os.environ.get('VELRUN_CUT_LOG'):
            with open(os.environ['VELRUN_CUT_LOG'] + '.' + road, 'w') as log:
                log.write(done.stdout + done.stderr)
        lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith('{')]
        assert lines and lines[-1] == {'case': 'end'}, done.stdout[-3000:] + done.stderr[-3000:]
        outcomes = [line for line in lines if 'result' in line]
        # A cut past the last byte the work needs lets it end well.
        tail = {line['case']: line['tail'] for line in lines if 'total' in line}
        failed = []
        for outcome in outcomes:
            if outcome['result'] == 'done' and outcome['offset'] >= tail[outcome['case']]:
                continue
            try:
                check(outcome)
            except AssertionError as problem:
                failed.append(str(problem))
        # The host's log says whether it closed a connection itself (its thread cap).
        assert not failed, '%d of %d cases failed:\n%s\nthe host\'s log:\n%s' % (
            len(failed), len(outcomes), '\n'.join(failed[:20]), host.log_text()[-3000:])
        assert len(outcomes) > 20
    finally:
        host.stop()
