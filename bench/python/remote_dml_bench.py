#!/usr/bin/env python3
"""What a remote Dml select costs a script: DmlService.select over a connection to the test host
serving an in-memory core of 1,000 objects of ten fields, over the pipe and over TCP.

Each row times a select of 1 object and of 100, call after call from one thread, and sets beside it:
- floor: a plain ping-pong between two processes over a Unix socket (pipe rows) or TCP on loopback
  (TCP rows) carrying the same bytes each way as the select's request and reply, taken from the host's
  read and written byte counts (/proc/PID/io) over the timed selects; those counts miss the socket
  traffic the host moves with sendmsg/recvmsg, so while they read 0 the floor is left out ("-");
- grpc: a unary call of Debian's python3-grpcio on loopback with the same payloads as raw bytes
  (server in this process on its own threads, as bench/rpc/grpc_peer.py runs it).
Target: at most 2x the grpc call in every row. The C++ remote post office has no bench program of its
own yet, so it has no row here.

    PYTHONPATH=build/bench python3 bench/python/remote_dml_bench.py [--host build/bench/tests/velrun_test_host]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from concurrent import futures

import velrun

COUNT = 1000
TARGET = 2.0
common, connectivity, dml, plain = velrun.common, velrun.connectivity, velrun.dml, velrun.plain
USER, PASSWORD = 'BENCH\\bench', 'bench-password'


def item(i):
    key = plain.Unit(plain.GUID, common.Guid('%08X-0000-4000-8000-000000000000' % i), [('PrimaryKey', None)])
    return plain.Unit({'ID': key, 'Name': 'object %d' % i, 'Index': i, 'Size': i * 4096, 'Ratio': i / 7.0,
                       'Active': i % 3 == 0, 'Owner': 'user%d' % (i % 97), 'Created': 1700000000 + i,
                       'State': i % 5, 'Group': i % 10})


QUERIES = {1: lambda n: dml.ViewSpec({'Index': n % COUNT}), 100: lambda n: dml.ViewSpec({'Group': n % 10})}


def host_bytes(pid):
    with open('/proc/%d/io' % pid) as f:
        fields = dict(line.split(': ') for line in f.read().splitlines())
    return int(fields['rchar']), int(fields['wchar'])


def calls_for(seconds, call):
    """Seconds per call of `call(n)`, run for about `seconds` after a warm-up."""
    for n in range(50):
        call(n)
    count, start = 0, time.perf_counter()
    while True:
        for _ in range(20):
            call(count)
            count += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / count, count


class TestHost:
    def __init__(self, program, folder):
        users = os.path.join(folder, 'users')
        with open(users, 'w') as f:
            f.write('BENCH:bench:bench-password\n')
        agent = os.path.join(folder, 'agent')
        with open(agent, 'w') as f:
            f.write('components 35:1:2 46:2:2\nflags 0x09\n')
        self.pipes = os.path.join(folder, 'pipes')
        os.mkdir(self.pipes, 0o700)
        self.process = subprocess.Popen(
            [program, '--pipe-dir', self.pipes, '--registry', os.path.join(folder, 'registry'), '--core',
             'in-memory://', '--agent', agent, '--port', '0', '--discovery-port', '0'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=dict(os.environ, NTLM_USER_FILE=users))
        self.ports = {}
        for line in self.process.stdout:
            if line.strip() == 'ready':
                break
            role, _, port = line.strip().rpartition(' ')
            self.ports[role] = int(port)
        else:
            raise SystemExit('the test host did not start')

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def point_client(host, folder):
    os.environ['VELRUN_REGISTRY_DIR'] = os.path.join(folder, 'client-registry')
    os.environ['VELRUN_PIPE_DIR'] = host.pipes
    os.environ['VELRUN_TEST_FORCE_TCP'] = '1'
    hive = velrun.registry.open_system_hive(hive='HKLM', readonly=False)
    agent = hive.subkeys.create('SOFTWARE\\Velmora\\Agent')
    agent.values.create('ServerTCPPort', host.ports['session'])
    agent.values.create('ServerUDPPort', host.ports['discovery'])
    policy = hive.subkeys.create('SOFTWARE\\Policies\\Velmora\\Encryption\\Client')
    policy.values.create('ClientEncryption', 0)
    policy.values.create('CertificateAuthentication', 0)


ECHO_SERVER = r'''
import socket, sys
family, address, request, reply = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
if family == 'unix':
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(address)
else:
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
server.listen(1)
print(address if family == 'unix' else server.getsockname()[1], flush=True)
peer, _ = server.accept()
peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1) if family == 'tcp' else None
answer = b'r' * reply
buffer = bytearray(request)
view = memoryview(buffer)
while True:
    got = 0
    while got < request:
        n = peer.recv_into(view[got:])
        if n == 0:
            sys.exit(0)
        got += n
    peer.sendall(answer)
'''


def ping_pong(family, folder, request, reply, seconds):
    """Seconds per round trip of `request` bytes out and `reply` bytes back to another process."""
    address = os.path.join(folder, 'floor.sock')
    if os.path.exists(address):
        os.unlink(address)
    server = subprocess.Popen([sys.executable, '-c', ECHO_SERVER, family, address, str(request), str(reply)],
                              stdout=subprocess.PIPE, text=True)
    where = server.stdout.readline().strip()
    if family == 'unix':
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.connect(where)
    else:
        client = socket.create_connection(('127.0.0.1', int(where)))
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    payload = b'q' * request
    buffer = bytearray(reply)
    view = memoryview(buffer)

    def call(_):
        client.sendall(payload)
        got = 0
        while got < reply:
            got += client.recv_into(view[got:])

    per_call, _ = calls_for(seconds, call)
    client.close()
    server.wait(timeout=10)
    return per_call


def grpc_call(request, reply, seconds):
    import grpc
    answer = b'r' * reply
    handler = grpc.method_handlers_generic_handler(
        'bench.Select', {'Call': grpc.unary_unary_rpc_method_handler(lambda req, context: answer)})
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port('127.0.0.1:0')
    server.start()
    channel = grpc.insecure_channel('127.0.0.1:%d' % port)
    stub = channel.unary_unary('/bench.Select/Call', request_serializer=None, response_deserializer=None)
    payload = b'q' * request
    per_call, _ = calls_for(seconds, lambda n: stub(payload))
    channel.close()
    server.stop(None)
    return per_call


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--host', default=os.path.join(here, '..', '..', 'build', 'bench', 'tests', 'velrun_test_host'),
                        help='the test host program')
    parser.add_argument('--seconds', type=float, default=2.0, help='time of each measurement')
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix='velrun-remote-dml-bench-')
    host = None
    try:
        load = os.getloadavg()
        host = TestHost(args.host, folder)
        point_client(host, folder)
        roads = {'pipe': connectivity.Connection('dml')}
        try:
            roads['tcp'] = connectivity.Connection('zoq', '127.0.0.1', (USER, PASSWORD))
            roads['tcp'].dml.select(QUERIES[1](0))
        except velrun.Exception as exc:
            print('tcp: not reached:', ' / '.join(line for line in str(exc).splitlines() if 'rror 0x' in line))
            roads.pop('tcp', None)
        service = roads['pipe'].dml
        for i in range(COUNT):
            service.create(item(i))
        rows = []
        for road, connection in roads.items():
            service = connection.dml
            for size, query in QUERIES.items():
                specs = [query(n) for n in range(COUNT)]
                assert len(service.select(specs[0])) == size
                before = host_bytes(host.process.pid)
                per_call, count = calls_for(args.seconds, lambda n: service.select(specs[n % COUNT]))
                after = host_bytes(host.process.pid)
                request = (after[0] - before[0]) // count
                reply = (after[1] - before[1]) // count
                rows.append((road, size, per_call, request, reply))
        for connection in roads.values():
            connection.close()
        host.stop()
        host = None
        print(f'select over a connection to the test host (in-memory core, {COUNT} objects of ten fields); '
              f'load average {load[0]:.1f} before, {os.getloadavg()[0]:.1f} after, on {os.cpu_count()} cores')
        print(f'{"road":5} {"objects":>7} {"request B":>9} {"reply B":>8} {"velrun us":>10} {"floor us":>9}'
              f' {"grpc us":>8} {"/floor":>7} {"/grpc":>6}  target {TARGET:.0f}x grpc')
        for road, size, per_call, request, reply in rows:
            # The byte counts miss what the host moves with sendmsg/recvmsg; without them there is no floor.
            floor = ping_pong('unix' if road == 'pipe' else 'tcp', folder, request, reply, args.seconds) \
                if request and reply else None
            peer = grpc_call(request, reply, args.seconds)
            ratio = per_call / peer
            print(f'{road:5} {size:7} {request:9} {reply:8} {per_call * 1e6:10.1f}'
                  f' {(f"{floor * 1e6:9.1f}" if floor else "        -")} {peer * 1e6:8.1f}'
                  f' {(f"{per_call / floor:7.2f}" if floor else "      -")} {ratio:6.2f}'
                  f'{"  MISSED" if ratio > TARGET else ""}')
    finally:
        if host is not None:
            host.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
