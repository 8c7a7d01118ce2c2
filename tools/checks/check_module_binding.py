#!/usr/bin/env python3
"""Fails unless the plug-in module asks the loader to bind every call when it is loaded
(plugin/CMakeLists.txt links it with -z now), so that no call from the audio thread runs the
loader's lazy binding. Reads the module's dynamic section with readelf.
Usage: check_module_binding.py MODULE
"""
import subprocess
import sys


def binds_at_load(dynamic: str) -> bool:
    for line in dynamic.splitlines():
        if "(BIND_NOW)" in line:
            return True
        if "(FLAGS)" in line and "BIND_NOW" in line.split("(FLAGS)", 1)[1]:
            return True
        if "(FLAGS_1)" in line and " NOW" in line.split("(FLAGS_1)", 1)[1]:
            return True
    return False


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__)
        return 2

    module = sys.argv[1]
    dynamic = subprocess.run(["readelf", "-d", "-W", module], check=True, capture_output=True, text=True).stdout

    if not binds_at_load(dynamic):
        print(f"{module}: its calls are bound lazily, at their first call (no BIND_NOW)")
        return 1

    return 0


if __name__ == "__main__":
    sys.exit(main())
