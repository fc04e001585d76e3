#!/usr/bin/env python3
"""Soaks the test host (docs/test_host.md) with hostile and many connections on its plain roads and
prints what it holds (threads, descriptors, VmSize, RSS, from /proc) before and after each part:

  tools/host_soak.py [--host build/asan/tests/velrun_test_host] [--frames 10000] [--connections 2000]

Parts: fuzzed frames on --packet-port and on --port (sessions); connections per road (--packet-port,
sessions over --port, the host pipe, TLS sessions over --port with --tls); a client that writes 256 MiB
on an echoed channel and never reads (the host's stall wait set to 5 s). Needs openssl for the TLS part.
"""
import argparse
import os
import random
import select
import socket
import ssl
import struct
import subprocess
import tempfile
import time


class Host:
    def __init__(self, program, folder, extra=(), env=None):
        pipes, registry = os.path.join(folder, 'pipes'), os.path.join(folder, 'registry')
        os.makedirs(pipes, 0o700, exist_ok=True)
        self.pipes = pipes
        # An ASan build keeps freed memory in quarantine (256 MiB by default), which would hide what
        # the host gives back.
        environment = dict(os.environ, **(env or {}))
        environment.setdefault('ASAN_OPTIONS', 'quarantine_size_mb=1')
        self.process = subprocess.Popen([program, '--pipe-dir', pipes, '--registry', registry, *extra],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=environment)
        self.ports = {}
        for line in self.process.stdout:
            if line.strip() == 'ready':
                break
            role, port = line.split()
            self.ports[role] = int(port)

    def held(self):
        with open('/proc/%d/status' % self.process.pid) as f:
            fields = dict(line.split(':', 1) for line in f if ':' in line)
        return {'threads': int(fields['Threads']), 'fds': len(os.listdir('/proc/%d/fd' % self.process.pid)),
                'VmSize kB': int(fields['VmSize'].split()[0]), 'RSS kB': int(fields['VmRSS'].split()[0])}

    def show(self, when):
        held = self.held()
        print('%-44s ' % when + '  '.join('%s %d' % item for item in held.items()), flush=True)
        return held

    def stop(self):
        self.process.stdin.close()
        return self.process.wait(timeout=60)


def frame(kind, channel, body):
    return struct.pack('<HII', kind, 4 + len(body), channel) + body


def drain(sock, seconds=10):
    sock.settimeout(seconds)
    try:
        while sock.recv(65536):
            pass
    except (OSError, socket.timeout):
        pass


def fuzz_packets(host, count, rng):
    for i in range(count):
        with socket.create_connection(('127.0.0.1', host.ports['packet'])) as s:
            body = rng.randbytes(rng.randrange(200))
            head = struct.pack('<IHBQI', 2, 0x5F3B, rng.randrange(8), rng.getrandbits(64), len(body))
            s.sendall((head if i % 2 == 0 else rng.randbytes(19)) + body)
            s.shutdown(socket.SHUT_WR)
            drain(s)


def fuzz_sessions(host, count, rng):
    for _ in range(count):
        with socket.create_connection(('127.0.0.1', host.ports['session'])) as s:
            s.sendall(struct.pack('<HI', 1 + rng.randrange(7), rng.randrange(300)) + rng.randbytes(rng.randrange(64)))


def session_echo(sock):
    sock.sendall(frame(2, 7, b'echo'))
    accept = b''
    while len(accept) < 14:
        accept += sock.recv(14 - len(accept))
    sock.sendall(frame(6, 7, b'x'))
    echoed = b''
    while len(echoed) < 11:
        echoed += sock.recv(11 - len(echoed))
    sock.sendall(frame(5, 7, b''))


def connections(host, count, tls_host=None):
    for _ in range(count):
        with socket.create_connection(('127.0.0.1', host.ports['packet'])):
            pass
        with socket.create_connection(('127.0.0.1', host.ports['session'])) as s:
            session_echo(s)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(os.path.join(host.pipes, 'velrun-test-host'))
            s.sendall(struct.pack('<I', 2) + b'ex')
            s.recv(1)
        if tls_host is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
            with socket.create_connection(('127.0.0.1', tls_host.ports['session'])) as raw:
                with context.wrap_socket(raw) as s:
                    session_echo(s)


def never_reading(host, megabytes):
    base = host.held()['RSS kB']
    s = socket.create_connection(('127.0.0.1', host.ports['session']))
    s.sendall(frame(2, 7, b'echo'))
    s.recv(14)
    chunk = frame(6, 7, b'w' * (1 << 20))  # data frames carry the sender's own channel id
    s.setblocking(False)
    peak, started = 0, time.monotonic()
    for _ in range(megabytes):
        view = memoryview(chunk)
        while view:
            select.select([], [s], [], 0.2)
            try:
                view = view[s.send(view):]
            except BlockingIOError:
                pass
            peak = max(peak, host.held()['RSS kB'])
    print('%d MiB written in %.1f s; the host\'s peak RSS %d kB, %d kB over its RSS before' %
          (megabytes, time.monotonic() - started, peak, peak - base))
    data = b''
    while select.select([s], [], [], 2)[0]:
        got = s.recv(1 << 16)
        if not got:
            break
        data += got
    kinds, at = set(), 0
    while at + 6 <= len(data):
        kind, length = struct.unpack('<HI', data[at:at + 6])
        kinds.add(kind)
        at += 6 + length
    print('the client read back %d bytes; the channel was %s' % (len(data), 'removed' if 5 in kinds else 'NOT removed'))
    s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--host', default=os.path.join(os.path.dirname(__file__), '..', 'build', 'asan', 'tests',
                                                       'velrun_test_host'))
    parser.add_argument('--frames', type=int, default=10000)
    parser.add_argument('--connections', type=int, default=2000)
    parser.add_argument('--megabytes', type=int, default=256)
    options = parser.parse_args()
    rng = random.Random(86)
    with tempfile.TemporaryDirectory() as folder:
        pem = os.path.join(folder, 'host.pem')
        subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                        '-keyout', pem, '-out', pem + '.crt', '-days', '2', '-subj', '/CN=velrun-test-host'],
                       check=True, capture_output=True)
        with open(pem, 'a') as out, open(pem + '.crt') as crt:
            out.write(crt.read())
        host = Host(options.host, os.path.join(folder, 'plain'), ['--port', '0', '--packet-port', '0'],
                    env={'VELRUN_SESSION_STALL_WAIT_MS': '5000'})
        tls = Host(options.host, os.path.join(folder, 'tls'), ['--port', '0', '--tls', 'file://' + pem])
        host.show('start')
        tls.show('start (TLS host)')
        fuzz_packets(host, options.frames, rng)
        time.sleep(3)
        host.show('after %d fuzzed packet frames' % options.frames)
        fuzz_sessions(host, options.frames, rng)
        time.sleep(3)
        host.show('after %d fuzzed session frames' % options.frames)
        connections(host, options.connections, tls)
        time.sleep(3)
        host.show('after %d connections per road' % options.connections)
        tls.show('after %d TLS sessions (TLS host)' % options.connections)
        never_reading(host, options.megabytes)
        time.sleep(3)
        host.show('after the never-reading client')
        print('exit codes', host.stop(), tls.stop())


if __name__ == '__main__':
    main()
