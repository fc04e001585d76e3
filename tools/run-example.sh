#!/usr/bin/env bash
# Installs what is missing, builds, and runs the README's quick start and the examples against the
# built module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
"$root/tools/setup.sh"
"$root/tools/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVELRUN_TESTS=OFF -DVELRUN_TEST_HOST=ON

# The README's quick start, as written there, against the test host serving an in-memory database on
# a pipe folder of its own (the host stops when its standard input ends).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^<!-- tools\/run-example.sh runs the next block -->$/ { armed = 1; next }
     armed && /^```python$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$root/README.md" >"$work/quickstart.py"
if [ ! -s "$work/quickstart.py" ]; then
  echo "run-example: README.md holds no quick start block" >&2
  exit 1
fi
mkdir -m 700 "$work/pipes"
coproc host { "$build/tests/velrun_test_host" --pipe-dir "$work/pipes" --registry "$work/host-registry" \
                --core in-memory://; }
ready=""
while read -r -u "${host[0]}" line; do
  if [ "$line" = ready ]; then ready=1; break; fi
done
if [ -z "$ready" ]; then
  echo "run-example: the test host did not start" >&2
  exit 1
fi
# Twice against the one host: a script runs again against what an earlier run stored.
for run in 1 2; do
  echo "run-example: quick start, run $run"
  VELRUN_PIPE_DIR="$work/pipes" PYTHONPATH="$build" /usr/bin/python3 "$work/quickstart.py"
done
eval "exec ${host[1]}>&-"
wait "$host_PID"

PYTHONPATH="$build" /usr/bin/python3 "$root/examples/velrun_example.py"
# A local Dml database in a "sqlite-v2://" file from Python: create, select, subscribe into a queue,
# update and delete, printing the messages that arrive; then the same through a connection to the
# test host (built above) serving an in-memory core over its pipe.
PYTHONPATH="$build" /usr/bin/python3 "$root/examples/dml_example.py"
# The C++ example of a local Dml database on a new "sqlite-v2://" file: report, subscription, writes,
# and the file opened again.
"$build/examples/local_db_example"
