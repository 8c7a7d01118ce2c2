#!/usr/bin/env python3
"""Fails unless, in a Release tree, the code under test compiles at its shipping level and
only the test code (the objects of the targets under tests/) at the tests' own level: the
test targets' cheaper flags must never reach the libraries, the plug-in, the tools or the
benchmarks. Reads the tree's compile_commands.json; the level that counts is the last -O.
Usage: check_test_flags.py COMPILE_COMMANDS SHIPPING_LEVEL TEST_LEVEL   (e.g. -O3 -O1)
"""
import json
import os
import shlex
import sys


def last_level(arguments):
    levels = [argument for argument in arguments if argument.startswith("-O")]
    return levels[-1] if levels else "-O0"


def output_of(arguments):
    for index, argument in enumerate(arguments[:-1]):
        if argument == "-o":
            return arguments[index + 1]
    return ""


def problems(entries, build_dir, shipping, test):
    found = []
    for entry in entries:
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        output = os.path.relpath(os.path.join(entry["directory"], output_of(arguments)), build_dir)
        expected = test if output.startswith("tests" + os.sep) else shipping
        level = last_level(arguments)
        if level != expected:
            found.append(f"{output}: compiles at {level}, not {expected}")
    return found


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__)
        return 2

    path, shipping, test = sys.argv[1:]
    with open(path, encoding="utf-8") as file:
        entries = json.load(file)

    found = problems(entries, os.path.dirname(os.path.abspath(path)), shipping, test)
    for problem in found:
        print(problem)
    if not entries:
        print(f"{path}: no compile commands")
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
