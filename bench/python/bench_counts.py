"""Per-call counts the benchmarks print beside their times (a machine's load blurs times, not counts):
context switches and allocations of this process and of another one (the test host), as
bench/bench_counts.h gives them to the C++ benchmarks.

Switches: resource.getrusage for this process (all its threads, ended ones too), the sum over
/proc/<pid>/task/*/status for another (its live threads). Allocations: those the counting allocator
(bench/counting/malloc_counter.c, built as libvelrun_malloc_counter.so in the bench build's bench/
folder) recorded in a process that runs with it in LD_PRELOAD; Python's own small-object allocator
does not call malloc, so a script's count is that of the C and C++ code it runs (PYTHONMALLOC=malloc
counts everything, at a cost in time). `preload()` restarts the script with the allocator when it is
not loaded yet and sets it for the processes it starts.
"""
import os
import resource
import struct
import sys

SHIM = 'libvelrun_malloc_counter.so'


def shim_path(build):
    return os.path.join(build, 'bench', SHIM)


def preload(build):
    """Runs this script again with the counting allocator preloaded (once); its children inherit it."""
    path = os.path.abspath(shim_path(build))
    if not os.path.exists(path):
        print(f'counts: no {SHIM} at {path}: allocations are not counted')
        return
    if path in os.environ.get('LD_PRELOAD', '').split(':'):
        return
    os.environ['LD_PRELOAD'] = ':'.join(filter(None, [os.environ.get('LD_PRELOAD'), path]))
    os.execv(sys.executable, [sys.executable] + sys.argv)


def allocations(pid):
    """The allocations the counting allocator recorded in process `pid`, or None."""
    try:
        with open(f'/dev/shm/velrun-allocs.{pid}', 'rb') as page:
            return struct.unpack('<Q', page.read(8))[0]
    except (OSError, struct.error):
        return None


class Counts:
    def __init__(self, voluntary, involuntary, allocs):
        self.voluntary, self.involuntary, self.allocs = voluntary, involuntary, allocs

    def __sub__(self, before):
        allocs = None if self.allocs is None or before.allocs is None else self.allocs - before.allocs
        return Counts(self.voluntary - before.voluntary, self.involuntary - before.involuntary, allocs)

    def per(self, calls):
        return Counts(self.voluntary / calls, self.involuntary / calls,
                      None if self.allocs is None else self.allocs / calls)

    def text(self):
        allocs = '-' if self.allocs is None else f'{self.allocs:.1f}'
        return f'sw {self.voluntary:.1f}+{self.involuntary:.1f} al {allocs}'


def own():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return Counts(usage.ru_nvcsw, usage.ru_nivcsw, allocations(os.getpid()))


def of_process(pid):
    voluntary = involuntary = 0
    folder = f'/proc/{pid}/task'
    for task in os.listdir(folder) if os.path.isdir(folder) else ():
        try:
            with open(os.path.join(folder, task, 'status')) as status:
                for line in status:
                    if line.startswith('voluntary_ctxt_switches:'):
                        voluntary += int(line.split()[1])
                    elif line.startswith('nonvoluntary_ctxt_switches:'):
                        involuntary += int(line.split()[1])
        except OSError:
            pass
    return Counts(voluntary, involuntary, allocations(pid))


class Counter:
    """Counts of this process and, given its pid, another, over the calls made between start() and
    stop(calls)."""

    def __init__(self, other=None):
        self.other = other
        self.mine = self.theirs = None

    def start(self):
        self.mine = own()
        self.theirs = of_process(self.other) if self.other else None

    def stop(self, calls):
        mine = (own() - self.mine).per(calls)
        theirs = (of_process(self.other) - self.theirs).per(calls) if self.other else None
        return mine, theirs


def counted(call, calls, other=None):
    """Runs call(n) `calls` times; the per-call counts of this process and of `other`."""
    counter = Counter(other)
    counter.start()
    for n in range(calls):
        call(n)
    return counter.stop(calls)
