#!/usr/bin/env bash
# Speed side by side: the built bundle and a peer delay (ZamDelay, from Debian's zam-plugins)
# process the same noise at 48 kHz through the same host harness. The peer is mono only (it
# refuses a stereo layout), so the figures compare per channel: our stereo real-time factor
# counts twice against its single channel, and our own mono figure is printed beside it.
# The runs of both plug-ins are interleaved and each figure is the best of five, so a loaded
# machine moves both alike. It also times creating and preparing an instance of each, and
# with --callgrind counts the instructions spent inside processBlock, which no load moves.
# Not a test: run it by hand after a build (bash scripts/build-and-demo.sh builds the bundle
# and the harness).
#
#   bash scripts/benchmark-peer.sh [--callgrind] [--no-clock] [--no-editor]
#
# It also measures what an open editor costs, ours and the peer's in one run
# (varne-host --editor-cost, under a virtual display of its own when there is none): idle,
# playing, with the window unmapped, and playing while every core is busy.
# ZENKET_BENCH_EDITOR_BASELINE=PATH adds another bundle's editor to that table (an older
# build, for a before-and-after).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="${ZENKET_BENCH_BUILD_DIR:-$repo_root/build/release}"
host="$build_dir/tools/host/varne-host"
ours="${ZENKET_BENCH_PLUGIN:-$build_dir/plugin/Varne_artefacts/Release/VST3/ZENKET Varne.vst3}"
peer="/usr/lib/vst3/ZamDelay.vst3"
seconds="${ZENKET_BENCH_SECONDS:-300}"
rounds="${ZENKET_BENCH_ROUNDS:-5}"
creations="${ZENKET_BENCH_CREATIONS:-20}"
callgrind_seconds="${ZENKET_BENCH_CALLGRIND_SECONDS:-10}"

clock=1
callgrind=0
editor=1
for arg in "$@"; do
    case "$arg" in
        --callgrind) callgrind=1 ;;
        --no-clock) clock=0 ;;
        --no-editor) editor=0 ;;
        *) echo "usage: bash scripts/benchmark-peer.sh [--callgrind] [--no-clock] [--no-editor]" >&2; exit 64 ;;
    esac
done

if [ ! -x "$host" ] || [ ! -d "$ours" ]; then
    echo "Build first: bash scripts/build-and-demo.sh" >&2
    exit 1
fi

# The peer, and valgrind for the instruction counts: this script's own tools, not the tests'.
missing=()
[ -d "$peer" ] || missing+=(zam-plugins)
[ "$callgrind" -eq 1 ] && ! command -v valgrind >/dev/null 2>&1 && missing+=(valgrind)
if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

export ZENKET_NO_VERSION_CHECK=1
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

heavy=(--set InputFilterState=1 --set PingPongState=1 --set CascadeShifterOnOff=1 --set DistortionState=1
       --set DustState=1 --set FeedbackGateState=1 --set BitcrushState=1 --set ShifterFrequencyState=1)

# The runs, by name: plug-in, channels, block size and parameter settings.
declare -A run_plugin run_channels run_block run_sets
add_run() {
    local name="$1"
    run_plugin[$name]="$2"
    run_channels[$name]="$3"
    run_block[$name]="$4"
    shift 4
    run_sets[$name]="$*"
}
names=(peer default default_mono heavy default_64 default_512 peer_64 peer_512)
add_run peer "$peer" 1 256
add_run default "$ours" 2 256
add_run default_mono "$ours" 1 256
add_run heavy "$ours" 2 256 "${heavy[@]}"
add_run default_64 "$ours" 2 64
add_run default_512 "$ours" 2 512
add_run peer_64 "$peer" 1 64
add_run peer_512 "$peer" 1 512

# run_once NAME: appends one real-time factor to the run's file.
run_once() {
    local name="$1"
    local -a sets=()
    read -r -a sets <<< "${run_sets[$name]}"
    "$host" --plugin "${run_plugin[$name]}" --channels "${run_channels[$name]}" --signal noise \
            --seconds "$seconds" --rate 48000 --block "${run_block[$name]}" "${sets[@]}" 2>/dev/null \
        | sed -n 's/.*, \([0-9.e+]*\) times real time/\1/p' >> "$results/$name"
}

# time_creation PLUGIN CHANNELS: appends the mean creation time in ms.
time_creation() {
    "$host" --plugin "$1" --channels "$2" --seconds 0 --rate 48000 --block 256 --time-creation "$creations" 2>/dev/null \
        | sed -n 's/^Created and prepared .* mean \([0-9.e+-]*\) ms.*/\1/p' >> "$results/creation_$3"
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$clock" -eq 1 ]; then
    for round in $(seq "$rounds"); do
        for name in "${names[@]}"; do
            run_once "$name"
        done
        time_creation "$peer" 1 peer
        time_creation "$ours" 2 ours
    done
fi
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

# count NAME PLUGIN CHANNELS BLOCK [FUNCTION]: instructions inside the host's processBlock calls
# (the plug-in's work, its VST3 wrapper's and the hosting side's conversions, none of the
# harness's buffer copies), or inside FUNCTION's calls where given.
count() {
    local out="$results/callgrind.$1"
    valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
             --toggle-collect="${5:-*VST3PluginInstance::processBlock*}" \
             "$host" --plugin "$2" --channels "$3" --signal noise --seconds "$callgrind_seconds" --rate 48000 \
             --block "$4" >/dev/null 2>&1
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out" > "$results/instructions_$1"
}

if [ "$callgrind" -eq 1 ]; then
    count peer "$peer" 1 256
    count stereo_64 "$ours" 2 64
    count stereo_256 "$ours" 2 256
    count stereo_512 "$ours" 2 512
    count mono_256 "$ours" 1 256
    # The same blocks counted from where the host's call enters the plug-in: what the plug-in
    # itself costs per block, without the hosting side's (the non-virtual thunk is left out, as
    # a nested toggle would switch the count off again).
    count plugin_64 "$ours" 2 64 'juce::JuceVST3Component::process(*'
    count plugin_512 "$ours" 2 512 'juce::JuceVST3Component::process(*'
fi

# The open editor's cost: ours, the peer's (and a baseline bundle's) in each situation, the
# plug-ins interleaved, one varne-host process per measurement.
editor_seconds="${ZENKET_BENCH_EDITOR_SECONDS:-10}"
editor_baseline="${ZENKET_BENCH_EDITOR_BASELINE:-}"

# editor_cost NAME PLUGIN CHANNELS SITUATION: the figures line of one measurement (loaded:
# playing, while the cores are kept busy by the caller).
editor_cost() {
    local -a extra=()
    case "$4" in
        idle) extra=(--no-audio) ;;
        unmapped) extra=(--editor-unmapped) ;;
    esac
    "$host" --plugin "$2" --channels "$3" --signal silence --seconds 0 --rate 48000 --block 256 \
            --editor-cost "$editor_seconds" "${extra[@]}" 2>/dev/null \
        | sed -n 's/^editor-cost //p' > "$results/editor_$1_$4"
}

# busy_cores START|STOP: a busy loop on every core (the load of a build), ended by pid.
busy_pids=()
busy_cores() {
    if [ "$1" = start ]; then
        for _ in $(seq "$(nproc)"); do
            ( while :; do :; done ) &
            busy_pids+=($!)
        done
    else
        for pid in "${busy_pids[@]}"; do
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        done
        busy_pids=()
    fi
}

measure_editors() {
    local -a editors=("ours|$ours|2" "peer|$peer|1")
    [ -n "$editor_baseline" ] && editors+=("baseline|$editor_baseline|2")
    local situation entry name plugin channels
    for situation in idle playing unmapped loaded; do
        [ "$situation" = loaded ] && busy_cores start
        for entry in "${editors[@]}"; do
            IFS='|' read -r name plugin channels <<< "$entry"
            editor_cost "$name" "$plugin" "$channels" "$situation"
        done
        [ "$situation" = loaded ] && busy_cores stop
    done
}

if [ "$editor" -eq 1 ]; then
    trap 'busy_cores stop; stop_virtual_display; rm -rf "$results"' EXIT
    [ -z "${DISPLAY:-}" ] && start_virtual_display
    measure_editors
fi

python3 - "$results" "$clock" "$callgrind" "$rounds" "$load_before" "$load_after" "$callgrind_seconds" <<'PY'
import os, sys
folder, clock, callgrind, rounds, load_before, load_after, cg_seconds = sys.argv[1:]

def values(name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return []
    return [float(line) for line in open(path) if line.strip()]

def best(name):
    found = values(name)
    return max(found) if found else float("nan")

if clock == "1":
    peer = best("peer")
    print(f"48 kHz noise, 256-sample blocks, times real time (best of {rounds}, runs interleaved)")
    print(f"load average before {load_before}, after {load_after}")
    print(f"  {'':28} {'factor':>9} {'per channel':>12} {'to the peer':>12}")
    print(f"  {'peer delay, one channel':28} {peer:9.1f} {peer:12.1f} {1.0:12.2f}")
    for label, name, channels, target in (("default patch, stereo", "default", 2, "1.5 or more"),
                                          ("default patch, mono", "default_mono", 1, ""),
                                          ("heavy patch, stereo", "heavy", 2, "0.25 or more")):
        factor = best(name)
        per_channel = factor * channels
        note = f"   (target {target})" if target else ""
        print(f"  {label:28} {factor:9.1f} {per_channel:12.1f} {per_channel / peer:12.2f}{note}")
    d64, d512 = best("default_64"), best("default_512")
    p64, p512 = best("peer_64"), best("peer_512")
    print(f"per-sample cost at 64-sample blocks against 512: default patch {d512 / d64:5.3f} (target 1.3 at most),"
          f" peer {p512 / p64:5.3f}")
    ours, theirs = values("creation_ours"), values("creation_peer")
    if ours and theirs:
        print(f"creating and preparing an instance (mean of each round's creations, best round):"
              f" ours {min(ours):.2f} ms, peer {min(theirs):.2f} ms, ratio {min(ours) / min(theirs):.1f}"
              f" (target 5 at most)")

if callgrind == "1":
    def count(name):
        found = values("instructions_" + name)
        return found[0] / 1e6 if found else float("nan")
    peer = count("peer")
    print(f"instructions inside processBlock, {cg_seconds} s of 48 kHz noise (millions):")
    print(f"  peer delay, one channel, 256   {peer:8.1f}")
    for label, name in (("stereo, 64", "stereo_64"), ("stereo, 256", "stereo_256"), ("stereo, 512", "stereo_512"),
                        ("mono, 256", "mono_256")):
        print(f"  ours, {label:24} {count(name):8.1f}")
    s256 = count("stereo_256")
    print(f"  per channel against the peer (stereo 256 / 2 / peer): {s256 / 2 / peer:5.2f}")
    print(f"  64-sample blocks against 512: {count('stereo_64') / count('stereo_512'):5.2f} (target 1.3 at most)")
    blocks = int(float(cg_seconds) * 48000) * (1 / 64 - 1 / 512)
    print(f"  instructions per extra host block: {(count('stereo_64') - count('stereo_512')) * 1e6 / blocks:6.0f}")
    p64, p512 = count("plugin_64"), count("plugin_512")
    print(f"  inside the plug-in's own process call: 64 {p64:.1f}, 512 {p512:.1f}, 64 against 512 {p64 / p512:5.2f},"
          f" per extra block {(p64 - p512) * 1e6 / blocks:6.0f}")

def editor_figures(name, situation):
    path = os.path.join(folder, f"editor_{name}_{situation}")
    if not os.path.exists(path):
        return None
    line = open(path).read().split()
    fields = dict(part.split("=", 1) for part in line if "=" in part)
    try:
        return {key: float(value) for key, value in fields.items()}
    except ValueError:
        return None

if any(n.startswith("editor_") for n in os.listdir(folder)):
    print("the open editor under this display (frames a second after its first second, process CPU in % of a")
    print("core, the message thread's largest delay for a posted message in ms):")
    targets = {"idle": "CPU 2x the peer's at most, 1 frame/s at most",
               "playing": "CPU 5x the peer's at most, a frame per visualiser update (40/s) at most",
               "unmapped": "0 frames",
               "loaded": "largest delay 50 ms at most"}
    labels = {"idle": "idle (no audio)", "playing": "playing noise", "unmapped": "playing, window unmapped",
              "loaded": "playing, every core busy"}
    for situation in ("idle", "playing", "unmapped", "loaded"):
        print(f"  {labels[situation]}   (target: {targets[situation]})")
        peer_cpu = (editor_figures("peer", situation) or {}).get("cpu", float("nan"))
        for name in ("ours", "peer", "baseline"):
            f = editor_figures(name, situation)
            if f is None:
                continue
            ratio = f["cpu"] / peer_cpu if peer_cpu and peer_cpu == peer_cpu else float("nan")
            print(f"    {name:9} {f['fps']:7.1f} frames/s {f['cpu']:7.1f} % CPU ({ratio:5.1f}x the peer)"
                  f" {f['delay']:8.1f} ms largest delay")
PY
