#!/usr/bin/env python3
"""Soak figures of the test host serving an in-memory core (docs/test_host.md): what it keeps after
clients that died and after hostile requests. Prints the host's threads and RSS (from /proc).

- subscribers: KILLED clients (over the pipe) subscribe to every item with a report and are killed
  with -9; once the host dropped their views, another connection makes CREATES creates, each deleted
  again (so the core's own data stays flat). The same runs with no killed client, as the control:
  the two growths compare what dead subscribers cost. Before their views were let go, five of them
  cost 18.8 MB per 2,000 creates.
- requests: COUNT typed requests (a select) holding an 8 MiB text, then COUNT whose view holds a unit
  nested DEPTH deep, each on the pipe and on TCP through the agent; the host answers or refuses
  each, and the next select works. Before the host let go of links that its reader closed, 40 of
  them left it at 698 MB (8 MiB texts) or 1,074 MB (nesting). The module refuses to write a unit
  nested deeper than 512 levels, so DEPTH stays below that (default 500); the part raw writes
  100,000-deep requests byte by byte. ROADS picks the roads. Under ASan an 8 MiB select takes about 20 s.

Under ASan the host runs with ASAN_OPTIONS=quarantine_size_mb=1 (the quarantine alone grows RSS by up
to 256 MB). VELRUN_TEST_HOST names another host program, e.g. the Release one of build/bench, whose RSS
shows what the host itself keeps (ASan's allocator grows a few MB per 10,000 links on its own).
Run as tools/run-tests.sh runs pytest (LD_PRELOAD of libasan and libstdc++):

    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py subscribers [--killed 5] [--creates 10000]
    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py requests [--count 40] [--depth 500] [--roads pipe,tcp]
    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py raw [--count 1000] [--big 100] [--frames 10000]
    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py opens [--count 2000] [--roads pipe,tcp] [--rounds 1]
    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py silent-tls [--clients 1000]
    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py echo [--peers 8] [--channels 256]
    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py cancels [--count 400000]
    PYTHONPATH=build/asan python3 bench/python/host_release_soak.py sleepers [--count 300] [--threads 16] [--rounds 5]

- silent-tls: CLIENTS (default 1,000) connect to the TLS agent port and say nothing, then leave;
  echo: PEERS sessions (8) of CHANNELS echoed channels (256) each, held until the workers are all taken,
  then each channel removed once its word came back. Each prints the host's holdings at the start,
  at its most threads, and VELRUN_SOAK_SETTLE seconds (8) after the clients left (the host's thread
  cap, its heaps and trim: docs/test_host.md).
- cancels: COUNT (400,000) conversation cancels naming no request on one link, then a request on it;
  sleepers: ROUNDS of COUNT links (300, THREADS at a time) whose first call is the sleeper at 0 ms.
- raw: hostile requests written byte by byte on --packet-port, each on a link of its own, COUNT of each
  kind: 100,000 nested elements (in the probe's text, never closed, in a parameter, in a view's
  pattern), a unit nested 100,000 levels in a view's pattern, probe text that is no number (methods
  9, 11 and 12 in turn); then BIG 8 MiB texts and FRAMES fuzzed frames. Each is answered or ends its link; after
  each kind the host serves a plain request, and its threads, descriptors, VmSize and RSS are printed.
"""
import argparse
import base64
import os
import random
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'python'))

import velrun  # noqa: E402
import pytest  # noqa: E402
from host_process import (TCP_PASSWORD, TCP_USER, Host, client_registry, tcp_road, tcp_target,  # noqa: E402
                          tls_certificate)

common, connectivity, dml, plain = velrun.common, velrun.connectivity, velrun.dml, velrun.plain
U = plain.Unit
PATIENCE = 60

SUBSCRIBER = '''
import sys, time, velrun
common, connectivity, dml = velrun.common, velrun.connectivity, velrun.dml
connection = connectivity.Connection('dml')
changes = common.Queue()
connection.dml.subscribe(dml.ViewSpec({'Kind': 'item'}), changes, report=True)
changes.get(timeout=60)
print('subscribed', flush=True)
time.sleep(600)
'''


def key(n):
    return U(plain.GUID, common.Guid(f'{n:08X}-0000-4000-8000-000000000000'), [('PrimaryKey', None)])


def item(n):
    return U({'ID': key(n), 'Kind': 'item', 'Index': (plain.DWORD, n), 'Name': f'item {n}', 'Text': 'x' * 200},
             traits=[('Is', 'Example::Item')])


def held(host):
    with open('/proc/%d/status' % host.process.pid) as f:
        fields = dict(line.split(':', 1) for line in f if ':' in line)
    return int(fields['Threads']), int(fields['VmRSS'].split()[0]) / 1024


def holdings(host):
    with open('/proc/%d/status' % host.process.pid) as f:
        fields = dict(line.split(':', 1) for line in f if ':' in line)
    return 'threads %3d  fds %3d  VmSize %8.1f MB  RSS %6.1f MB' % (
        int(fields['Threads']), len(os.listdir('/proc/%d/fd' % host.process.pid)),
        int(fields['VmSize'].split()[0]) / 1024, int(fields['VmRSS'].split()[0]) / 1024)


def start_host(folder, tcp=False, packet=False):
    env = {'ASAN_OPTIONS': 'quarantine_size_mb=1:detect_leaks=0'}
    if os.environ.get('VELRUN_TEST_HOST'):
        env['LD_PRELOAD'] = ''  # a host of another build (e.g. build/bench) runs without this ASan runtime
    extra = tcp_road(folder, env) if tcp else []
    extra += ['--packet-port', '0'] if packet else []
    host = Host(folder, extra=['--core', 'in-memory://', '--update-wait', '200', *extra], env=env)
    os.environ['VELRUN_PIPE_DIR'] = host.pipes
    return host


def dropped_views(host):
    return len([line for line in host.recorded() if line.startswith('dropped view ')])


def subscribers_run(folder, killed, creates, step):
    host = start_host(folder)
    try:
        connection = connectivity.Connection('dml')
        service = connection.dml
        service.create(item(0))
        children = [subprocess.Popen([sys.executable, '-c', SUBSCRIBER], stdout=subprocess.PIPE, text=True)
                    for _ in range(killed)]
        try:
            for child in children:
                assert child.stdout.readline().strip() == 'subscribed'
        finally:
            for child in children:
                child.kill()
                child.wait()
        deadline = time.monotonic() + PATIENCE
        while dropped_views(host) < killed:
            assert time.monotonic() < deadline, 'the host kept a dead client\'s views'
            time.sleep(0.05)
        # Warm-up: the first creates grow the core's and the allocator's working set.
        for n in range(1, 201):
            service.create(item(n))
            service.delete(key=key(n))
        rows = [(0,) + held(host)]
        for n in range(1, creates + 1):
            service.create(item(1000 + n))
            service.delete(key=key(1000 + n))
            if n % step == 0:
                rows.append((n,) + held(host))
        connection.close()
        return rows
    finally:
        host.stop()


def subscribers(args):
    figures = {}
    for killed in (args.killed, 0):
        with tempfile.TemporaryDirectory() as folder:
            figures[killed] = subscribers_run(folder, killed, args.creates, args.step)
    print('%-8s %-22s %-22s' % ('creates', f'{args.killed} killed: thr / RSS MB', 'none killed: thr / RSS MB'))
    for mine, control in zip(figures[args.killed], figures[0]):
        print('%-8d %3d / %8.1f         %3d / %8.1f' % (mine[0], mine[1], mine[2], control[1], control[2]))
    grown = figures[args.killed][-1][2] - figures[args.killed][0][2]
    control = figures[0][-1][2] - figures[0][0][2]
    print(f'RSS growth over {args.creates} creates: {grown:+.1f} MB with {args.killed} killed subscribers, '
          f'{control:+.1f} MB with none')


def nested(depth):
    unit = U('leaf')
    for _ in range(depth):
        unit = U({'Inner': unit})
    return unit


def host_with_roads(folder):
    """A host serving the pipe and TCP through its agent, and a Connection() maker per road."""
    host = start_host(folder, tcp=True)
    os.environ['VELRUN_TEST_FORCE_TCP'] = '1'
    # The TCP road without TLS: the client's encryption policy says so.
    patch = pytest.MonkeyPatch()
    os.environ['VELRUN_REGISTRY_DIR'] = client_registry(folder, host, patch, ports=False)
    patch.undo()
    return host, {'pipe': lambda: connectivity.Connection('dml'),
                  'tcp': lambda: connectivity.Connection('zoq', tcp_target(host), (TCP_USER, TCP_PASSWORD))}


def requests(args):
    with tempfile.TemporaryDirectory() as folder:
        host, roads = host_with_roads(folder)
        try:
            big = dml.ViewSpec({'Kind': 'item', 'Text': 'x' * (8 << 20)})
            deep = dml.ViewSpec({'Kind': 'item', 'Deep': nested(args.depth)})
            print('%-28s %s' % ('start', 'threads %d  RSS %.1f MB' % held(host)), flush=True)
            for road, connect in roads.items():
                if road not in args.roads.split(','):
                    continue
                for name, spec in (('8 MiB text', big), (f'{args.depth}-deep unit', deep)):
                    outcomes = {}
                    started = time.monotonic()
                    for _ in range(args.count):
                        connection = connect()
                        try:
                            connection.dml.select(spec)
                            outcome = 'answered'
                        except velrun.Exception as exc:
                            error = exc.to_error()
                            outcome = '%X' % (error.module << 16 | error.code)
                        outcomes[outcome] = outcomes.get(outcome, 0) + 1
                        try:
                            connection.close()
                        except velrun.Exception:
                            pass
                    with connect() as after:
                        after.dml.select(dml.ViewSpec({'Kind': 'item'}))
                    print('%-28s %s  (%s; %.1f s)' % (f'{args.count} x {name}, {road}',
                                                      'threads %d  RSS %.1f MB' % held(host),
                                                      ', '.join(f'{k}: {v}' for k, v in outcomes.items()),
                                                      time.monotonic() - started), flush=True)
        finally:
            host.stop()


XML_HEAD, XML_TAIL = b'\xef\xbb\xbf<XML_SERIALIZER>', b'</XML_SERIALIZER>'
EMPTY_MAP = XML_HEAD + b'<ParametersMap><map></map></ParametersMap>' + XML_TAIL
CLIENT_INFO = struct.pack('<IHBQI', 2, 0x5F3B, 5, 1, 8) + bytes([8, 0, 0, 0, 2, 0, 1, 2])


def conversation_packet(packet_id, message_id, reference_id, kind, payload=b''):
    """A connectivity request packet carrying a conversation message of `kind` (0 request, 4 cancel)."""
    head = struct.pack('<QQ', message_id, reference_id) + b'6A0B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D\0' + struct.pack('<I', kind)
    return struct.pack('<IHBQI', 2, 0x5F3B, 1, packet_id, len(head) + len(payload)) + head + payload


def typed_request(component, method, version, arguments, parameters=EMPTY_MAP, packet_id=2, message_id=1):
    """A connectivity request packet carrying a conversation request (message id 1, request version 2)
    with its parameters block and argument packet, as docs/remote_calls.md describes them."""
    body = b'\x6c\x4b\x01\x00\x01\x00' + struct.pack('<I', len(parameters)) + parameters + arguments
    return conversation_packet(packet_id, message_id, 0, 0, struct.pack('<IIQ', component, method, version) + body)


def probe(method, text_element, **ids):
    return typed_request(9001, method, 1, XML_HEAD + b'<request_Probe_Call>' + text_element + b'</request_Probe_Call>'
                         + XML_TAIL, **ids)


def nested_elements(name, depth, closed=True):
    return b'<%s>' % name * depth + (b'</%s>' % name * depth if closed else b'')


def deep_unit(depth):
    """The byte stream of {"a": {"a": ... Nil}} nested DEPTH levels."""
    return (b'UCP\x0d' + struct.pack('<I', 2) + b'a\0') * depth + b'U\0E' + b'E' * depth


def view_request(pattern):
    return typed_request(271, 1, 2, XML_HEAD + b'<request_ViewManager_OpenDynamicView><specification><Pattern>' + pattern
                         + b'</Pattern><Options><is_empty>1</is_empty></Options></specification><viewID>0</viewID>'
                         b'<snapshot><vector></vector></snapshot></request_ViewManager_OpenDynamicView>' + XML_TAIL)


def answer(sock, wait=60):
    """'reply CODE' (hex) for the first reply on the link, 'ended' when the host ended it first."""
    held, deadline = bytearray(), time.monotonic() + wait
    while True:
        while len(held) >= 19:
            kind, size = held[6], 19 + struct.unpack_from('<I', held, 15)[0]
            if len(held) < size:
                break
            if kind == 3:
                body_size, error_size = struct.unpack_from('<II', held, 19 + 57)
                code = struct.unpack_from('<I', held, 19 + 57 + 8 + body_size + 1)[0] if error_size >= 5 else 0
                return 'reply %X' % code
            del held[:size]
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            return 'silent'
        try:
            got = sock.recv(1 << 16)
        except OSError:
            got = b''
        if not got:
            return 'ended'
        held += got


def ask(port, data, first=CLIENT_INFO):
    with socket.create_connection(('127.0.0.1', port)) as sock:
        try:
            sock.sendall(first + data)
        except OSError:
            pass
        return answer(sock)


def raw(args):
    rng = random.Random(86)
    depth = 100000
    unit = base64.b64encode(deep_unit(depth))
    kinds = [
        ('100,000 elements in the probe\'s text', lambda: probe(14, b'<text>' + nested_elements(b'e', depth) + b'</text>')),
        ('100,000 elements never closed', lambda: probe(14, b'<text>' + nested_elements(b'e', depth, closed=False))),
        ('100,000 elements in a parameter', lambda: typed_request(
            9001, 14, 1, XML_HEAD + b'<request_Probe_Call><text>x</text></request_Probe_Call>' + XML_TAIL,
            XML_HEAD + b'<ParametersMap><map><item><first>k</first><second>' + nested_elements(b'v', depth)
            + b'</second></item></map></ParametersMap>' + XML_TAIL)),
        ('100,000 elements in a pattern', lambda: view_request(nested_elements(b'p', depth))),
        ('a 100,000-level unit in a pattern',
         lambda: view_request(b'<is_empty>0</is_empty><value>' + unit + b'</value>')),
        ('probe text that is no number', lambda: [probe(9, b'<text>9001 1 1 zz</text>'), probe(11, b'<text>xyz</text>'),
                                                  probe(12, b'<text>xyz</text>')]),
    ]
    with tempfile.TemporaryDirectory() as folder:
        host = start_host(folder, packet=True)
        port = host.ports['packet']
        plain_call = probe(14, b'<text>still here</text>')
        try:
            assert ask(port, plain_call) == 'reply 0'
            print('%-44s %s' % ('start', holdings(host)), flush=True)

            def part(name, count, make, first=CLIENT_INFO):
                outcomes, started = {}, time.monotonic()
                made = make()
                requests = made if isinstance(made, list) else [made]
                for i in range(count):
                    outcome = ask(port, requests[i % len(requests)], first)
                    outcomes[outcome] = outcomes.get(outcome, 0) + 1
                assert ask(port, plain_call) == 'reply 0', 'the host stopped serving after ' + name
                time.sleep(1)
                print('%-44s %s  (%s; %.1f s)' % ('%d x %s' % (count, name), holdings(host),
                                                  ', '.join(f'{k}: {v}' for k, v in outcomes.items()),
                                                  time.monotonic() - started), flush=True)

            for name, make in kinds:
                part(name, args.count, make)
            part('8 MiB text', args.big, lambda: probe(14, b'<text>' + b'x' * (8 << 20) + b'</text>'))
            outcomes, started = {}, time.monotonic()
            for i in range(args.frames):
                body = rng.randbytes(rng.randrange(200))
                head = struct.pack('<IHBQI', 2, 0x5F3B, rng.randrange(8), rng.getrandbits(64), len(body))
                with socket.create_connection(('127.0.0.1', port)) as sock:
                    try:
                        sock.sendall((head if i % 2 == 0 else rng.randbytes(19)) + body)
                        sock.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    outcome = answer(sock, 10)
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
            assert ask(port, plain_call) == 'reply 0', 'the host stopped serving after the fuzzed frames'
            time.sleep(1)
            print('%-44s %s  (%s; %.1f s)' % ('%d fuzzed frames' % args.frames, holdings(host),
                                              ', '.join(f'{k}: {v}' for k, v in outcomes.items()),
                                              time.monotonic() - started), flush=True)
        finally:
            host.stop()


def start_bare(folder, extra):
    """The host without a core, for the parts below (ASan as in start_host)."""
    env = {'ASAN_OPTIONS': 'quarantine_size_mb=1:detect_leaks=0'}
    if os.environ.get('VELRUN_TEST_HOST'):
        env['LD_PRELOAD'] = ''
    return Host(folder, extra=extra, env=env)


def load_phases(host, name, load, release, settle=int(os.environ.get('VELRUN_SOAK_SETTLE', '8'))):
    """Prints the host's holdings at the start, at the most threads while `load()` holds (it returns
    what to report), and `settle` seconds after `release()`."""
    print('%-36s %s' % ('start', holdings(host)), flush=True)
    most = [0, '']
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            threads = held(host)[0]
            if threads >= most[0]:
                most[0], most[1] = threads, holdings(host)
            time.sleep(0.02)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    started = time.monotonic()
    try:
        outcome = load()
    finally:
        stop.set()
        sampler.join()
    print('%-36s %s  (%s; %.1f s)' % (name + ', most threads', most[1], outcome, time.monotonic() - started),
          flush=True)
    print('%-36s %s' % (name + ', held', holdings(host)), flush=True)
    release()
    time.sleep(settle)
    print('%-36s %s' % (name + ', %d s after' % settle, holdings(host)), flush=True)


def silent_tls(args):
    """CLIENTS connect to the TLS agent port and say nothing; then they leave."""
    with tempfile.TemporaryDirectory() as folder:
        patch = pytest.MonkeyPatch()
        env = {}
        extra = tcp_road(folder, env, tls=tls_certificate(folder, patch))
        os.mkdir(os.path.join(folder, 'host'))
        host = start_bare(os.path.join(folder, 'host'), extra)
        clients = []
        try:
            def load():
                for _ in range(args.clients):
                    clients.append(socket.create_connection(('127.0.0.1', host.ports['session'])))
                time.sleep(2)
                closed = 0
                for client in clients:
                    client.setblocking(False)
                    try:
                        closed += client.recv(1) == b''
                    except BlockingIOError:
                        pass
                    except OSError:
                        closed += 1
                return '%d clients, %d closed by the host' % (len(clients), closed)

            def release():
                for client in clients:
                    client.close()
                clients.clear()

            load_phases(host, '%d silent TLS clients' % args.clients, load, release)
        finally:
            for client in clients:
                client.close()
            host.stop()
            patch.undo()


def echo(args):
    """PEERS sessions of CHANNELS echoed channels each, all held until every worker is taken, then
    each channel removed once its word came back (test_connection_waits.py's peer)."""
    from test_connection_waits import EchoPeer
    with tempfile.TemporaryDirectory() as folder:
        host = start_bare(folder, ['--port', '0'])
        release_channels = threading.Event()
        peers = []
        try:
            def load():
                peers.extend(EchoPeer(host.ports['session'], args.channels, release_channels)
                             for _ in range(args.peers))
                held_now = -1
                while held_now != sum(len(peer.echoed) for peer in peers):
                    held_now = sum(len(peer.echoed) for peer in peers)
                    time.sleep(1)
                release_channels.set()
                for peer in peers:
                    peer.thread.join(300)
                lost = sum(len(peer.lost) for peer in peers)
                return '%d echoed while held, %d in all, %d lost' % (
                    held_now, sum(len(peer.echoed) for peer in peers), lost)

            def release():
                for peer in peers:
                    peer.socket.close()

            load_phases(host, '%d x %d echoed channels' % (args.peers, args.channels), load, release)
        finally:
            for peer in peers:
                peer.socket.close()
            host.stop()


def cancels(args):
    """COUNT conversation cancels (kind 4) on one link, each naming a request that never was; then a
    plain request on the same link must be answered."""
    with tempfile.TemporaryDirectory() as folder:
        host = start_bare(folder, ['--packet-port', '0'])
        try:
            port = host.ports['packet']
            assert ask(port, probe(14, b'<text>x</text>')) == 'reply 0'
            print('%-36s %s' % ('start', holdings(host)), flush=True)
            started = time.monotonic()
            with socket.create_connection(('127.0.0.1', port)) as sock:
                sock.sendall(CLIENT_INFO)
                batch = []
                for i in range(args.count):
                    batch.append(conversation_packet(i + 2, i + 1, (1 << 40) + i, 4))
                    if len(batch) == 1000 or i == args.count - 1:
                        sock.sendall(b''.join(batch))
                        batch = []
                # A request after them: its reply shows that every cancel before it was read.
                sock.sendall(probe(14, b'<text>after</text>', packet_id=args.count + 2, message_id=args.count + 1))
                outcome = answer(sock, 120)
                print('%-36s %s  (%s; %.1f s)' % ('%d unknown cancels, link open' % args.count, holdings(host), outcome,
                                                  time.monotonic() - started), flush=True)
            time.sleep(3)
            print('%-36s %s' % ('%d unknown cancels, link closed' % args.count, holdings(host)), flush=True)
        finally:
            host.stop()


def sleepers(args):
    """COUNT links whose first call is the sleeper (method 12) at 0 ms, THREADS at a time, ROUNDS
    times: each must be answered."""
    with tempfile.TemporaryDirectory() as folder:
        host = start_bare(folder, ['--packet-port', '0'])
        try:
            port = host.ports['packet']
            call = probe(12, b'<text>0</text>')
            print('%-36s %s' % ('start', holdings(host)), flush=True)
            for round_number in range(args.rounds):
                outcomes, started, lock = {}, time.monotonic(), threading.Lock()
                left = list(range(args.count))

                def work():
                    while True:
                        with lock:
                            if not left:
                                return
                            left.pop()
                        outcome = ask(port, call)
                        with lock:
                            outcomes[outcome] = outcomes.get(outcome, 0) + 1

                workers = [threading.Thread(target=work) for _ in range(args.threads)]
                for worker in workers:
                    worker.start()
                for worker in workers:
                    worker.join()
                print('%-36s %s  (%s; %.1f s)' % ('round %d: %d sleeper calls' % (round_number + 1, args.count),
                                                  holdings(host), ', '.join(f'{k}: {v}' for k, v in outcomes.items()),
                                                  time.monotonic() - started), flush=True)
        finally:
            host.stop()


def opens(args):
    """COUNT Connection() per road (the host pipe, TCP through the agent: look-up, negotiation, logon,
    session, the service's handshake), each closed again; the host's holdings after each road."""
    with tempfile.TemporaryDirectory() as folder:
        host, roads = host_with_roads(folder)
        try:
            print('%-28s %s' % ('start', holdings(host)), flush=True)
            for _ in range(args.rounds):
                for road in args.roads.split(','):
                    started = time.monotonic()
                    for _ in range(args.count):
                        roads[road]().close()
                    time.sleep(3)  # idle workers end
                    print('%-28s %s  (%.1f s)' % (f'{args.count} opens, {road}', holdings(host),
                                                  time.monotonic() - started), flush=True)
        finally:
            host.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parts = parser.add_subparsers(dest='part', required=True)
    part = parts.add_parser('subscribers')
    part.add_argument('--killed', type=int, default=5)
    part.add_argument('--creates', type=int, default=10000)
    part.add_argument('--step', type=int, default=2000)
    part = parts.add_parser('requests')
    part.add_argument('--count', type=int, default=40)
    part.add_argument('--depth', type=int, default=500)
    part.add_argument('--roads', default='pipe,tcp')
    part = parts.add_parser('raw')
    part.add_argument('--count', type=int, default=1000)
    part.add_argument('--big', type=int, default=100)
    part.add_argument('--frames', type=int, default=10000)
    part = parts.add_parser('opens')
    part.add_argument('--count', type=int, default=2000)
    part.add_argument('--roads', default='pipe,tcp')
    part.add_argument('--rounds', type=int, default=1)
    part = parts.add_parser('silent-tls')
    part.add_argument('--clients', type=int, default=1000)
    part = parts.add_parser('echo')
    part.add_argument('--peers', type=int, default=8)
    part.add_argument('--channels', type=int, default=256)
    part = parts.add_parser('cancels')
    part.add_argument('--count', type=int, default=400000)
    part = parts.add_parser('sleepers')
    part.add_argument('--count', type=int, default=300)
    part.add_argument('--threads', type=int, default=16)
    part.add_argument('--rounds', type=int, default=5)
    args = parser.parse_args()
    {'subscribers': subscribers, 'requests': requests, 'raw': raw, 'opens': opens, 'silent-tls': silent_tls,
     'echo': echo, 'cancels': cancels, 'sleepers': sleepers}[args.part](args)


if __name__ == '__main__':
    main()
