#!/usr/bin/env python3
"""Checks which flags reach the test code and which the code under test, from a tree's
compile_commands.json (the objects of the targets under tests/ are the test code).

  check_test_flags.py COMPILE_COMMANDS SHIPPING_LEVEL TEST_LEVEL   (e.g. -O3 -O1)
    A Release tree: the code under test compiles at its shipping level and only the test
    code at the tests' own level, so the test targets' cheaper flags never reach the
    libraries, the plug-in, the tools or the benchmarks. The level that counts is the last -O.

  check_test_flags.py COMPILE_COMMANDS --sanitized TEST_LEVEL
    The AddressSanitizer tree: every object of our own code under test carries the
    sanitizers, no test object does, and the test code compiles at TEST_LEVEL, so that its
    command lines are the Release tree's and ccache serves them. JUCE's files and the
    files JUCE generates (its binary data) are not ours to instrument.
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


def arguments_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def is_test_object(entry, arguments, build_dir):
    output = os.path.relpath(os.path.join(entry["directory"], output_of(arguments)), build_dir)
    return output.startswith("tests" + os.sep), output


def problems(entries, build_dir, shipping, test):
    found = []
    for entry in entries:
        arguments = arguments_of(entry)
        is_test, output = is_test_object(entry, arguments, build_dir)
        expected = test if is_test else shipping
        level = last_level(arguments)
        if level != expected:
            found.append(f"{output}: compiles at {level}, not {expected}")
    return found


def is_juce_file(path):
    parts = path.replace("\\", "/").split("/")
    return any(part.startswith("juce-modules-") or part.startswith("juce_binarydata_") for part in parts)


def is_juce_module_file(path):
    return any(part.startswith("juce-modules-") for part in path.replace("\\", "/").split("/"))


def sanitizer_problems(entries, build_dir, test):
    found = []
    for entry in entries:
        arguments = arguments_of(entry)
        is_test, output = is_test_object(entry, arguments, build_dir)
        sanitized = any(argument.startswith("-fsanitize=") for argument in arguments)
        if is_test:
            if sanitized:
                found.append(f"{output}: test code compiles with the sanitizers")
            if last_level(arguments) != test:
                found.append(f"{output}: compiles at {last_level(arguments)}, not {test}")
        elif not is_juce_file(entry["file"]) and not sanitized:
            found.append(f"{output}: code under test compiles without the sanitizers")
    return found


def thread_sanitizer_problems(entries, build_dir, juce, own):
    found = []
    for entry in entries:
        arguments = arguments_of(entry)
        _, output = is_test_object(entry, arguments, build_dir)
        if "-fsanitize=thread" not in arguments:
            found.append(f"{output}: compiles without ThreadSanitizer")
        expected = juce if is_juce_module_file(entry["file"]) else own
        if last_level(arguments) != expected:
            found.append(f"{output}: compiles at {last_level(arguments)}, not {expected}")
    return found


def main() -> int:
    if len(sys.argv) == 5 and sys.argv[2] == "--threads":
        path, _, juce, own = sys.argv[1:]
        check = lambda entries, build_dir: thread_sanitizer_problems(entries, build_dir, juce, own)
    elif len(sys.argv) == 4 and sys.argv[2] == "--sanitized":
        path, _, test = sys.argv[1:]
        check = lambda entries, build_dir: sanitizer_problems(entries, build_dir, test)
    elif len(sys.argv) == 4:
        path, shipping, test = sys.argv[1:]
        check = lambda entries, build_dir: problems(entries, build_dir, shipping, test)
    else:
        print(__doc__)
        return 2

    with open(path, encoding="utf-8") as file:
        entries = json.load(file)

    found = check(entries, os.path.dirname(os.path.abspath(path)))
    for problem in found:
        print(problem)
    if not entries:
        print(f"{path}: no compile commands")
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
