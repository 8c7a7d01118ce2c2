# Shared settings of the build scripts; sourced, not run.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

# configure_build DIR [cmake args...]
configure_build() {
    local dir="$1"
    shift
    cmake -S "$repo_root" -B "$dir" -G Ninja "$@" >/dev/null
}

# ccache keys on absolute paths unless told the tree's root: with these, a fresh clone in
# another folder (as CI makes) reuses what an earlier build compiled.
export CCACHE_BASEDIR="$repo_root"
export CCACHE_NOHASHDIR=true
