#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, runs every test, then builds and
# runs every fuzz harness on the same objects (tools/run-fuzz.sh). Prints the minutes of each stage.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/asan

stage_start=$(date +%s)
run_start=$stage_start
# Prints the minutes the stage named $1 took and starts the next one.
stage_done() {
  local now
  now=$(date +%s)
  awk -v name="$1" -v s=$((now - stage_start)) 'BEGIN { printf "run-tests: %-13s %5.1f min\n", name, s / 60 }'
  stage_start=$now
}

"$root/tools/setup.sh"
# One clang build serves the tests, the module and the fuzz harnesses (its sources are also
# instrumented for libFuzzer). Line tables alone are what sanitizer reports need. The C++ tests run
# in batches: a sanitized test program takes a second or two of CPU just to start.
CC=clang-14 CXX=clang++-14 "$root/tools/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" -DVELRUN_SANITIZE=ON -DVELRUN_TEST_HOOKS=ON \
  -DVELRUN_TEST_BATCHES=ON -DVELRUN_FUZZ=ON

# The benchmark build must configure on its own (configured only: benchmarks are not run here).
bench_config=$(mktemp -d)
trap 'rm -rf "$bench_config"' EXIT
cmake -S "$root" -B "$bench_config" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 -DVELRUN_BENCH=ON \
  -DVELRUN_TESTS=OFF >/dev/null
stage_done build

# gcc builds the same tree without a warning: every source of src/, tests/, bench/ and examples/ is
# compiled by gcc with -Werror, syntax only (its front end, where its own warnings come from; no object
# is written), in a tree configured for gcc (build/gcc-syntax). A second run checks what changed.
gcc_build=$root/build/gcc-syntax
cmake -S "$root" -B "$gcc_build" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 -DCMAKE_C_COMPILER=gcc \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO=-DNDEBUG \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-DNDEBUG -DVELRUN_TEST_HOOKS=ON -DVELRUN_BENCH=ON -DVELRUN_WERROR=ON >/dev/null
/usr/bin/python3 "$root/tools/gcc_syntax_check.py" "$gcc_build" "${VELRUN_JOBS:-$(nproc)}"
stage_done "gcc check"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j"${VELRUN_JOBS:-$(nproc)}")
stage_done "C++ tests"

# The Python tests need the module: a build that did not make it is a failure, not a skip. The ASan
# runtime (clang's shared one) must come first, and libstdc++ must be loaded when it starts (python3
# does not link it), or ASan cannot intercept C++ throws.
module=$(ls "$build"/velrun*.so 2>/dev/null | head -n 1 || true)
if [ -z "$module" ]; then
  echo "run-tests: the module was not built in $build" >&2
  exit 1
fi
# They mostly wait on hosts and child interpreters: VELRUN_PYTEST_WORKERS (default 4) run at once. A
# short base folder keeps the hosts' pipe paths within the length of a socket's name.
pytest_base=$(mktemp -d /tmp/vpXXXX)
trap 'rm -rf "$bench_config" "$pytest_base"' EXIT
asan_runtime=$(clang++-14 -print-file-name=libclang_rt.asan-x86_64.so)
LD_PRELOAD="$asan_runtime $(g++ -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0 \
  PYTHONPATH="$build" /usr/bin/python3 -m pytest -q -n "${VELRUN_PYTEST_WORKERS:-4}" --basetemp="$pytest_base/t" \
  "$root/tests/python" "$root/tests/tools"
stage_done "Python tests"

"$root/tools/run-fuzz.sh" "$build"
stage_done fuzz
stage_start=$run_start
stage_done all
