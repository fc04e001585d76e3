#!/usr/bin/env bash
# Configures and builds the project: tools/build.sh BUILD_DIR [cmake options...]
# VELRUN_JOBS caps the parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
export CCACHE_BASEDIR=$root
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_NOHASHDIR=true
# Lets ccache cache the files compiled with a precompiled header.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# -Werror changes no object file: builds with and without it share the cache (a compile that warns
# fails under it, and failures are never cached).
export CCACHE_IGNOREOPTIONS=-Werror
cmake -S "$root" -B "$build" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
cmake --build "$build" -- -j"${VELRUN_JOBS:-$(nproc)}"
