# Shared settings of the build scripts; sourced, not run.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ZENKET_JOBS caps the build and test parallelism (a shared or small machine).
jobs="${ZENKET_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# run_quietly LOG COMMAND...: runs COMMAND with its output in LOG. On failure it shows the
# end of that output and where the whole of it is, so hiding it never hides a reason.
run_quietly() {
    local log="$1"
    shift
    mkdir -p "$(dirname "$log")"
    if "$@" >"$log" 2>&1; then
        return 0
    else
        local status=$?
        echo "-- The last lines of its output (all of it is in $log):"
        tail -n 40 "$log" | sed 's/^/   /'
        return "$status"
    fi
}

# configure_build DIR [cmake args...]; its output goes to DIR/configure.log.
configure_build() {
    local dir="$1"
    shift
    mkdir -p "$dir"
    # ZENKET_PRECOMPILE_HEADERS=ON|OFF in the environment chooses the trees' precompiled
    # headers (cmake/ZenketOwnCode.cmake), to compare the two on one machine.
    if [ -n "${ZENKET_PRECOMPILE_HEADERS:-}" ]; then
        set -- "$@" "-DZENKET_PRECOMPILE_HEADERS=$ZENKET_PRECOMPILE_HEADERS"
    fi
    run_quietly "$dir/configure.log" cmake -S "$repo_root" -B "$dir" -G Ninja "$@"
}

# build_tree DIR [cmake --build args...]: builds with the compiler's messages on the console
# and in DIR/build.log.
build_tree() {
    local dir="$1"
    shift
    phase_log="$dir/build.log (search it for \"FAILED:\")"
    cmake --build "$dir" --parallel "$jobs" "$@" 2>&1 | tee "$dir/build.log"
}

# ccache keys on absolute paths unless told the tree's root: with these, a fresh clone in
# another folder (as CI makes) reuses what an earlier build compiled. The sloppiness lets
# it cache files compiled against the precompiled headers, and the inode cache hashes each
# of those once per tree. (The build's compiler launcher sets the same, for builds run
# without these scripts.)
export CCACHE_BASEDIR="$repo_root"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_INODECACHE=true

# Phase timing: `phase NAME` ends the running phase (printing its time) and starts NAME;
# `phase_summary` ends the last one and lists them all, so growth shows in every CI log.
# A phase may set `phase_log` to say where its full output is, for the failure note.
phase_names=()
phase_seconds=()
phase_current=""
phase_started=0
phase_log=""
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
    phase_log=""
    echo "== $1"
}
# phase_summary [STATUS]: ends the last phase, lists them all, and says last, in words,
# whether the run passed or which phase failed (the one running when it stopped).
phase_summary() {
    local status="${1:-0}"
    local failed="$phase_current"
    local failed_log="$phase_log"
    phase_end
    local i total=0
    echo "== Elapsed time per phase"
    for i in "${!phase_names[@]}"; do
        printf '   %-55s %4dm%02ds\n' "${phase_names[$i]}" $((phase_seconds[i] / 60)) $((phase_seconds[i] % 60))
        total=$((total + phase_seconds[i]))
    done
    printf '   %-55s %4dm%02ds\n' "total" $((total / 60)) $((total % 60))
    if [ "$status" -eq 0 ]; then
        echo "== Passed: every phase succeeded."
    elif [ -n "$failed" ]; then
        echo "== FAILED in the phase \"$failed\" (exit status $status)."
        if [ -n "$failed_log" ]; then
            echo "   Its full output: $failed_log"
        fi
    else
        echo "== FAILED (exit status $status)."
    fi
}

# One virtual X server for every test that opens a window (CTest label `ui`): a 24-bit
# 1920x1080 screen with Mesa's software OpenGL, reached through a local socket only, and
# only by clients holding its cookie. `start_virtual_display` exports DISPLAY and
# XAUTHORITY for the commands that follow; `stop_virtual_display` ends the server by its
# pid (the scripts call it on exit).
virtual_display_pid=""
virtual_display_dir=""
start_virtual_display() {
    virtual_display_dir="$(mktemp -d "${TMPDIR:-/tmp}/zenket-display.XXXXXX")"
    local dir="$virtual_display_dir" cookie
    cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    # The server reads every cookie in its file, whatever display the entry names; the
    # display number is known only once it has started (-displayfd picks a free one, so
    # runs side by side never collide).
    touch "$dir/server-auth" "$dir/client-auth"
    xauth -q -f "$dir/server-auth" add :0 . "$cookie"
    # -noreset keeps the server (and the atoms below) as it is when its last client leaves.
    Xvfb -displayfd 3 -auth "$dir/server-auth" -screen 0 1920x1080x24 -nolisten tcp -noreset \
        3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    virtual_display_pid=$!
    local waited=0
    until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
        if ! kill -0 "$virtual_display_pid" 2>/dev/null || [ "$waited" -ge 300 ]; then
            echo "Xvfb did not start; the end of its output ($dir/xvfb.log):"
            tail -n 20 "$dir/xvfb.log" | sed 's/^/   /'
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    export DISPLAY=":$(cat "$dir/display")"
    export XAUTHORITY="$dir/client-auth"
    xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
    # On a desktop the window manager has made the protocol atoms that JUCE looks up but
    # does not create (it would pass None to the server and die of a BadAtom error); with
    # no window manager here, they are made once for the run.
    python3 - "$DISPLAY" <<'PYTHON'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit("cannot connect to the virtual display " + sys.argv[1])
for name in ("WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE"):
    x11.XInternAtom(display, name.encode(), 0)
x11.XCloseDisplay(display)
PYTHON
    echo "   Xvfb (pid $virtual_display_pid) serves DISPLAY=$DISPLAY"
}
stop_virtual_display() {
    if [ -n "$virtual_display_pid" ]; then
        kill "$virtual_display_pid" 2>/dev/null || true
        wait "$virtual_display_pid" 2>/dev/null || true
        virtual_display_pid=""
    fi
    if [ -n "$virtual_display_dir" ]; then
        rm -rf "$virtual_display_dir"
        virtual_display_dir=""
    fi
}

# The scripts' exit trap: the display server is stopped and the time per phase printed,
# whether the run passes or fails, with the script's own exit status kept.
finish_run() {
    local status=$?
    stop_virtual_display
    phase_summary "$status"
    exit "$status"
}
