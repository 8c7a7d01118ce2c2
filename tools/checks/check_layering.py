#!/usr/bin/env python3
"""Fails when a source or header includes a folder that sits above it.

The floors, bottom to top: framework/dsp (buffers, vector layer, process-block graph),
then framework/parameters and framework/units, then framework/modulation and
framework/presets, then framework/core (the DSP core), then framework/processor, then
product. framework/ui and framework/web stand beside them and are never reached from DSP
code; framework/editor (the editor shell) is UI too and sits above framework/ui and the
processor, so neither of them includes it; framework/platform's stand-ins may be included from any floor.

Usage: check_layering.py [ROOT]   (ROOT defaults to the repository root)
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inl"}

DSP_CODE = ("framework/dsp/", "framework/parameters/", "framework/units/",
            "framework/modulation/", "framework/presets/", "framework/core/", "product/dsp/")
UI_OR_WEB = ("framework/ui/", "framework/web/", "framework/editor/", "product/editor/")
BELOW_EDITOR = ("framework/ui/", "framework/processor/")
# The framework's floors, lowest first; a folder includes only its own floor and lower.
FLOORS = (
    ("framework/dsp/",),
    ("framework/parameters/", "framework/units/"),
    ("framework/modulation/", "framework/presets/"),
    ("framework/core/",),
    ("framework/processor/",),
)


def floor_of(path: str):
    for number, folders in enumerate(FLOORS):
        if path.startswith(folders):
            return number
    return None


def violation(source: str, target: str):
    """The rule that source including target breaks, or None."""
    if source.startswith("framework/") and target.startswith("product/"):
        return "the framework never includes the product"
    if source.startswith(DSP_CODE) and target.startswith(UI_OR_WEB):
        return "DSP code never includes the editor or the web services"
    if source.startswith(BELOW_EDITOR) and target.startswith("framework/editor/"):
        return "the toolkit and the processor never include the editor shell above them"
    source_floor, target_floor = floor_of(source), floor_of(target)
    if source_floor is not None and target_floor is not None and target_floor > source_floor:
        return "a floor never includes the floors above it"
    return None


def check(root: pathlib.Path) -> list:
    problems = []
    for top in ("framework", "product"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            source = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                rule = violation(source, match.group(1))
                if rule:
                    problems.append(f"{source}:{number}: includes \"{match.group(1)}\": {rule}")
    return problems


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layering: {len(problems)} forbidden include(s)")
        return 1
    print("layering: every include goes down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main())
