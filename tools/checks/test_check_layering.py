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
    ("framework/parameters/ParameterList.h", "framework/design/Container.h", True),
    ("framework/units/Delay.h", "framework/web/Queue.h", True),
    ("framework/core/DSPCore.h", "framework/design/Container.h", True),
    ("framework/core/DSPCore.h", "framework/ui/controls/UIControl.h", True),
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
    # The editor's stack: design < processor < toolkit < editor shell.
    ("framework/design/Design.h", "framework/processor/PluginProcessor.h", True),
    ("framework/design/Container.h", "framework/ui/Skin.h", True),
    ("framework/design/Design.cpp", "framework/editor/PluginEditor.h", True),
    ("framework/design/Container.cpp", "framework/core/DSPCore.h", True),
    ("framework/design/Color.h", "framework/units/Gain.h", True),
    ("framework/design/Color.h", "<juce_graphics/juce_graphics.h>", True),
    ("framework/processor/PluginProcessor.h", "framework/ui/ControlFactory.h", True),
    ("framework/processor/HostParameters.cpp", "framework/ui/controls/UIControl.h", True),
    # The product's DSP, the entry point and the tools.
    ("product/dsp/VarneDSPCore.cpp", "product/VarneProcessor.h", True),
    ("product/editor/VarneEditor.cpp", "plugin/PluginEntry.h", True),
    ("tools/host/PluginHost.cpp", "plugin/PluginEntry.h", True),
    ("plugin/PluginEntry.cpp", "tools/host/PluginHost.h", True),
    ("framework/ui/Icon.cpp", "tools/host/PluginHost.h", True),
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
    ("framework/design/Container.h", "framework/parameters/VisibilityCondition.h", False),
    ("product/editor/VarneDesign.cpp", "framework/design/Design.h", False),
    ("framework/design/Design.h", "framework/design/Container.h", False),
    ("framework/ui/Icon.h", "<juce_graphics/juce_graphics.h>", False),
    ("framework/processor/PluginProcessor.h", "framework/design/Design.h", False),
    ("framework/ui/ControlFactory.cpp", "framework/processor/PluginProcessor.h", False),
    ("framework/ui/ControlFactory.h", "framework/design/Container.h", False),
    ("product/editor/VarneEditor.cpp", "product/VarneProcessor.h", False),
    ("product/VarneProcessor.cpp", "product/editor/VarneEditor.h", False),
    ("plugin/PluginEntry.cpp", "product/VarneProcessor.h", False),
    ("tools/host/HostMain.cpp", "tools/host/PluginHost.h", False),
]


sys.path.insert(0, str(CHECKER.parent))
import check_layering  # noqa: E402


def run(root: pathlib.Path) -> int:
    return subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True).returncode


def plant(root: pathlib.Path, source: str, include: str) -> None:
    path = root / source
    path.parent.mkdir(parents=True)
    planted = include if include.startswith("<") else f'"{include}"'
    path.write_text(f'#pragma once\n#include {planted}\n#include <vector>\n')


def main() -> int:
    failures = 0
    # The rules are asked in this process (a checker started per case was most of the
    # time); the command's exit status is checked once each way below.
    for source, include, should_fail in CASES:
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, source, include)
            failed = bool(check_layering.check(root))
            if failed != should_fail:
                failures += 1
                print(f"FAIL: {source} including {include}: expected {'failure' if should_fail else 'pass'}")
    for should_fail in (True, False):
        source, include, _ = next(case for case in CASES if case[2] == should_fail)
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            plant(root, source, include)
            if (run(root) != 0) != should_fail:
                failures += 1
                print(f"FAIL: the command's exit status for {source} including {include}")
    print(f"{len(CASES) + 2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
