#!/usr/bin/env python3
"""Fails when a source or header includes a folder that sits above it.

The DSP floors, bottom to top: framework/dsp (buffers, vector layer, process-block graph),
then framework/parameters and framework/units, then framework/modulation and
framework/presets, then framework/core (the DSP core), then framework/processor. The
editor's stack, bottom to top: framework/design (the design tree, plain data without JUCE,
standing on the parameters), framework/processor (which owns the design), framework/ui (the
toolkit, which reads the processor), framework/editor (the editor shell). framework/web
stands beside the DSP floors and is never reached from DSP code; framework/platform's
stand-ins may be included from any floor. product/ stands on the framework (its DSP,
product/dsp, includes nothing else of the product); plugin/ holds the entry point and
tools/ the tools, and nothing includes either.

Usage: check_layering.py [ROOT]   (ROOT defaults to the repository root)
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
JUCE_INCLUDE = re.compile(r'^\s*#\s*include\s*<(juce_[^>]*)>')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inl"}
SCANNED = ("framework", "product", "plugin", "tools")

DSP_CODE = ("framework/dsp/", "framework/parameters/", "framework/units/",
            "framework/modulation/", "framework/presets/", "framework/core/", "product/dsp/")
ABOVE_DSP = ("framework/design/", "framework/ui/", "framework/web/", "framework/editor/",
             "product/editor/")
DESIGN_MAY_INCLUDE = ("framework/design/", "framework/parameters/", "framework/dsp/",
                      "framework/platform/")
# The framework's DSP floors, lowest first; a folder includes only its own floor and lower.
FLOORS = (
    ("framework/dsp/",),
    ("framework/parameters/", "framework/units/"),
    ("framework/modulation/", "framework/presets/"),
    ("framework/core/",),
    ("framework/processor/",),
)
# The editor's stack, lowest first, ranked the same way.
EDITOR_STACK = (
    ("framework/design/",),
    ("framework/processor/",),
    ("framework/ui/",),
    ("framework/editor/",),
)


def rank(path: str, ranks):
    for number, folders in enumerate(ranks):
        if path.startswith(folders):
            return number
    return None


def violation(source: str, target: str):
    """The rule that source including target breaks, or None."""
    if not source.startswith("plugin/") and target.startswith("plugin/"):
        return "nothing includes the plug-in's entry point"
    if not source.startswith("tools/") and target.startswith("tools/"):
        return "the code never includes the tools"
    if source.startswith("framework/") and target.startswith("product/"):
        return "the framework never includes the product"
    if source.startswith("product/dsp/") and target.startswith("product/") and not target.startswith("product/dsp/"):
        return "the product's DSP never includes its processor or editor"
    if source.startswith(DSP_CODE) and target.startswith(ABOVE_DSP):
        return "DSP code never includes the design, the editor or the web services"
    if source.startswith("framework/design/") and target.startswith("framework/") and not target.startswith(DESIGN_MAY_INCLUDE):
        return "the design tree includes only itself, the parameters and the bottom floor"
    for ranks, rule in ((FLOORS, "a floor never includes the floors above it"),
                        (EDITOR_STACK, "the design, the processor, the toolkit and the editor shell "
                                       "never include one above them")):
        source_rank, target_rank = rank(source, ranks), rank(target, ranks)
        if source_rank is not None and target_rank is not None and target_rank > source_rank:
            return rule
    return None


def check(root: pathlib.Path) -> list:
    problems = []
    for top in SCANNED:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            source = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                rule = violation(source, match.group(1)) if match else None
                if not match and source.startswith("framework/design/"):
                    match = JUCE_INCLUDE.match(line)
                    rule = "the design tree needs no JUCE" if match else None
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
