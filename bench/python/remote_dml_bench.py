#!/usr/bin/env python3
"""What a remote Dml select costs a script: DmlService.select over a connection to the test host
serving an in-memory core of 1,000 objects of ten fields, over the pipe and over TCP.

Each row times a select of 1 object, of 100 and of all 1,000, call after call from one thread, and sets beside it
(the four alternating in rounds):
- c++: the same selects through the C++ remote post office on the same road, from a program of its
  own (remote_dml_driver, built with -DVELRUN_BENCH=ON), which times its calls as this script does;
- floor: a plain ping-pong between two processes over a Unix socket (pipe rows) or TCP on loopback
  (TCP rows) carrying the same bytes each way as the select's request and reply bodies (the mean of
  the host's "bytes OpenStaticView" record lines over a sizing pass of the row's selects);
- grpc: a unary call of Debian's python3-grpcio on loopback with the same payloads as raw bytes
  (server in this process on its own threads, as bench/rpc/grpc_peer.py runs it).
Targets: a select of 1 and of 100 objects at most 1.5x the grpc call, for the script's select and for the C++
one, on both roads, and the pipe never slower than TCP. The 1,000-object rows are printed beside them, and the
same selects on a local "in-memory://" database of the same objects (the host's own share of a call).

Under each row, the counts per call of a separate pass (bench_counts.py): context switches
(voluntary+involuntary) and allocations of this process and of the test host for the script's
select, of this process and of the echo process for the floor, of this process (server threads
included) for grpc. The script runs itself again with the counting allocator preloaded (--no-alloc
leaves it out, and the allocations unknown); the host and the driver inherit it.

    PYTHONPATH=build/bench python3 bench/python/remote_dml_bench.py [--host build/bench/tests/velrun_test_host]
        [--driver build/bench/bench/remote_dml_driver]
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

import pytest
import velrun

import bench_counts

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'python'))
from host_process import TCP_PASSWORD, TCP_USER, Host, client_registry, tcp_road  # noqa: E402

COUNT = 1000
TARGET = 1.5
TARGET_SIZES = (1, 100)
common, connectivity, dml, plain = velrun.common, velrun.connectivity, velrun.dml, velrun.plain


def item(i):
    key = plain.Unit(plain.GUID, common.Guid('%08X-0000-4000-8000-000000000000' % i), [('PrimaryKey', None)])
    return plain.Unit({'ID': key, 'Name': 'object %d' % i, 'Index': i, 'Size': i * 4096, 'Ratio': i / 7.0,
                       'Active': i % 3 == 0, 'Owner': 'user%d' % (i % 97), 'Created': 1700000000 + i,
                       'State': i % 5, 'Group': i % 10})


QUERIES = {1: lambda n: dml.ViewSpec({'Index': n % COUNT}), 100: lambda n: dml.ViewSpec({'Group': n % 10}),
           1000: lambda n: dml.ViewSpec({})}


def sizes(lines):
    """The mean request and reply body sizes of the host's "bytes OpenStaticView" record lines."""
    pairs = [[int(field.split('=')[1]) for field in line.split()[2:4]] for line in lines
             if line.startswith('bytes OpenStaticView ')]
    if not pairs:
        raise SystemExit('the host recorded no OpenStaticView sizes')
    return tuple(sum(column) // len(pairs) for column in zip(*pairs))


def calls_for(seconds, call):
    """Seconds per call of `call(n)`, run for about `seconds` after a short warm-up (the driver times its
    selects the same way)."""
    for n in range(10):
        call(n)
    count, start = 0, time.perf_counter()
    while True:
        for _ in range(10):
            call(count)
            count += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / count


ECHO_SERVER = r"""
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
"""


class PingPong:
    """A round trip of `request` bytes out and `reply` bytes back to another process."""

    def __init__(self, family, folder, request, reply):
        address = os.path.join(folder, 'floor.sock')
        if os.path.exists(address):
            os.unlink(address)
        self.server = subprocess.Popen([sys.executable, '-c', ECHO_SERVER, family, address, str(request), str(reply)],
                                       stdout=subprocess.PIPE, text=True)
        where = self.server.stdout.readline().strip()
        if family == 'unix':
            self.client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.client.connect(where)
        else:
            self.client = socket.create_connection(('127.0.0.1', int(where)))
            self.client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.payload = b'q' * request
        self.view = memoryview(bytearray(reply))

    def __call__(self, _):
        self.client.sendall(self.payload)
        got = 0
        while got < len(self.view):
            got += self.client.recv_into(self.view[got:])

    def close(self):
        self.client.close()
        self.server.wait(timeout=10)


class GrpcUnary:
    """A unary call of python3-grpcio on loopback with `request` bytes out and `reply` bytes back (the
    server in this process, on its own threads)."""

    def __init__(self, request, reply):
        import grpc
        answer = b'r' * reply
        handler = grpc.method_handlers_generic_handler(
            'bench.Select', {'Call': grpc.unary_unary_rpc_method_handler(lambda req, context: answer)})
        self.server = grpc.server(futures.ThreadPoolExecutor(max_workers=4))
        self.server.add_generic_rpc_handlers((handler,))
        port = self.server.add_insecure_port('127.0.0.1:0')
        self.server.start()
        self.channel = grpc.insecure_channel('127.0.0.1:%d' % port)
        self.stub = self.channel.unary_unary('/bench.Select/Call', request_serializer=None, response_deserializer=None)
        self.payload = b'q' * request

    def __call__(self, _):
        self.stub(self.payload)

    def close(self):
        self.channel.close()
        self.server.stop(None)


class Driver:
    """The C++ remote post office's selects, timed by remote_dml_driver over the roads it reached."""

    def __init__(self, program):
        self.process = subprocess.Popen([program, TCP_USER, TCP_PASSWORD], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()
        if words[:1] != ['ready']:
            self.close()
            raise SystemExit('remote_dml_driver did not start')
        self.roads = set(words[1:])

    def measure(self, road, size, seconds):
        self.process.stdin.write(f'{road} {size} {seconds}\n')
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        if not answer:
            raise SystemExit(f'remote_dml_driver failed on {road} {size}')
        return float(answer)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def start_host(program, folder):
    """The test host over an in-memory core, on its pipes and on its agent's TCP road, with this
    process's client pointed at both."""
    env = {}
    host = Host(folder, extra=tcp_road(folder, env) + ['--core', 'in-memory://'], env=env, program=program)
    os.environ['VELRUN_REGISTRY_DIR'] = client_registry(folder, host, pytest.MonkeyPatch())
    os.environ['VELRUN_PIPE_DIR'] = host.pipes
    os.environ['VELRUN_TEST_FORCE_TCP'] = '1'
    return host


def counted_line(road, size, service, specs, host, floor, peer, calls=200):
    """The counts per call of each side, over `calls` calls of a pass of their own."""
    select, select_host = bench_counts.counted(lambda n: service.select(specs[n % COUNT]), calls, host.process.pid)
    floor_own, floor_echo = bench_counts.counted(floor, calls, floor.server.pid)
    grpc_own, _ = bench_counts.counted(peer, calls)
    return (f'{"":5} {"":7} counts per call: velrun {select.text()}, host {select_host.text()}; '
            f'floor {floor_own.text()}, echo {floor_echo.text()}; grpc {grpc_own.text()}')


def local_rows():
    """The same selects on a local "in-memory://" database holding the same objects."""
    database = connectivity.DmlDatabase('in-memory://')
    service = database.dml
    for i in range(COUNT):
        service.create(item(i))
    for size, query in QUERIES.items():
        specs = [query(n) for n in range(COUNT)]
        got = len(service.select(specs[0]))
        assert got == size or (size == COUNT and got > size), (size, got)
        taken = median([calls_for(0.3, lambda n: service.select(specs[n % COUNT])) for _ in range(3)])
        print(f'local "in-memory://" select of {got:4}: {taken * 1e6:9.1f} us, {taken * 1e6 / got:6.2f} us per object')
    database.close()


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--host', default=os.path.join(here, '..', '..', 'build', 'bench', 'tests', 'velrun_test_host'),
                        help='the test host program')
    parser.add_argument('--driver', default=os.path.join(here, '..', '..', 'build', 'bench', 'bench', 'remote_dml_driver'),
                        help='the C++ remote post office\'s program (its column stays empty without it)')
    parser.add_argument('--seconds', type=float, default=0.5, help='time of each measurement in a round')
    parser.add_argument('--rounds', type=int, default=5, help='rounds of each row (the medians are printed)')
    parser.add_argument('--no-alloc', action='store_true', help='run without the counting allocator')
    args = parser.parse_args()
    if not args.no_alloc:
        bench_counts.preload(os.path.dirname(os.path.dirname(os.path.abspath(args.host))))
    folder = tempfile.mkdtemp(prefix='velrun-remote-dml-bench-')
    host = None
    try:
        host = start_host(args.host, folder)
        roads = {'pipe': connectivity.Connection('dml')}
        try:
            roads['tcp'] = connectivity.Connection('zoq', '127.0.0.1', (TCP_USER, TCP_PASSWORD))
            roads['tcp'].dml.select(QUERIES[1](0))
        except velrun.Exception as exc:
            print('tcp: not reached:', ' / '.join(line for line in str(exc).splitlines() if 'rror 0x' in line))
            roads.pop('tcp', None)
        service = roads['pipe'].dml
        for i in range(COUNT):
            service.create(item(i))
        driver = Driver(args.driver) if os.path.exists(args.driver) else None
        if driver is None:
            print('c++: no driver at', args.driver)
        load = os.getloadavg()
        select_us = {}
        print(f'select over a connection to the test host (in-memory core, {COUNT} objects of ten fields), '
              f'medians of {args.rounds} rounds of {args.seconds} s each')
        print(f'{"road":5} {"objects":>7} {"request B":>9} {"reply B":>8} {"velrun us":>10} {"c++ us":>8}'
              f' {"floor us":>9} {"grpc us":>8} {"/floor":>7} {"/grpc":>6} {"c++/grpc":>8}  target {TARGET:.1f}x grpc')
        for road, connection in roads.items():
            service = connection.dml
            for size, query in QUERIES.items():
                specs = [query(n) for n in range(COUNT)]
                got = len(service.select(specs[0]))
                # The whole core's select also meets the core's own counter object.
                assert got == size or (size == COUNT and got > size), (road, size, got)
                # The payloads of the floor and the peer: the select's own, as the host recorded them.
                recorded = len(host.recorded())
                for n in range(20):
                    service.select(specs[n])
                request, reply = sizes(host.recorded()[recorded:])
                floor = PingPong('unix' if road == 'pipe' else 'tcp', folder, request, reply)
                peer = GrpcUnary(request, reply)
                select = lambda n: service.select(specs[n % COUNT])  # noqa: E731
                measures = {'select': lambda seconds: calls_for(seconds, select),
                            'floor': lambda seconds: calls_for(seconds, floor),
                            'grpc': lambda seconds: calls_for(seconds, peer)}
                if driver is not None and road in driver.roads and size in TARGET_SIZES:
                    measures['c++'] = lambda seconds: driver.measure(road, size, seconds)
                times = {name: [] for name in measures}
                # They alternate in short rounds, so that a changing load weighs on each alike.
                for _ in range(args.rounds):
                    for name, measure in measures.items():
                        times[name].append(measure(args.seconds))
                counts = counted_line(road, size, service, specs, host, floor, peer)
                floor.close()
                peer.close()
                us = {name: median(taken) * 1e6 for name, taken in times.items()}
                ratio = us['select'] / us['grpc']
                if 'c++' in us:
                    native_ratio = us['c++'] / us['grpc']
                    native = f'{us["c++"]:8.1f}', f'{native_ratio:8.2f}'
                else:
                    native_ratio, native = 0, (f'{"-":>8}', f'{"-":>8}')
                select_us.setdefault(size, {})[road] = us['select']
                missed = [what for what, value in (('select', ratio), ('c++', native_ratio))
                          if value > TARGET and size in TARGET_SIZES]
                print(f'{road:5} {size:7} {request:9} {reply:8} {us["select"]:10.1f} {native[0]} {us["floor"]:9.1f}'
                      f' {us["grpc"]:8.1f} {us["select"] / us["floor"]:7.2f} {ratio:6.2f} {native[1]}'
                      f'{"  MISSED: " + ", ".join(missed) if missed else ""}', flush=True)
                print(counts, flush=True)
        for size in TARGET_SIZES:
            both = select_us.get(size, {})
            if 'pipe' in both and 'tcp' in both:
                print(f'{size} object(s): pipe/tcp {both["pipe"] / both["tcp"]:.2f}'
                      f' ({"met" if both["pipe"] <= both["tcp"] else "MISSED"}: the pipe never slower than TCP)')
        local_rows()
        if driver is not None:
            driver.close()
        for connection in roads.values():
            connection.close()
        host.stop()
        host = None
        print(f'load average {load[0]:.1f} before, {os.getloadavg()[0]:.1f} after, on {os.cpu_count()} cores')
    finally:
        if host is not None:
            host.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
