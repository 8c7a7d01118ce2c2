#!/usr/bin/env python3
"""The layering check itself: each rule fails on a planted include, and allowed ones pass."""

import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).with_name("check_layering.py")

CASES = [
    # (file, include, should fail)
    ("framework/units/Gain.cpp", "product/dsp/VarneParamEnum.h", True),
    ("framework/parameters/ParameterList.h", "framework/ui/Container.h", True),
    ("framework/units/Delay.h", "framework/web/Queue.h", True),
    ("framework/core/DSPCore.h", "framework/ui/Container.h", True),
    ("framework/dsp/ProcessBlock.cpp", "framework/parameters/Parameter.h", True),
    ("framework/dsp/ValueRamper.cpp", "framework/units/Gain.h", True),
    ("framework/dsp/Buffer.h", "framework/modulation/ModulationManager.h", True),
    ("framework/dsp/ProcessBlock.h", "framework/core/DSPCore.h", True),
    ("framework/parameters/RandomManager.h", "framework/modulation/Modulator.h", True),
    ("framework/units/Gain.h", "framework/presets/Preset.h", True),
    ("framework/modulation/ModulationManager.h", "framework/core/DSPCore.h", True),
    ("framework/presets/PresetManager.cpp", "framework/core/DSPCore.h", True),
    ("framework/core/DSPCore.cpp", "framework/processor/PluginProcessor.h", True),
    ("product/dsp/VarneParameterList.cpp", "product/editor/VarneDesign.h", True),
    ("framework/core/DSPCore.h", "framework/editor/PluginEditor.h", True),
    ("framework/units/Delay.cpp", "framework/editor/Header.h", True),
    ("framework/ui/controls/UIControl.cpp", "framework/editor/ControlEditor.h", True),
    ("framework/processor/PluginProcessor.cpp", "framework/editor/PluginEditor.h", True),
    ("framework/editor/PluginEditor.h", "product/editor/VarneEditor.h", True),
    ("framework/editor/PluginEditor.h", "framework/ui/CachedRenderer.h", False),
    ("framework/editor/PluginEditor.cpp", "framework/processor/PluginProcessor.h", False),
    ("framework/core/DSPCore.h", "framework/parameters/ParameterList.h", False),
    ("framework/core/DSPCore.h", "framework/presets/PresetManager.h", False),
    ("framework/core/DSPCore.h", "framework/modulation/ModulationManager.h", False),
    ("framework/parameters/RandomManager.h", "framework/parameters/ParameterList.h", False),
    ("framework/modulation/Modulation.h", "framework/units/Lfo.h", False),
    ("framework/processor/PluginProcessor.h", "framework/core/DSPCore.h", False),
    ("framework/presets/PresetManager.cpp", "framework/platform/StateText.h", False),
    ("framework/units/Gain.cpp", "framework/dsp/Conversions.h", False),
    ("framework/ui/Container.h", "framework/parameters/VisibilityCondition.h", False),
    ("product/editor/VarneDesign.cpp", "framework/ui/Design.h", False),
]


def run(root: pathlib.Path) -> int:
    return subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True).returncode


def main() -> int:
    failures = 0
    for source, include, should_fail in CASES:
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            path = root / source
            path.parent.mkdir(parents=True)
            path.write_text(f'#pragma once\n#include "{include}"\n#include <vector>\n')
            failed = run(root) != 0
            if failed != should_fail:
                failures += 1
                print(f"FAIL: {source} including {include}: expected {'failure' if should_fail else 'pass'}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
