#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example script against the built module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVELRUN_TESTS=OFF -DVELRUN_TEST_HOST=ON
PYTHONPATH="$root/build/release" /usr/bin/python3 "$root/examples/velrun_example.py"
# A local Dml database in a "sqlite-v2://" file from Python: create, select, subscribe into a queue,
# update and delete, printing the messages that arrive; then the same through a connection to the
# test host (built above) serving an in-memory core over its pipe.
PYTHONPATH="$root/build/release" /usr/bin/python3 "$root/examples/dml_example.py"
# The C++ example of a local Dml database on a new "sqlite-v2://" file: report, subscription, writes,
# and the file opened again.
"$root/build/release/examples/local_db_example"
