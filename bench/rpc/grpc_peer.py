#!/usr/bin/env python3
"""The peer of invoke_bench: a gRPC unary echo on loopback (bytes in, the same bytes out), timed
from one client thread and from eight. Prints "grpc SIZE THREADS SECONDS_PER_CALL" lines."""
import sys
import threading
import time
from concurrent import futures

import grpc

METHOD = "/bench.Echo/Call"


def serve():
    handler = grpc.method_handlers_generic_handler(
        "bench.Echo", {"Call": grpc.unary_unary_rpc_method_handler(lambda request, context: request)})
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=16),
                         options=[("grpc.max_receive_message_length", 1 << 24),
                                  ("grpc.max_send_message_length", 1 << 24)])
    server.add_generic_rpc_handlers((handler,))
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    return server, port


def timed(call, payload, threads, seconds):
    counts = [0] * threads
    stop = time.monotonic() + seconds

    def run(index):
        while time.monotonic() < stop:
            call(payload)
            counts[index] += 1

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    start = time.monotonic()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    elapsed = time.monotonic() - start
    return elapsed / max(1, sum(counts))


def main():
    sizes = [int(size) for size in sys.argv[1:]] or [64, 65536]
    server, port = serve()
    channel = grpc.insecure_channel("127.0.0.1:%d" % port,
                                    options=[("grpc.max_receive_message_length", 1 << 24)])
    call = channel.unary_unary(METHOD, request_serializer=None, response_deserializer=None)
    for size in sizes:
        payload = b"m" * size
        for _ in range(200):
            call(payload)
        for threads in (1, 8):
            print("grpc %d %d %.9f" % (size, threads, timed(call, payload, threads, 2.0)), flush=True)
    channel.close()
    server.stop(None)


if __name__ == "__main__":
    main()
