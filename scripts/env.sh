# Shared build settings of scripts/run, scripts/test and .ci/sanitize (sourced, not run).
QUARVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The cache lives outside the clone and is keyed relative to it, so a fresh clone reuses it.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/quarvel-ccache}
export CCACHE_BASEDIR=$QUARVEL_ROOT
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
QUARVEL_JOBS=${QUARVEL_JOBS:-$(nproc)}

quarvel_configure() {
    local build_dir=$1
    shift
    cmake -S "$QUARVEL_ROOT" -B "$build_dir" -G Ninja -Wno-dev "$@" >"$build_dir.configure.log" 2>&1 ||
        { cat "$build_dir.configure.log"; return 1; }
}
