#!/usr/bin/env bash
# Speed side by side: the built bundle and a peer delay (ZamDelay, from Debian's zam-plugins)
# process the same noise at 48 kHz through the same host harness. The peer is mono only (it
# refuses a stereo layout), so the figures compare per channel: our stereo real-time factor
# counts twice against its single channel, and our own mono figure is printed beside it.
# The runs of both plug-ins are interleaved and each figure is the best of five, so a loaded
# machine moves both alike. Processing is timed by the thread's CPU clock, so preemption on a
# loaded machine does not count. It plays quiet (plus or minus 0.5) and full-scale noise, the
# default patch, the default with one LFO routed to the feedback, and a heavy patch with and
# without ten modulation routings. It also times creating and preparing an instance of each,
# with the instances destroyed one after another and kept alive, runs many instances at once
# (their CPU time and resident memory per instance), and with --callgrind counts the
# instructions spent inside processBlock, which no load moves.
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
instances="${ZENKET_BENCH_INSTANCES:-32}"
instance_seconds="${ZENKET_BENCH_INSTANCE_SECONDS:-20}"
instance_block="${ZENKET_BENCH_INSTANCE_BLOCK:-64}"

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

# The patches. The heavy one: five costly blocks in the feedback, the input filter, ping-pong
# and the cascade shifter, at amounts away from their defaults; heavy_mod adds ten routings
# from the three LFOs. One LFO routed to the feedback is the lightest modulated patch.
lfo=(--set Lfo1Destination1=Feedback --set Lfo1Amount1=0.75)
heavy=(--set InputFilterState=1 --set PingPongState=1 --set CascadeShifterOnOff=1 --set DistortionState=1
       --set DustState=1 --set FeedbackGateState=1 --set BitcrushState=1 --set ShifterFrequencyState=1
       --set DistortionAmount=0.6 --set DustDensity=0.3 --set BitcrushBitDepth=0.6 --set ShifterFrequency=0.55
       --set CascadeShifter=0.55 --set FeedbackGateThreshold=0.7 --set Feedback=0.5 --set DryWet=0.7)
routings=()
slot=0
for destination in Feedback DryWet DistortionAmount DustDensity BitcrushBitDepth ShifterFrequency FeedbackGateThreshold \
                   LowPassFrequency InputGain FreeTime; do
    lfo_number=$((slot / 4 + 1)) slot_number=$((slot % 4 + 1))
    routings+=(--set "Lfo${lfo_number}Destination${slot_number}=$destination" --set "Lfo${lfo_number}Amount${slot_number}=0.7")
    slot=$((slot + 1))
done
heavy_mod=("${heavy[@]}" "${routings[@]}")
quiet=noise
loud=noise:1

# The runs, by name: plug-in, channels, block size, signal and parameter settings.
declare -A run_plugin run_channels run_block run_signal run_sets
add_run() {
    local name="$1"
    run_plugin[$name]="$2"
    run_channels[$name]="$3"
    run_block[$name]="$4"
    run_signal[$name]="$5"
    shift 5
    run_sets[$name]="$*"
}
names=(peer peer_loud default default_loud default_mono default_loud_mono lfo heavy heavy_mod
       default_64 default_512 peer_64 peer_512)
add_run peer "$peer" 1 256 "$quiet"
add_run peer_loud "$peer" 1 256 "$loud"
add_run default "$ours" 2 256 "$quiet"
add_run default_loud "$ours" 2 256 "$loud"
add_run default_mono "$ours" 1 256 "$quiet"
add_run default_loud_mono "$ours" 1 256 "$loud"
add_run lfo "$ours" 2 256 "$quiet" "${lfo[@]}"
add_run heavy "$ours" 2 256 "$quiet" "${heavy[@]}"
add_run heavy_mod "$ours" 2 256 "$quiet" "${heavy_mod[@]}"
add_run default_64 "$ours" 2 64 "$quiet"
add_run default_512 "$ours" 2 512 "$quiet"
add_run peer_64 "$peer" 1 64 "$quiet"
add_run peer_512 "$peer" 1 512 "$quiet"

# run_once NAME: appends one real-time factor to the run's file.
run_once() {
    local name="$1"
    local -a sets=()
    read -r -a sets <<< "${run_sets[$name]}"
    "$host" --plugin "${run_plugin[$name]}" --channels "${run_channels[$name]}" --signal "${run_signal[$name]}" \
            --seconds "$seconds" --rate 48000 --block "${run_block[$name]}" "${sets[@]}" 2>/dev/null \
        | sed -n 's/.*, \([0-9.e+]*\) times real time/\1/p' >> "$results/$name"
}

# time_creation PLUGIN CHANNELS: appends the mean creation time in ms.
time_creation() {
    "$host" --plugin "$1" --channels "$2" --seconds 0 --rate 48000 --block 256 --time-creation "$creations" 2>/dev/null \
        | sed -n 's/^Created and prepared .* mean \([0-9.e+-]*\) ms.*/\1/p' >> "$results/creation_$3"
}

# run_instances PLUGIN CHANNELS NAME: N instances kept alive, processing at once; appends the
# median creation time (thread CPU and wall, ms), the resident memory per instance (MB) and
# the real-time factor per instance, one line each.
run_instances() {
    local out
    out="$("$host" --plugin "$1" --channels "$2" --signal noise --seconds "$instance_seconds" --rate 48000 \
                   --block "$instance_block" --instances "$instances" 2>/dev/null)"
    sed -n 's/^  thread CPU time: median \([0-9.e+-]*\) ms.*/\1/p' <<< "$out" >> "$results/instances_cpu_$3"
    sed -n 's/^  wall time *: median \([0-9.e+-]*\) ms.*/\1/p' <<< "$out" >> "$results/instances_wall_$3"
    sed -n 's/^Resident memory per instance: .* MB once created, \([0-9.e+-]*\) MB after processing/\1/p' <<< "$out" \
        >> "$results/instances_rss_$3"
    sed -n 's/.*, \([0-9.e+]*\) times real time per instance.*/\1/p' <<< "$out" >> "$results/instances_speed_$3"
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$clock" -eq 1 ]; then
    for round in $(seq "$rounds"); do
        for name in "${names[@]}"; do
            run_once "$name"
        done
        time_creation "$peer" 1 peer
        time_creation "$ours" 2 ours
        run_instances "$peer" 1 peer
        run_instances "$ours" 2 ours
    done
fi
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

# count NAME PLUGIN CHANNELS BLOCK SIGNAL [FUNCTION [SETTINGS...]]: instructions inside the
# host's processBlock calls (the plug-in's work, its VST3 wrapper's and the hosting side's
# conversions, none of the harness's buffer copies), or inside FUNCTION's calls where given.
count() {
    local name="$1" plugin="$2" channels="$3" block="$4" signal="$5" function="${6:-*VST3PluginInstance::processBlock*}"
    shift 6 2>/dev/null || shift "$#"
    local out="$results/callgrind.$name"
    valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
             --toggle-collect="$function" \
             "$host" --plugin "$plugin" --channels "$channels" --signal "$signal" --seconds "$callgrind_seconds" --rate 48000 \
             --block "$block" "$@" >/dev/null 2>&1
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out" > "$results/instructions_$name"
}

# count_creation NAME PLUGIN CHANNELS: instructions to create, lay out and prepare one instance,
# with instances kept alive (the first host's load and prepare count as one more).
count_creation() {
    local out="$results/callgrind.$1"
    valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
             --toggle-collect='Zenket::Host::PluginHost::create(*' --toggle-collect='Zenket::Host::PluginHost::prepare(*' \
             --toggle-collect='Zenket::Host::PluginHost::setMainBusChannels(int, int)' \
             "$host" --plugin "$2" --channels "$3" --seconds 0 --rate 48000 --block 256 --instances 8 >/dev/null 2>&1
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out" > "$results/instructions_$1"
}

if [ "$callgrind" -eq 1 ]; then
    processBlock='*VST3PluginInstance::processBlock*'
    count peer "$peer" 1 256 "$quiet"
    count peer_loud "$peer" 1 256 "$loud"
    count stereo_64 "$ours" 2 64 "$quiet"
    count stereo_256 "$ours" 2 256 "$quiet"
    count stereo_512 "$ours" 2 512 "$quiet"
    count mono_256 "$ours" 1 256 "$quiet"
    count loud_256 "$ours" 2 256 "$loud"
    count loud_mono_256 "$ours" 1 256 "$loud"
    count lfo_256 "$ours" 2 256 "$quiet" "$processBlock" "${lfo[@]}"
    count heavy_256 "$ours" 2 256 "$quiet" "$processBlock" "${heavy[@]}"
    count heavy_mod_256 "$ours" 2 256 "$quiet" "$processBlock" "${heavy_mod[@]}"
    # The same blocks counted from where the host's call enters the plug-in: what the plug-in
    # itself costs per block, without the hosting side's (the non-virtual thunk is left out, as
    # a nested toggle would switch the count off again).
    count plugin_64 "$ours" 2 64 "$quiet" 'juce::JuceVST3Component::process(*'
    count plugin_512 "$ours" 2 512 "$quiet" 'juce::JuceVST3Component::process(*'
    count_creation creation_peer "$peer" 1
    count_creation creation_ours "$ours" 2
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

python3 - "$results" "$clock" "$callgrind" "$rounds" "$load_before" "$load_after" "$callgrind_seconds" \
        "$instances" "$instance_block" <<'PY'
import os, sys
folder, clock, callgrind, rounds, load_before, load_after, cg_seconds, instances, instance_block = sys.argv[1:]

def values(name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return []
    return [float(line) for line in open(path) if line.strip()]

def best(name):
    found = values(name)
    return max(found) if found else float("nan")

def median(found):
    found = sorted(found)
    return found[len(found) // 2] if found else float("nan")

if clock == "1":
    peer, peer_loud = best("peer"), best("peer_loud")
    print(f"48 kHz noise, 256-sample blocks, times real time by the thread's CPU clock (best of {rounds}, runs interleaved)")
    print(f"load average before {load_before}, after {load_after}")
    print(f"  {'':36} {'factor':>9} {'per channel':>12} {'to the peer':>12} {'mono to mono':>13}")
    print(f"  {'peer delay, one channel, quiet':36} {peer:9.1f} {peer:12.1f} {1.0:12.2f}")
    print(f"  {'peer delay, one channel, loud':36} {peer_loud:9.1f} {peer_loud:12.1f} {1.0:12.2f}")
    for label, name, mono, reference in (("default, stereo, quiet", "default", "default_mono", peer),
                                         ("default, stereo, loud", "default_loud", "default_loud_mono", peer_loud),
                                         ("default + one LFO to Feedback", "lfo", None, peer),
                                         ("heavy, no routings", "heavy", None, peer),
                                         ("heavy, ten routings", "heavy_mod", None, peer)):
        per_channel = best(name) * 2
        mono_note = f" {best(mono) / reference:13.2f}" if mono else ""
        print(f"  {label:36} {best(name):9.1f} {per_channel:12.1f} {per_channel / reference:12.2f}{mono_note}")
    print("  (to the peer and mono to mono: speed against the peer's on the same noise; above 1 is faster)")
    cost = lambda name: 1.0 / best(name)
    print(f"CPU time ratios: loud against quiet {cost('default_loud') / cost('default'):5.2f},"
          f" one LFO routing against the default {cost('lfo') / cost('default'):5.2f},"
          f" heavy with routings against without {cost('heavy_mod') / cost('heavy'):5.2f}")
    d64, d512 = best("default_64"), best("default_512")
    p64, p512 = best("peer_64"), best("peer_512")
    print(f"per-sample CPU time at 64-sample blocks against 512: default patch {d512 / d64:5.3f} (target 1.3 at most),"
          f" peer {p512 / p64:5.3f}")
    ours, theirs = values("creation_ours"), values("creation_peer")
    if ours and theirs:
        print(f"creating and preparing an instance, each destroyed before the next (mean of each round, best round):"
              f" ours {min(ours):.2f} ms, peer {min(theirs):.2f} ms, ratio {min(ours) / min(theirs):.1f}")
    if values("instances_cpu_ours") and values("instances_cpu_peer"):
        print(f"{instances} instances kept alive ({rounds} rounds, the median round):")
        ours_cpu, peer_cpu = median(values("instances_cpu_ours")), median(values("instances_cpu_peer"))
        ours_wall, peer_wall = median(values("instances_wall_ours")), median(values("instances_wall_peer"))
        print(f"  creation, median per instance: thread CPU ours {ours_cpu:.2f} ms, peer {peer_cpu:.2f} ms,"
              f" ratio {ours_cpu / peer_cpu:.2f} (target 2 at most); wall ours {ours_wall:.2f} ms, peer {peer_wall:.2f} ms")
        ours_rss, peer_rss = median(values("instances_rss_ours")), median(values("instances_rss_peer"))
        print(f"  resident memory per instance: ours {ours_rss:.2f} MB (target 8 at most), peer {peer_rss:.2f} MB")
        ours_speed, peer_speed = best("instances_speed_ours"), best("instances_speed_peer")
        ratio = (1.0 / (2 * ours_speed)) / (1.0 / peer_speed)
        print(f"  all processing at once in {instance_block}-sample blocks (best round), times real time per instance:"
              f" ours {ours_speed:.1f} (stereo), peer {peer_speed:.1f} (one channel);"
              f" our CPU per channel against the peer's {ratio:.2f} (target 0.7 at most)")

if callgrind == "1":
    def count(name):
        found = values("instructions_" + name)
        return found[0] / 1e6 if found else float("nan")
    samples = float(cg_seconds) * 48000
    per_sample = lambda name, channels: count(name) * 1e6 / samples / channels
    peer, peer_loud = count("peer"), count("peer_loud")
    print(f"instructions inside processBlock, {cg_seconds} s of 48 kHz noise (millions; per sample per channel):")
    print(f"  {'peer delay, one channel, quiet, 256':38} {peer:8.1f} {per_sample('peer', 1):8.1f}")
    print(f"  {'peer delay, one channel, loud, 256':38} {peer_loud:8.1f} {per_sample('peer_loud', 1):8.1f}")
    for label, name, channels in (("stereo, 64", "stereo_64", 2), ("stereo, 256", "stereo_256", 2),
                                  ("stereo, 512", "stereo_512", 2), ("mono, 256", "mono_256", 1),
                                  ("stereo, loud, 256", "loud_256", 2), ("mono, loud, 256", "loud_mono_256", 1),
                                  ("one LFO to Feedback, 256", "lfo_256", 2), ("heavy, no routings, 256", "heavy_256", 2),
                                  ("heavy, ten routings, 256", "heavy_mod_256", 2)):
        print(f"  ours, {label:32} {count(name):8.1f} {per_sample(name, channels):8.1f}")
    s256 = count("stereo_256")
    print(f"  per channel against the peer (stereo 256 / 2 / peer): quiet {s256 / 2 / peer:5.2f},"
          f" loud {count('loud_256') / 2 / peer_loud:5.2f}")
    print(f"  mono against mono: quiet {count('mono_256') / peer:5.2f} (target 0.5 at most),"
          f" loud {count('loud_mono_256') / peer_loud:5.2f}")
    print(f"  loud against quiet {count('loud_256') / s256:5.2f} (target 1.3 at most), one LFO routing against the default"
          f" {count('lfo_256') / s256:5.2f} (target 1.3 at most), heavy with routings against without"
          f" {count('heavy_mod_256') / count('heavy_256'):5.2f} (target 2 at most)")
    print(f"  64-sample blocks against 512: {count('stereo_64') / count('stereo_512'):5.2f} (target 1.3 at most)")
    blocks = int(float(cg_seconds) * 48000) * (1 / 64 - 1 / 512)
    print(f"  instructions per extra host block: {(count('stereo_64') - count('stereo_512')) * 1e6 / blocks:6.0f}")
    p64, p512 = count("plugin_64"), count("plugin_512")
    print(f"  inside the plug-in's own process call: 64 {p64:.1f}, 512 {p512:.1f}, 64 against 512 {p64 / p512:5.2f},"
          f" per extra block {(p64 - p512) * 1e6 / blocks:6.0f}")
    print(f"  creating, laying out and preparing an instance, instances kept alive (millions each):"
          f" ours {count('creation_ours') / 9:.1f}, peer {count('creation_peer') / 9:.1f}")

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
