#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures once and builds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
dir=$1; shift
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$TOLVRETH_ROOT" -B "$dir" -G Ninja -DTOLVRETH_CACHE="$TOLVRETH_CACHE" "${launcher[@]}" "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
fi
if ! cmake --build "$dir" >"$dir.build.log" 2>&1; then
  grep -E -A5 'error|FAILED' "$dir.build.log" | head -80
  echo "build failed in $dir (full log: $dir.build.log)"
  exit 1
fi
