#!/usr/bin/env python3
"""Checks that ctest runs every GoogleTest suite of the build exactly once.

ctest runs a test program's suites one per test, or several short ones
together in one test (QLN_SUITE_GROUP, cmake/QuillonSuiteTests.cmake). This
reads the tests that ctest registers in a build directory (ctest
--show-only=json-v1), takes the suites that each one's --gtest_filter names,
and compares them with the suites each program lists (--gtest_list_tests).

    check_suite_tests.py BUILD_DIR [--planted TEST]

Prints "every suite runs once: S suites in T tests of P programs", or one
line per fault ("suite X of P runs in no test", "... in N tests", "test T
names suite X that P does not have") and exits 1. --planted then checks
once more without the named test, as if it had not been registered, and
prints what that finds, each line after "planted: " (it must report the
test's suites).
"""
import json
import os
import re
import subprocess
import sys


def program_suites(program):
    listing = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True,
                             timeout=120, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), check=True).stdout
    return [m.group(1) for m in re.finditer(r"^([^ #][^ ]*)\.", listing, re.MULTILINE)]


def suite_faults(tests, listings):
    """The faults of the registered tests (name, command) against the
    programs' suites (program -> listed suites)."""
    runs = {}  # program -> suite -> names of the tests that run it
    for name, command in tests:
        filters = [a[len("--gtest_filter="):] for a in command[1:] if a.startswith("--gtest_filter=")]
        suites = runs.setdefault(command[0], {})
        for pattern in filters[0].split(":"):
            if not pattern.endswith(".*"):
                return [f"test {name} runs part of a suite: {pattern}"]
            suites.setdefault(pattern[:-2], []).append(name)
    faults = []
    for program, suites in sorted(runs.items()):
        listed = listings[program]
        for suite in listed:
            count = len(suites.get(suite, []))
            if count == 0:
                faults.append(f"suite {suite} of {program} runs in no test")
            elif count > 1:
                faults.append(f"suite {suite} of {program} runs in {count} tests: {', '.join(suites[suite])}")
        for suite in sorted(set(suites) - set(listed)):
            faults.append(f"test {suites[suite][0]} names suite {suite} that {program} does not have")
    return faults


def main():
    args = sys.argv[1:]
    planted = None
    if "--planted" in args:
        at = args.index("--planted")
        planted = args[at + 1]
        del args[at:at + 2]
    if len(args) != 1:
        print(__doc__)
        return 2
    shown = subprocess.run(["ctest", "--test-dir", args[0], "--show-only=json-v1"], capture_output=True,
                           text=True, timeout=600, check=True).stdout
    tests = [(t["name"], t["command"]) for t in json.loads(shown)["tests"]
             if any(a.startswith("--gtest_filter=") for a in (t.get("command") or [])[1:])]
    listings = {program: program_suites(program) for program in sorted({c[0] for _, c in tests})}
    faults = suite_faults(tests, listings)
    for fault in faults:
        print(fault)
    if not faults:
        total = sum(len(suites) for suites in listings.values())
        print(f"every suite runs once: {total} suites in {len(tests)} tests of {len(listings)} programs")
    if planted is not None:
        for fault in suite_faults([t for t in tests if t[0] != planted], listings):
            print(f"planted: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
