#!/usr/bin/env bash
# Builds what is missing and starts the viewer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
bash "$here/setup.sh"
bash "$here/build.sh" "$TOLVRETH_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "tolvreth: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Start it from a desktop session, or without one: xvfb-run -a tools/run.sh" >&2
  exit 1
fi
exec "$TOLVRETH_ROOT/build/tolvreth" "$@"
