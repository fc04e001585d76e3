#!/usr/bin/env bash
# Builds every fuzz harness (fuzz/NAME_fuzzer.cpp) with clang and runs each over a copy of its seeds
# (fuzz/corpus/NAME), first once (-runs=0), then for a bounded time. tools/run-fuzz.sh [BUILD_DIR]
# BUILD_DIR is either a project build configured with -DVELRUN_FUZZ=ON (the harnesses link its
# objects; tools/run-tests.sh passes its own) or a folder for fuzz/'s build apart (the default).
# A harness that does not build, has no seeds, or fails (crash, leak, time-out, memory) fails the
# run; a failing input is printed in base64. Each run of a harness ends within a bound, whatever it
# does (libFuzzer's own -timeout bounds one input, not the harness's start-up or its end): one that
# outlives it is stopped and fails as hung. A harness's failure report is printed whole, never
# between the lines of another's.
# VELRUN_FUZZ_SECONDS: the bounded run of each harness (default 5; 0 runs the seeds only).
# VELRUN_FUZZ_HANG_SECONDS: how long a run may take beyond its planned time (default 300).
# VELRUN_FUZZ_PARALLEL: harnesses run at a time (default 2). VELRUN_JOBS: build jobs (every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
seconds=${VELRUN_FUZZ_SECONDS:-5}
parallel=${VELRUN_FUZZ_PARALLEL:-2}
hang=${VELRUN_FUZZ_HANG_SECONDS:-300}

# Runs one harness; prints one line when it passes, its log and the failing input when not.
run_one() {
  local name=$1 build=$2 seconds=$3 work=$4
  local seeds=$root/fuzz/corpus/$name program=$build/${name}_fuzzer
  [ -x "$program" ] || program=$build/fuzz/${name}_fuzzer
  local corpus=$work/$name/corpus artifacts=$work/$name/artifacts/ log=$work/$name/log report=$work/$name/report
  mkdir -p "$work/$name" "$artifacts"
  if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
    echo "fuzz: ${name}_fuzzer has no seeds: add some to fuzz/corpus/$name" >"$report"
    print_report "$report" "$work"
    return 1
  fi
  cp -r "$seeds" "$corpus"
  local options=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts" -print_final_stats=0)
  local status=0 phase=seeds
  # timeout(1) stops the whole run, start-up included; 124 (or 137 after its KILL) means it did.
  timeout -k 10 "$hang" "$program" "${options[@]}" -runs=0 "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && [ "$seconds" -gt 0 ]; then
    phase="${seconds} s run"
    timeout -k 10 $((seconds + hang)) "$program" "${options[@]}" -max_total_time="$seconds" "$corpus" \
      >>"$log" 2>&1 || status=$?
  fi
  if [ "$status" -eq 0 ]; then
    echo "fuzz: ${name}_fuzzer passed (its seeds, then ${seconds} s; $(ls "$corpus" | wc -l) inputs)"
    return 0
  fi
  {
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "fuzz: ${name}_fuzzer FAILED ($phase): it hung, stopped after $hang s beyond its planned time" \
        "(VELRUN_FUZZ_HANG_SECONDS); its log:"
    else
      echo "fuzz: ${name}_fuzzer FAILED (exit $status, $phase); its log:"
    fi
    tail -n 60 "$log"
    local input
    for input in "$artifacts"*; do
      [ -f "$input" ] || continue
      echo "fuzz: ${name}_fuzzer failing input $(basename "$input") (base64): $(base64 -w0 "$input")"
    done
  } >"$report"
  print_report "$report" "$work"
  return 1
}

# Prints a failure report to standard error as one piece: harnesses run side by side, and a
# report written line by line would interleave with another's.
print_report() {
  local report=$1 work=$2
  flock "$work/report.lock" cat "$report" >&2
}

if [ "${1:-}" = "--one" ]; then
  shift
  hang=${5:-$hang}
  run_one "$@"
  exit
fi

stage_start=$(date +%s)
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
if ! grep -q "^VELRUN_FUZZ:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
fi
names=()
for source in "$root"/fuzz/*_fuzzer.cpp; do
  names+=("$(basename "$source" _fuzzer.cpp)")
done
# -k 0: every harness that can build does; building each one again then names those that cannot
# (for one that built, that second build has nothing to do).
cmake --build "$build" --target "${names[@]/%/_fuzzer}" -- -k 0 -j"${VELRUN_JOBS:-$(nproc)}" \
  >"$build/fuzz-build.log" 2>&1 || true
failed=()
for name in "${names[@]}"; do
  if ! ninja -C "$build" "${name}_fuzzer" >/dev/null 2>&1; then failed+=("$name"); fi
done
if [ ${#failed[@]} -gt 0 ]; then
  grep -E -B2 -A8 "error:|FAILED:|undefined reference" "$build/fuzz-build.log" | head -n 200 >&2 || true
  echo "fuzz: these harnesses do not build: ${failed[*]/%/_fuzzer}" >&2
  exit 1
fi
echo "fuzz: ${#names[@]} harnesses built in $(( $(date +%s) - stage_start )) s"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
printf '%s\n' "${names[@]}" |
  xargs -P "$parallel" -I{} "$0" --one {} "$build" "$seconds" "$work" "$hang" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz: a harness failed (see above)" >&2
  exit 1
fi
echo "fuzz: ${#names[@]} harnesses passed"
