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
# -Werror changes no object file: builds with and without it share the cache. A cached compile that
# warned replays its warnings without failing, so the log is checked below.
export CCACHE_IGNOREOPTIONS=-Werror
cmake -S "$root" -B "$build" -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$build" -- -j"${VELRUN_JOBS:-$(nproc)}" 2>&1 | tee "$log"
# A compile that ccache answers replays its warnings without failing: with -Werror they fail here.
if grep -q "^VELRUN_WERROR:BOOL=ON" "$build/CMakeCache.txt" && grep -Eq ":[0-9]+:[0-9]+: warning:" "$log"; then
  echo "build: compiler warnings (see above) fail a build with VELRUN_WERROR" >&2
  exit 1
fi
