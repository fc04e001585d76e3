#!/usr/bin/env bash
# Runs, one after another in one run, the benchmarks of what a call and a commit cost: the remote
# select against grpcio, a whole remote call, the session transport, the caller's own echo read, the
# script's Dml service against SQLite, change notifications, the second-schema store's creates and
# units against msgpack. Each prints its ratios to its floor or peer, its targets, and the switches
# and allocations per call of each side; the load is printed between them.
#
#   bench/run_call_costs.sh [BUILD_DIR]      (a Release build with -DVELRUN_BENCH=ON; default build/bench)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
export PYTHONPATH=$build:$root/bench/python
# The C++ benchmarks start the test host of the same build.
export VELRUN_TEST_HOST=$build/tests/velrun_test_host
python=/usr/bin/python3
status=0

load() { echo "== load: $(cut -d' ' -f1-3 /proc/loadavg) on $(getconf _NPROCESSORS_ONLN) cores, $(date +%H:%M:%S)"; }
# The C++ benchmarks count allocations with the counting allocator preloaded (the Python ones preload
# it themselves).
counted() { LD_PRELOAD=$build/bench/libvelrun_malloc_counter.so "$@"; }
step() {
  echo
  echo "== $*"
  load
  "$@" || { echo "== failed ($?): $*"; status=1; }
}

step "$python" "$root/bench/python/remote_dml_bench.py" --host "$build/tests/velrun_test_host" \
  --driver "$build/bench/remote_dml_driver"
step counted "$build/bench/invoke_bench" --benchmark_min_time=0.3
step counted "$build/bench/transport_bench" --benchmark_min_time=0.3
step counted "$build/bench/conversation_bench" --benchmark_min_time=0.3
step "$python" "$root/bench/python/dml_bench.py" --peer "$build/bench/dml_sqlite_peer" \
  --rows-floor "$build/bench/dml_tuple_floor"
step counted "$build/bench/notification_bench"
step counted env VELRUN_BENCH_STORE=in-memory:// "$build/bench/notification_bench"
step counted "$build/bench/v2_store_bench"
step "$python" "$root/bench/python/units_bench.py"
echo
load
exit $status
