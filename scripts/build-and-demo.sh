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
echo "== Demo: a 440 Hz sine through the installed plug-in, 48 kHz, blocks of 480"
"$build_dir/tools/host/varne-host" --plugin "$install_dir/$bundle_name" --info \
    --signal sine:440 --seconds 2 --rate 48000 --block 480 \
    --output "$demo_dir/sine-440.wav" --save-state "$demo_dir/state.bin"
echo "== Done: the bundle is in $install_dir/$bundle_name"
