#!/usr/bin/env python3
"""Fails unless juce::CriticalSection is the framework's priority-inheriting lock in the
plug-in module and JUCE's own pthread mutex in the host harness, as cmake/ZenketJuce.cmake
arranges at link time (the module links its own definitions; the harness stays as stock
JUCE builds it). Reads each binary's code for the lock's functions with objdump.
Usage: check_module_locks.py MODULE HOST
"""
import subprocess
import sys

# The lock's functions, with what each calls in the module and in the host.
FUNCTIONS = (
    ("juce::CriticalSection::enter() const", "Zenket::Platform::PriorityInheritingLock::enter", "pthread_mutex_lock"),
    ("juce::CriticalSection::tryEnter() const", "Zenket::Platform::PriorityInheritingLock::tryEnter", "pthread_mutex_trylock"),
    ("juce::CriticalSection::exit() const", "Zenket::Platform::PriorityInheritingLock::exit", "pthread_mutex_unlock"),
)


def code_of(binary: str, symbol: str) -> str:
    result = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", f"--disassemble={symbol}", binary],
                            check=True, capture_output=True, text=True)
    # The function's lines run from its label to the first empty line.
    return result.stdout.split(">:", 1)[1].split("\n\n", 1)[0] if ">:" in result.stdout else ""


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__)
        return 2

    module, host = sys.argv[1], sys.argv[2]
    problems = []

    for symbol, framework_call, pthread_call in FUNCTIONS:
        in_module, in_host = code_of(module, symbol), code_of(host, symbol)

        if framework_call not in in_module:
            problems.append(f"{module}: {symbol} does not call {framework_call}")
        if pthread_call not in in_host or "PriorityInheritingLock" in in_host:
            problems.append(f"{host}: {symbol} is not JUCE's own (calling {pthread_call})")

    for problem in problems:
        print(problem)

    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
