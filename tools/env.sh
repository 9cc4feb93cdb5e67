# Shared by the scripts: where the machine cache and the build folders are.
if [ -z "${TOLVRETH_CACHE:-}" ]; then
  if [ "$(id -u)" = 0 ]; then TOLVRETH_CACHE=/var/cache/tolvreth
  else TOLVRETH_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/tolvreth"; fi
fi
export TOLVRETH_CACHE
TOLVRETH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_DIR="${CCACHE_DIR:-$TOLVRETH_CACHE/ccache}"
# Paths below the checkout hash alike in any clone, so a fresh clone hits the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$TOLVRETH_ROOT}"
# Debug builds would otherwise hash the build folder and miss in a new clone.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
