#!/usr/bin/env python3
"""Fails unless each test executable named loads libcurl only when a test first calls it
(tests/support/CurlOnDemand.cpp: libcurl is not among the libraries it needs at start-up),
while each module or program that ships still needs libcurl, as it always has. Reads the
dynamic sections with readelf.
Usage: check_curl_on_demand.py SHIPPED... -- TEST_EXECUTABLE...
"""
import subprocess
import sys


def needed_libraries(path: str) -> list:
    dynamic = subprocess.run(["readelf", "-d", "-W", path], check=True, capture_output=True, text=True).stdout
    libraries = []
    for line in dynamic.splitlines():
        if "(NEEDED)" in line and "[" in line:
            libraries.append(line.split("[", 1)[1].rstrip("]").strip())
    return libraries


def needs_curl(path: str) -> bool:
    return any(library.startswith("libcurl") for library in needed_libraries(path))


def main() -> int:
    arguments = sys.argv[1:]
    if "--" not in arguments:
        print(__doc__)
        return 2
    split = arguments.index("--")
    shipped, tests = arguments[:split], arguments[split + 1:]
    if not shipped or not tests:
        print(__doc__)
        return 2

    failures = []
    for path in shipped:
        if not needs_curl(path):
            failures.append(f"{path}: does not link libcurl, which its web requests need")
    for path in tests:
        if needs_curl(path):
            failures.append(f"{path}: loads libcurl at start-up (the linker kept it among its needed libraries)")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
