#!/usr/bin/env bash
# Sets up the machine, builds the Release VST3, installs it into ~/.vst3 and runs a short
# demo through the installed bundle with the command-line host.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$repo_root/scripts/install-dependencies.sh"

build_dir="$repo_root/build/release"
echo "== Configuring and building Release in $build_dir"
configure_build "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZENKET_BUILD_TESTS=OFF -DZENKET_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$jobs" --target Varne_VST3 varne-host

bundle_name="ZENKET Varne.vst3"
bundle="$build_dir/plugin/Varne_artefacts/Release/VST3/$bundle_name"
install_dir="$HOME/.vst3"
echo "== Installing $bundle_name into $install_dir"
mkdir -p "$install_dir"
rm -rf "${install_dir:?}/$bundle_name"
cp -R "$bundle" "$install_dir/"

demo_dir="$build_dir/demo"
mkdir -p "$demo_dir"
host="$build_dir/tools/host/varne-host"
plugin="$install_dir/$bundle_name"
export ZENKET_NO_VERSION_CHECK=1

echo "== Demo 1: a drum loop through the installed plug-in with its default patch"
"$host" --plugin "$plugin" --info --signal drums --seconds 6 --rate 48000 --block 480 \
    --output "$demo_dir/drums-default.wav" --save-state "$demo_dir/default-state.bin" | grep -v '^  [0-9]'

echo "== Demo 2: the same loop with the feedback cascade: free-time ping-pong echoes through"
echo "   distortion and the frequency shifter, feedback 60 %, half wet"
"$host" --plugin "$plugin" --signal drums --seconds 6 --rate 48000 --block 480 \
    --set SyncMode=0 --set FreeTime=0.2 --set PingPongState=1 --set Feedback=0.48 --set DryWet=0.5 \
    --set DistortionState=1 --set DistortionAmount=0.6 --set ShifterFrequencyState=1 --set ShifterFrequency=0.55 \
    --output "$demo_dir/drums-cascade.wav" --save-state "$demo_dir/cascade-state.bin"

echo "== Demo 3: a screenshot of the editor, opened by the host on the installed bundle"
# Under a virtual display where there is none; the server is ours alone and ends with us.
screenshot="$demo_dir/editor.png"
own_display_pid=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    display_file="$(mktemp "${TMPDIR:-/tmp}/zenket-demo-display.XXXXXX")"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
    own_display_pid=$!
    trap 'kill "$own_display_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.05
    done
    export DISPLAY=":$(head -n 1 "$display_file")"
    rm -f "$display_file"
fi
if [ -n "${DISPLAY:-}" ]; then
    "$host" --plugin "$plugin" --load-state "$demo_dir/cascade-state.bin" --signal drums --seconds 1 \
        --editor-screenshot "$screenshot" | grep -E 'screenshot|Restored' \
        || echo "   No screenshot: the display could not show the editor (see the lines above)"
else
    echo "   Skipped: no display and no Xvfb to make one (scripts/install-dependencies.sh installs it)"
fi
if [ -n "$own_display_pid" ]; then
    kill "$own_display_pid" 2>/dev/null || true
    trap - EXIT
fi

echo "== Done: the bundle is in $plugin; the demo's WAV files, states and the editor's screenshot"
echo "   (editor.png) are in $demo_dir"
