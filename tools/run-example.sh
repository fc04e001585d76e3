#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DVELRUN_TESTS=OFF
"$root/build/release/examples/error_example"
