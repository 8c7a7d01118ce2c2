#!/usr/bin/env bash
# Sets up the machine, builds the Release VST3, installs it into ~/.vst3 and runs a short
# demo through the installed bundle with the command-line host. Each phase prints its
# time; a failure names its phase last.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
trap finish_run EXIT

phase "Dependencies"
bash "$repo_root/scripts/install-dependencies.sh"

build_dir="$repo_root/build/release"
phase "Release: configure"
echo "   Tree: $build_dir"
phase_log="$build_dir/configure.log"
configure_build "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZENKET_BUILD_TESTS=OFF -DZENKET_BUILD_BENCHMARKS=OFF
phase "Release: build the VST3 and the command-line host"
build_tree "$build_dir" --target Varne_VST3 varne-host

bundle_name="ZENKET Varne.vst3"
bundle="$build_dir/plugin/Varne_artefacts/Release/VST3/$bundle_name"
install_dir="$HOME/.vst3"
phase "Install $bundle_name into $install_dir"
mkdir -p "$install_dir"
rm -rf "${install_dir:?}/$bundle_name"
cp -R "$bundle" "$install_dir/"

demo_dir="$build_dir/demo"
mkdir -p "$demo_dir"
host="$build_dir/tools/host/varne-host"
plugin="$install_dir/$bundle_name"
export ZENKET_NO_VERSION_CHECK=1

phase "Demo 1: a drum loop, default patch"
echo "   A drum loop through the installed plug-in with its default patch"
# The plug-in has a few hundred parameters: the first ten are shown, all of them go to a file.
"$host" --plugin "$plugin" --info --signal drums --seconds 6 --rate 48000 --block 480 \
    --output "$demo_dir/drums-default.wav" --save-state "$demo_dir/default-state.bin" >"$demo_dir/demo-1.txt"
grep '^  [0-9]' "$demo_dir/demo-1.txt" >"$demo_dir/parameters.txt" || true
awk -v list="$demo_dir/parameters.txt" '
    /^  [0-9]/ { if (++shown <= 10) print; else if (shown == 11) print "  ... and the rest, each with its id, name and value, in " list; next }
    { print }' "$demo_dir/demo-1.txt"

phase "Demo 2: the drum loop through the feedback cascade"
echo "   Free-time ping-pong echoes through distortion and the frequency shifter, feedback 60 %, half wet"
"$host" --plugin "$plugin" --signal drums --seconds 6 --rate 48000 --block 480 \
    --set SyncMode=0 --set FreeTime=0.2 --set PingPongState=1 --set Feedback=0.48 --set DryWet=0.5 \
    --set DistortionState=1 --set DistortionAmount=0.6 --set ShifterFrequencyState=1 --set ShifterFrequency=0.55 \
    --output "$demo_dir/drums-cascade.wav" --save-state "$demo_dir/cascade-state.bin"

phase "Demo 3: a screenshot of the editor, opened by the host on the installed bundle"
# Under a virtual display of our own where there is none; it ends with the script.
if [ -z "${DISPLAY:-}" ]; then
    start_virtual_display
fi
"$host" --plugin "$plugin" --load-state "$demo_dir/cascade-state.bin" --signal drums --seconds 1 \
    --editor-screenshot "$demo_dir/editor.png" | grep -E 'screenshot|Restored' \
    || echo "   No screenshot: the display could not show the editor (see the lines above)"

phase_end
echo "== Done: the bundle is in $plugin; the demo's WAV files, states, parameter list and the"
echo "   editor's screenshot (editor.png) are in $demo_dir"
