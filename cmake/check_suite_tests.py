#!/usr/bin/env python3
"""Checks that ctest runs every GoogleTest suite of the build exactly once.

ctest runs a test program's suites one per test, or several short ones
together in one test (QLN_SUITE_GROUP, cmake/QuillonSuiteTests.cmake). This
reads the tests that ctest registers in a build directory (ctest
--show-only=json-v1), takes the suites that each one's --gtest_filter names,
and compares them with the suites each program lists (--gtest_list_tests).

    check_suite_tests.py BUILD_DIR [--omit TEST]

--omit leaves the named test out first, as if it had not been registered:
the check must then report its suites.
Prints "every suite runs once: S suites in T tests of P programs", or one
line per fault ("suite X of P runs in no test", "... in N tests", "test T
names suite X that P does not have") and exits 1.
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


def main():
    args = sys.argv[1:]
    omit = None
    if "--omit" in args:
        at = args.index("--omit")
        omit = args[at + 1]
        del args[at:at + 2]
    if len(args) != 1:
        print(__doc__)
        return 2
    shown = subprocess.run(["ctest", "--test-dir", args[0], "--show-only=json-v1"], capture_output=True,
                           text=True, timeout=600, check=True).stdout
    runs = {}  # program -> suite -> names of the tests that run it
    tests = 0
    for test in json.loads(shown)["tests"]:
        if test["name"] == omit:
            continue
        command = test.get("command") or []
        filters = [a[len("--gtest_filter="):] for a in command[1:] if a.startswith("--gtest_filter=")]
        if not filters:
            continue
        tests += 1
        suites = runs.setdefault(command[0], {})
        for pattern in filters[0].split(":"):
            if not pattern.endswith(".*"):
                print(f"test {test['name']} runs part of a suite: {pattern}")
                return 1
            suites.setdefault(pattern[:-2], []).append(test["name"])
    faults = []
    total = 0
    for program, suites in sorted(runs.items()):
        listed = program_suites(program)
        total += len(listed)
        for suite in listed:
            count = len(suites.get(suite, []))
            if count == 0:
                faults.append(f"suite {suite} of {program} runs in no test")
            elif count > 1:
                faults.append(f"suite {suite} of {program} runs in {count} tests: {', '.join(suites[suite])}")
        for suite in sorted(set(suites) - set(listed)):
            faults.append(f"test {suites[suite][0]} names suite {suite} that {program} does not have")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"every suite runs once: {total} suites in {tests} tests of {len(runs)} programs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
