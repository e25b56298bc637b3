#!/usr/bin/env python3
"""Reports every result of a [[nodiscard]] function that a call drops.

g++ does not warn when the result of a [[nodiscard]] virtual function,
called through a pointer or a reference, is dropped; clang does. This check
runs clang's syntax pass (-fsyntax-only) over the translation units of a
build with only that warning enabled (-Wno-everything -Wunused-result) and
reports each finding as

    unused result: <file>:<line>:<column>: <clang's text>

Usage:
    check_unused_results.py --build DIR --source DIR DIR...
        the units of DIR/compile_commands.json whose sources lie in the
        named folders of the source tree (a unity batch counts when one of
        the sources it includes does); each batch is one compiler start.
    check_unused_results.py --files FILE...
        the named files alone, with no include path (the planted cases).

The compiler is $QLN_CLANGXX, else the newest clang++ on the path. Without
one the check answers 77 (skipped), unless $QLN_REQUIRE_CLANG is set, as on
CI, where a missing clang is a failure. A unit clang cannot compile is a
failure too: the check would otherwise pass over it unseen.

A bare cast to void (static_cast<void>(...)) hides a dropped result from
clang as well. Each source that holds one is checked a second time as a
copy in which every such cast E becomes (E, void()): the same expression
with its value dropped in plain sight, on the same lines, so that a
[[nodiscard]] result cast away is reported like one dropped (rtl::Discard
is the way to drop one on purpose).

Debian's clang 14 lacks std::source_location with libstdc++ 12; the units
are given unused_results_shim.h first, which supplies it where the library
does not.
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SHIM = os.path.join(HERE, "unused_results_shim.h")
DIAGNOSTIC = re.compile(r"^(?P<where>[^\s:][^:]*:\d+:\d+): (?:warning|error): (?P<text>.*\[[^\]]*-Wunused-result\])$")
UNITY_INCLUDE = re.compile(r'^#include\s+"([^"]+)"', re.M)


def find_clang():
    named = os.environ.get("QLN_CLANGXX")
    if named:
        return shutil.which(named)
    candidates = []
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        if not os.path.isdir(folder):
            continue
        for name in os.listdir(folder):
            m = re.fullmatch(r"clang\+\+(?:-(\d+))?", name)
            if m:
                candidates.append((int(m.group(1) or 0), os.path.join(folder, name)))
    if not candidates:
        return None
    # A versioned name first (the newest); the plain name is Debian's default.
    candidates.sort(reverse=True)
    return candidates[0][1]


# The flags of a build's compile command that decide what a unit parses:
# include paths, definitions, the language standard and the code model
# (Qt refuses to build without position-independent code). Warnings,
# sanitizers, debug information and outputs do not matter to a syntax pass.
KEEP_WITH_VALUE = ("-I", "-isystem", "-iquote", "-D", "-U", "-include")
KEEP_FLAGS = ("-std=", "-fPIC", "-fPIE", "-fpic", "-fpie", "-pthread")


def parse_flags(args):
    kept = []
    i = 1  # args[0] is the compiler
    while i < len(args):
        a = args[i]
        taken = False
        for flag in KEEP_WITH_VALUE:
            if a == flag and i + 1 < len(args):
                kept += [a, args[i + 1]]
                i += 2
                taken = True
                break
            if a.startswith(flag) and len(a) > len(flag) and flag != "-include":
                kept.append(a)
                i += 1
                taken = True
                break
        if taken:
            continue
        if a.startswith(KEEP_FLAGS):
            kept.append(a)
        i += 1
    return kept


def sources_of(unit):
    """The sources a unit compiles: the included ones of a unity batch."""
    if "/Unity/" not in unit.replace(os.sep, "/"):
        return [unit]
    try:
        with open(unit, encoding="utf-8", errors="replace") as f:
            return UNITY_INCLUDE.findall(f.read())
    except OSError:
        return []


def units_of_build(build, source, folders):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    roots = [os.path.join(os.path.realpath(source), d.strip("/")) + os.sep for d in folders]
    units = []
    for entry in commands:
        path = entry["file"]
        if not os.path.isabs(path):
            path = os.path.join(entry["directory"], path)
        if not path.endswith((".cpp", ".cxx", ".cc")):
            continue
        if not any(os.path.realpath(s).startswith(tuple(roots)) for s in sources_of(path)):
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        units.append((path, entry["directory"], parse_flags(args)))
    return units


VOID_CAST = "static_cast<void>("


def uncast(text):
    """text with each static_cast<void>(E) written (E, void()), line for
    line; the lines such a cast spans."""
    out, lines, i = [], set(), 0
    while True:
        at = text.find(VOID_CAST, i)
        if at < 0:
            out.append(text[i:])
            return "".join(out), lines
        out.append(text[i:at])
        j, depth, quote = at + len(VOID_CAST), 1, None
        while j < len(text) and depth > 0:
            c = text[j]
            if quote:
                if c == "\\":
                    j += 1
                elif c == quote:
                    quote = None
            elif c in "\"'":
                quote = c
            elif c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
            j += 1
        if depth > 0:  # no closing parenthesis: left as it is
            out.append(text[at:])
            return "".join(out), lines
        first = text.count("\n", 0, at) + 1
        lines.update(range(first, first + text.count("\n", at, j) + 1))
        out.append("(" + text[at + len(VOID_CAST):j - 1] + ", void())")
        i = j


def run_clang(clang, path, directory, flags):
    command = [clang, "-fsyntax-only", "-x", "c++", "-include", SHIM] + flags
    command += ["-Wno-everything", "-Wunused-result", "-Werror=unused-result", "-fno-color-diagnostics", path]
    return subprocess.run(command, cwd=directory, capture_output=True, text=True)


def check_void_casts(clang, unit):
    """Findings of the sources of unit that cast a result to void."""
    path, directory, flags = unit
    findings, other = [], []
    for source in sources_of(path):
        source = os.path.normpath(os.path.join(directory, source))
        try:
            with open(source, encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
        except OSError:
            continue
        if VOID_CAST not in text:
            continue
        rewritten, lines = uncast(text)
        with tempfile.TemporaryDirectory() as temp:
            copy = os.path.join(temp, os.path.basename(source))
            with open(copy, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(rewritten)
            done = run_clang(clang, copy, directory, flags + ["-iquote", os.path.dirname(source)])
        diagnosed = False
        for line in done.stderr.splitlines():
            m = DIAGNOSTIC.match(line)
            diagnosed = diagnosed or m is not None
            if not m or not m.group("where").startswith(copy + ":"):
                continue
            row, column = m.group("where")[len(copy) + 1:].split(":")
            if int(row) in lines:
                findings.append(f"unused result: {source}:{row}:{column}: cast to void: {m.group('text')}")
        if done.returncode != 0 and not diagnosed:
            other += [line for line in done.stderr.splitlines() if " error: " in line] or [done.stderr.strip()]
    return findings, other


def check(clang, unit):
    found, broken = check_direct(clang, unit)
    cast_found, cast_broken = check_void_casts(clang, unit)
    return found + cast_found, broken + cast_broken


def check_direct(clang, unit):
    path, directory, flags = unit
    done = run_clang(clang, path, directory, flags)
    findings, other = [], []
    for line in done.stderr.splitlines():
        m = DIAGNOSTIC.match(line)
        if m:
            findings.append(f"unused result: {os.path.normpath(m.group('where'))}: {m.group('text')}")
        elif re.match(r"^[^\s:][^:]*:\d+:\d+: (?:fatal )?error: ", line):
            other.append(line)
    failed = done.returncode != 0 and not findings
    return findings, (other or [done.stderr.strip()]) if failed else other


def main(argv):
    clang = find_clang()
    if clang is None:
        if os.environ.get("QLN_REQUIRE_CLANG"):
            print("unused-result check: no clang++ found, and QLN_REQUIRE_CLANG is set")
            return 1
        print("unused-result check skipped: no clang++ found (set QLN_CLANGXX or install clang)")
        return SKIPPED
    if len(argv) >= 2 and argv[0] == "--files":
        units = [(os.path.abspath(f), os.getcwd(), []) for f in argv[1:]]
    elif len(argv) >= 5 and argv[0] == "--build" and argv[2] == "--source":
        units = units_of_build(argv[1], argv[3], argv[4:])
        if not units:
            print(f"unused-result check: no units under {' '.join(argv[4:])} in {argv[1]}/compile_commands.json")
            return 1
    else:
        print(__doc__)
        return 2
    jobs = max(1, len(os.sched_getaffinity(0)))
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda u: check(clang, u), units))
    findings = sorted({f for found, _ in results for f in found})
    broken = [line for _, other in results for line in other]
    for f in findings:
        print(f)
    for line in broken:
        print(f"unit not checked: {line}")
    print(f"{len(units)} units checked with {clang}: {len(findings)} dropped results")
    return 1 if findings or broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
