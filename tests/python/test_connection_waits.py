"""Connection() against services that accept and then say nothing: every opening ends within its wait
(VELRUN_OPEN_WAIT_MS for each read of the opening, VELRUN_HANDSHAKE_WAIT_MS for the service's
handshake) with an error naming the step, Ctrl-C ends it at once, and the next Connection() works."""
import os
import signal
import socket
import struct
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import velrun
from conftest import chain_codes, communicate_or_dump, error_of, popen_interruptible
from host_process import Host, client_registry, host_is_sanitized, host_program, tcp_road, tcp_target, tls_certificate

con = velrun.connectivity

DML_PIPE = 'local_dml_host_pipe'


class SilentService:
    """A service pipe (or, with `tcp`, an agent's TCP port) that accepts every client and then says
    nothing. With `opening`, a pipe service first takes the client's opening (hello, version block and
    the identity hand-over) and stops there, where the service's handshake would begin. It reads and
    drops what arrives, and counts the clients that went away."""

    def __init__(self, folder=None, name=DML_PIPE, opening=False, tcp=False):
        if tcp:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.bind(('127.0.0.1', 0))
            self.port = self.listener.getsockname()[1]
        else:
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(os.path.join(folder, name))
        self.listener.listen(16)
        self.opening = opening
        self.ended = 0
        self.lock = threading.Lock()
        self.threads = []
        self.accepting = threading.Thread(target=self.accept, daemon=True)
        self.accepting.start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=self.serve, args=(client,), daemon=True)
            self.threads.append(thread)
            thread.start()

    @staticmethod
    def read_exactly(client, size):
        data = b''
        while len(data) < size:
            got = client.recv(size - len(data))
            if not got:
                raise EOFError
            data += got
        return data

    def serve(self, client):
        try:
            if self.opening:
                hello, block = struct.unpack('<II', self.read_exactly(client, 8))
                version, = struct.unpack('<H', self.read_exactly(client, block))
                if version > 2:
                    self.read_exactly(client, 1)
                client.sendall(struct.pack('<I', os.getpid()))  # the receiver's part of the hand-over
                self.read_exactly(client, 12)
            while client.recv(4096):
                pass
        except (EOFError, OSError):
            pass
        finally:
            client.close()
            with self.lock:
                self.ended += 1

    def close(self):
        self.listener.close()


@pytest.fixture
def pipes(tmp_path, monkeypatch):
    folder = tmp_path / 'pipes'
    folder.mkdir(mode=0o700)
    monkeypatch.setenv('VELRUN_PIPE_DIR', str(folder))
    return str(folder)


def texts(error):
    found = []
    while error is not None:
        found.append(error.text)
        error = error.suberror
    return found


def eventually(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, 'condition not reached'
        time.sleep(0.01)


def test_a_silent_pipe_service_ends_the_open_after_the_open_wait(pipes, monkeypatch):
    monkeypatch.setenv('VELRUN_OPEN_WAIT_MS', '300')
    said = texts(error_of(con.Connection, 'dml'))  # no service yet
    assert said[0].startswith('Failed to establish the local connection with Velmora Service 46.'), said
    assert 'Cannot open the local pipe %s.' % os.path.join(pipes, DML_PIPE) in said, said
    service = SilentService(pipes)
    try:
        start = time.monotonic()
        error = error_of(con.Connection, 'dml')
        spent = time.monotonic() - start
        codes = chain_codes(error)
        assert codes[0] == 0xAD0003
        assert codes[-1] == 0x800705B4, codes
        # The service and its pipe are named, at this step as at the connect.
        said = texts(error)
        assert said[0].startswith('Failed to establish the local connection with Velmora Service 46.'), said
        assert 'Cannot open the local pipe %s.' % os.path.join(pipes, DML_PIPE) in said, said
        assert "No answer in the local pipe's identity hand-over within 300 ms (VELRUN_OPEN_WAIT_MS)." in texts(error)
        assert 0.25 < spent < 20
        eventually(lambda: service.ended == 1)
    finally:
        service.close()


def test_a_service_silent_after_the_opening_ends_it_after_the_handshake_wait(pipes, monkeypatch):
    monkeypatch.setenv('VELRUN_OPEN_WAIT_MS', '30000')
    monkeypatch.setenv('VELRUN_HANDSHAKE_WAIT_MS', '400')
    service = SilentService(pipes, opening=True)
    try:
        start = time.monotonic()
        error = error_of(con.Connection, 'dml')
        spent = time.monotonic() - start
        codes = chain_codes(error)
        assert 0xAD0027 in codes, codes
        found = texts(error)
        assert any(text.endswith('is refused due to a handshake timeout.') for text in found), found
        assert "No answer in the service's handshake within 400 ms (VELRUN_HANDSHAKE_WAIT_MS)." in found
        assert 0.35 < spent < 20
        eventually(lambda: service.ended == 1)
    finally:
        service.close()


# A client in a process of its own (it reads its network settings once): connects to "127.0.0.1" with
# credentials and prints the codes and texts of the failure.
TCP_CLIENT = """
    import sys, time, velrun
    start = time.monotonic()
    try:
        velrun.connectivity.Connection('zoq', '127.0.0.1', cred=('TESTDOM\\\\alice', 'secret'))
    except velrun.Exception as exc:
        error = exc.to_error()
        while error is not None:
            print('%X' % (error.module << 16 | error.code), error.text)
            error = error.suberror
    print('spent', time.monotonic() - start)
"""


def test_a_silent_agent_ends_the_computer_look_up_after_the_open_wait(tmp_path, monkeypatch, python):
    service = SilentService(tcp=True)
    try:
        agent = type('Agent', (), {'ports': {'session': service.port, 'discovery': 0}})()
        monkeypatch.setenv('VELRUN_REGISTRY_DIR', client_registry(str(tmp_path), agent, monkeypatch))
        monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        monkeypatch.setenv('VELRUN_OPEN_WAIT_MS', '300')
        done = python(TCP_CLIENT, timeout=60)
        assert done.returncode == 0, done.stderr
        lines = done.stdout.splitlines()
        assert lines[0].startswith('AD0003 '), lines
        assert "No answer in the computer's look-up within 300 ms (VELRUN_OPEN_WAIT_MS)." in '\n'.join(lines)
        assert float(lines[-1].split()[1]) < 20
    finally:
        service.close()


# Opens against the silent service at argv[2], says 'waiting' first; after the Ctrl-C, prints when the
# open ended and its codes, then opens the service at argv[3]. argv[1] is the road: 'pipe' (a pipe
# folder) or 'tcp' ("127.0.0.1:PORT" of an agent, with credentials).
INTERRUPTED_CLIENT = """
    import os, sys, time, velrun
    con = velrun.connectivity

    def open_at(target):
        if sys.argv[1] == 'pipe':
            os.environ['VELRUN_PIPE_DIR'] = target
            return con.Connection('dml')
        return con.Connection('zoq', target, cred=('TESTDOM\\\\alice', 'secret'))

    print('waiting', flush=True)
    try:
        open_at(sys.argv[2])
        print('connected')
    except velrun.Exception as exc:
        print('ended', time.monotonic(), flush=True)
        error, codes = exc.to_error(), []
        while error is not None:
            codes.append('%X' % (error.module << 16 | error.code))
            error = error.suberror
        print('codes', ' '.join(codes))
    with open_at(sys.argv[3]) as again:
        print('next', again.service_name)
"""


@pytest.mark.parametrize('road', ['hand-over', 'handshake', 'tcp'],
                         ids=['in the hand-over', 'in the handshake', 'over TCP in the look-up'])
def test_ctrl_c_ends_an_open_at_once_and_the_next_one_works(tmp_path, monkeypatch, road):
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    (tmp_path / 'host').mkdir()
    if road == 'tcp':
        service = SilentService(tcp=True)
        env = {}
        host = Host(str(tmp_path / 'host'), extra=tcp_road(str(tmp_path), env), env=env)
        monkeypatch.setenv('VELRUN_REGISTRY_DIR', client_registry(str(tmp_path), host, monkeypatch, ports=False))
        monkeypatch.setenv('VELRUN_TEST_FORCE_TCP', '1')
        targets = ['tcp', '127.0.0.1:%d' % service.port, tcp_target(host)]
    else:
        silent_pipes = tmp_path / 'silent'
        silent_pipes.mkdir(mode=0o700)
        service = SilentService(str(silent_pipes), opening=road == 'handshake')
        host = Host(str(tmp_path / 'host'))
        targets = ['pipe', str(silent_pipes), host.pipes]
    host.guard_against_hangs(120)
    try:
        proc = popen_interruptible([sys.executable, '-c', textwrap.dedent(INTERRUPTED_CLIENT), *targets],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
        try:
            assert proc.stdout.readline().strip() == 'waiting'
            eventually(lambda: len(service.threads) == 1)
            time.sleep(0.3)  # inside the open's wait
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            out, err = communicate_or_dump(proc, 60)
        finally:
            if proc.poll() is None:
                proc.kill()
        assert proc.returncode == 0, err
        lines = out.splitlines()
        assert lines[0].startswith('ended'), out
        # Measured: 0.02-0.11 s on each road, a slice or two of the signal wait; the open's own waits
        # are 30 s and more.
        assert float(lines[0].split()[1]) - sent < 5
        codes = lines[1].split()[1:]
        # Led by the cancel, as every interrupted call; the open's chain, naming its step, below it.
        assert codes[:2] == ['F90002', 'AD0003'] and codes[-1] == '1FA0014', codes
        assert lines[2] == 'next ' + ('zoq' if road == 'tcp' else 'dml')
        eventually(lambda: service.ended == 1)
    finally:
        service.close()
        host.stop()



def squat(path):
    """A client of the pipe at `path` that sends the pipe's hello and stops there."""
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(path)
    client.sendall(struct.pack('<I', 2))
    return client


@pytest.mark.parametrize('squatters, trickle', [(2, 0), (3, 0), (2, 0.9)],
                         ids=['two stopped', 'three stopped', 'two with a byte per second'])
def test_clients_that_stop_in_their_opening_let_a_good_one_open_within_its_wait(tmp_path, monkeypatch, squatters,
                                                                                  trickle):
    # The listener gives a client's opening a quarter of the open wait in all, however it trickles.
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    env = {'VELRUN_OPEN_WAIT_MS': '8000'}
    host = Host(str(tmp_path), env=env)
    host.guard_against_hangs(120)
    monkeypatch.setenv('VELRUN_PIPE_DIR', host.pipes)
    monkeypatch.setenv('VELRUN_OPEN_WAIT_MS', env['VELRUN_OPEN_WAIT_MS'])
    held = [squat(os.path.join(host.pipes, DML_PIPE)) for _ in range(squatters)]
    stop = threading.Event()

    def trickling():
        while not stop.wait(trickle):
            for client in held:
                try:
                    client.send(b'\0')
                except OSError:
                    pass

    trickler = threading.Thread(target=trickling, daemon=True)
    if trickle:
        trickler.start()
    try:
        start = time.monotonic()
        dml = con.Connection('dml')
        assert time.monotonic() - start < 8 + 2
        assert dml.service_name == 'dml'
        del dml
    finally:
        stop.set()
        if trickle:
            trickler.join()
        for client in held:
            client.close()
        host.stop()


def host_threads(pid):
    with open('/proc/%d/status' % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith('Threads:'))


def host_memory(pid):
    """The host's RSS and VmSize in MiB."""
    with open('/proc/%d/status' % pid) as status:
        fields = dict(line.split(':', 1) for line in status if ':' in line)
    return int(fields['VmRSS'].split()[0]) / 1024, int(fields['VmSize'].split()[0]) / 1024


# What a host that is not sanitized may keep after its peers went (docs/test_host.md): RSS a few MiB
# (measured: 0.7 after 1,000 silent TLS clients, 1.9-3.6 after rounds of 8 peers of 256 channels),
# address space glibc's cache of thread stacks (40 MiB) and its heaps (64 MiB each, at most 8).
RSS_MARGIN_MB, VM_MARGIN_MB = 8, 40 + 8 * 64 + 16


def host_env(env=None):
    """The host's environment: a host that is not sanitized runs without this process's ASan preload."""
    env = dict(env or {})
    if not host_is_sanitized():
        env['LD_PRELOAD'] = ''
    return env


def check_memory_comes_back(host, start):
    """Once the host's threads came back: its RSS and VmSize within the margins of `start`, when it is not
    sanitized (ASan's allocator keeps what the host frees)."""
    if host_is_sanitized():
        return
    rss, vm = start
    # A thread's stack goes when the host's reaper joined it, a little after the thread ended.
    deadline = time.monotonic() + 30
    while True:
        now = host_memory(host.process.pid)
        if now[0] <= rss + RSS_MARGIN_MB and now[1] <= vm + VM_MARGIN_MB:
            return
        assert time.monotonic() < deadline, (start, now)
        time.sleep(0.1)


def test_silent_tls_clients_keep_the_host_under_its_thread_cap(tmp_path, monkeypatch):
    # The host runs at most 320 handshake threads and echo workers (docs/test_host.md); past that a
    # connection is closed at once, and the threads go with the clients.
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    (tmp_path / 'host').mkdir()
    env = host_env()
    extra = tcp_road(str(tmp_path), env, tls=tls_certificate(str(tmp_path), monkeypatch))
    host = Host(str(tmp_path / 'host'), extra=extra, env=env)
    host.guard_against_hangs(240)
    clients = []
    try:
        before = host_threads(host.process.pid)
        memory = host_memory(host.process.pid)
        most = before
        for _ in range(400):
            clients.append(socket.create_connection(('127.0.0.1', host.ports['session'])))
            most = max(most, host_threads(host.process.pid))
        for _ in range(20):
            most = max(most, host_threads(host.process.pid))
            time.sleep(0.05)
        assert most <= before + 320 + 8, (before, most)
        closed = 0
        for client in clients:
            client.settimeout(0.05)
            try:
                closed += client.recv(1) == b''
            except socket.timeout:
                pass
            except OSError:
                closed += 1
        assert closed >= 400 - 320 - 8, closed
        for client in clients:
            client.close()
        clients = []
        eventually(lambda: host_threads(host.process.pid) <= before + 6, seconds=30)
        check_memory_comes_back(host, memory)
    finally:
        for client in clients:
            client.close()
        host.stop()


class EchoPeer:
    """A raw session peer of the host's session port (frames: u16 type, u32 body length, body; see
    docs/network.md) that opens `count` echoed channels, writes a word on each and, once `release` is
    set, removes each channel whose word came back, so that its worker is free for the next one."""
    OPEN, ACCEPT, REMOVE, DATA = 2, 3, 5, 6

    def __init__(self, port, count, release):
        self.socket = socket.create_connection(('127.0.0.1', port))
        self.socket.settimeout(0.2)
        self.count = count
        self.release = release
        self.host_ids = {}  # own id -> the host's id
        self.received = {}
        self.echoed = set()
        self.removed = set()
        self.lost = []  # channels the host removed or the link's end
        self.buffer = b''
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    @staticmethod
    def word(own):
        return b'word%04d' % own

    def send(self, kind, body):
        self.socket.sendall(struct.pack('<HI', kind, len(body)) + body)

    def frames(self):
        try:
            data = self.socket.recv(65536)
        except socket.timeout:
            return
        if not data:
            raise EOFError('the host ended the link')
        self.buffer += data
        while len(self.buffer) >= 6:
            kind, length = struct.unpack_from('<HI', self.buffer)
            if len(self.buffer) < 6 + length:
                return
            body, self.buffer = self.buffer[6:6 + length], self.buffer[6 + length:]
            yield kind, body

    def run(self):
        try:
            for own in range(1, self.count + 1):
                self.send(self.OPEN, struct.pack('<I', own) + b'echo')
            written = False
            while len(self.echoed) < self.count or len(self.removed) < self.count:
                for kind, body in self.frames() or ():
                    if kind == self.ACCEPT:
                        host_id, own = struct.unpack_from('<II', body)
                        self.host_ids[own] = host_id
                    elif kind == self.DATA:
                        own = struct.unpack_from('<I', body)[0]
                        self.received[own] = self.received.get(own, b'') + body[4:]
                        if self.received[own] == self.word(own):
                            self.echoed.add(own)
                    elif kind == self.REMOVE:
                        self.lost.append(struct.unpack_from('<I', body)[0])
                if not written and len(self.host_ids) == self.count:
                    for own, host_id in self.host_ids.items():
                        self.send(self.DATA, struct.pack('<I', host_id) + self.word(own))
                    written = True
                if self.release.is_set():
                    for own in self.echoed - self.removed:
                        self.send(self.REMOVE, struct.pack('<I', own))
                        self.removed.add(own)
        except (OSError, EOFError) as problem:
            self.lost.append(str(problem))


def test_peers_of_many_echoed_channels_keep_the_host_under_its_thread_cap(tmp_path):
    # 8 peers of 256 echoed channels each (a session's most) ask for 2,048 workers: the host runs at
    # most 320 handshake threads and echo workers (docs/test_host.md), so a channel past them waits
    # for a worker that its own channel's end frees, and none is lost. VELRUN_TEST_HOST_PEERS runs
    # more peers (each a session of its own).
    if not os.path.exists(host_program()):
        pytest.skip('test host not built')
    peers_wanted = int(os.environ.get('VELRUN_TEST_HOST_PEERS', '8'))
    host = Host(str(tmp_path), extra=['--port', '0'], env=host_env())
    host.guard_against_hangs(240)
    release = threading.Event()
    peers = []
    most = [0]
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            most[0] = max(most[0], host_threads(host.process.pid))
            time.sleep(0.01)

    sampler = threading.Thread(target=sample, daemon=True)
    try:
        before = host_threads(host.process.pid)
        memory = host_memory(host.process.pid)
        sampler.start()
        peers = [EchoPeer(host.ports['session'], 256, release) for _ in range(peers_wanted)]
        echoed = lambda: sum(len(peer.echoed) for peer in peers)
        # Held: every channel stays open, so each worker keeps the channel it took; no more come
        # back once the workers are all taken.
        eventually(lambda: echoed() >= 256 or any(peer.lost for peer in peers), seconds=60)
        held = -1
        while held != echoed():
            held = echoed()
            time.sleep(1)
        assert held <= 320, held
        release.set()
        eventually(lambda: all(not peer.thread.is_alive() for peer in peers), seconds=120)
        assert [peer.lost for peer in peers if peer.lost] == []
        assert echoed() == 256 * peers_wanted
        # A session's reader and writer threads come beside the cap's 320.
        assert most[0] <= before + 320 + 2 * peers_wanted + 4, (before, most[0])
        for peer in peers:
            peer.socket.close()
        peers = []
        # Idle workers end after 2 s.
        eventually(lambda: host_threads(host.process.pid) <= before + 6, seconds=30)
        check_memory_comes_back(host, memory)
    finally:
        sampling.set()
        for peer in peers:
            peer.socket.close()
        host.stop()
