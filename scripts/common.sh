# Shared settings of the build scripts; sourced, not run.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ZENKET_JOBS caps the build and test parallelism (a shared or small machine).
jobs="${ZENKET_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# configure_build DIR [cmake args...]
configure_build() {
    local dir="$1"
    shift
    cmake -S "$repo_root" -B "$dir" -G Ninja "$@" >/dev/null
}

# ccache keys on absolute paths unless told the tree's root: with these, a fresh clone in
# another folder (as CI makes) reuses what an earlier build compiled. The sloppiness lets
# it cache files compiled against the tests' precompiled header. (The build's compiler
# launcher sets the same, for builds run without these scripts.)
export CCACHE_BASEDIR="$repo_root"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"

# Phase timing: `phase NAME` ends the running phase (printing its time) and starts NAME;
# `phase_summary` ends the last one and lists them all, so growth shows in every CI log.
phase_names=()
phase_seconds=()
phase_current=""
phase_started=0
phase_end() {
    if [ -n "$phase_current" ]; then
        local elapsed=$((SECONDS - phase_started))
        phase_names+=("$phase_current")
        phase_seconds+=("$elapsed")
        printf '== %s took %dm%02ds\n' "$phase_current" $((elapsed / 60)) $((elapsed % 60))
        phase_current=""
    fi
}
phase() {
    phase_end
    phase_current="$1"
    phase_started=$SECONDS
    echo "== $1"
}
phase_summary() {
    phase_end
    local i total=0
    echo "== Elapsed time per phase"
    for i in "${!phase_names[@]}"; do
        printf '   %-55s %4dm%02ds\n' "${phase_names[$i]}" $((phase_seconds[i] / 60)) $((phase_seconds[i] % 60))
        total=$((total + phase_seconds[i]))
    done
    printf '   %-55s %4dm%02ds\n' "total" $((total / 60)) $((total % 60))
}
