#!/usr/bin/env bash
# Speed side by side: the built bundle and a peer stereo delay (ZamDelay, from Debian's
# zam-plugins) process the same noise at 48 kHz stereo through the same host harness, and
# the ratio of their real-time factors is printed. Not a test: run it by hand after a build
# (bash scripts/build-and-demo.sh builds the bundle and the harness).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="$repo_root/build/release"
host="$build_dir/tools/host/varne-host"
ours="$build_dir/plugin/Varne_artefacts/Release/VST3/ZENKET Varne.vst3"
peer="/usr/lib/vst3/ZamDelay.vst3"
seconds="${ZENKET_BENCH_SECONDS:-60}"

if [ ! -x "$host" ] || [ ! -d "$ours" ]; then
    echo "Build first: bash scripts/build-and-demo.sh" >&2
    exit 1
fi

if [ ! -d "$peer" ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends zam-plugins >/dev/null
fi

export ZENKET_NO_VERSION_CHECK=1

# speed PLUGIN BLOCK [--set ID=VALUE ...]: the best real-time factor of three runs.
speed() {
    local plugin="$1" block="$2"
    shift 2
    local best=0
    for _ in 1 2 3; do
        local factor
        factor="$("$host" --plugin "$plugin" --signal noise --seconds "$seconds" --rate 48000 --block "$block" "$@" \
                  | sed -n 's/.*, \([0-9.e+]*\) times real time/\1/p')"
        best="$(python3 -c "print(max($best, $factor))")"
    done
    echo "$best"
}

heavy=(--set InputFilterState=1 --set PingPongState=1 --set CascadeShifterOnOff=1 --set DistortionState=1
       --set DustState=1 --set FeedbackGateState=1 --set BitcrushState=1 --set ShifterFrequencyState=1)

peer_256="$(speed "$peer" 256)"
default_256="$(speed "$ours" 256)"
heavy_256="$(speed "$ours" 256 "${heavy[@]}")"
default_64="$(speed "$ours" 64)"
default_512="$(speed "$ours" 512)"

python3 - "$peer_256" "$default_256" "$heavy_256" "$default_64" "$default_512" <<'PY'
import sys
peer, default, heavy, d64, d512 = map(float, sys.argv[1:])
print(f"48 kHz stereo noise, blocks of 256 (times real time, best of three):")
print(f"  peer delay            {peer:10.1f}")
print(f"  default patch         {default:10.1f}   ratio to the peer {default / peer:5.2f} (target 1.0 or more)")
print(f"  heavy patch           {heavy:10.1f}   ratio to the peer {heavy / peer:5.2f} (target 0.1 or more)")
print(f"per-sample cost, default patch, 64-sample blocks against 512: {d512 / d64:5.2f} (target 1.3 at most)")
PY
