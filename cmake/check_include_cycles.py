#!/usr/bin/env python3
"""The include-cycle check that ctest runs (see cmake/QuillonIncludeCycles.cmake).

  check_include_cycles.py PATH...

Fails when the units below the PATHs include each other in a cycle. A unit
is a header and the files that carry its code: a header is its own unit,
apart from an internal header ("QlnRelationInternal.h" belongs to
"QlnRelation.h"); any other file belongs to the header in its folder whose
name (without extension) is the longest prefix of its own
("QlnRelationColumns.cpp" to "QlnRelation.h"); a file no header's name
prefixes is a unit of its own. A header whose first line says it is
"part of the ... unit, X.h" belongs to X.h. A unit depends
on another when one of its files includes one of the other's files; an
include is resolved beside the including file first, then by its path's
ending against the files searched (as the layers' include roots see them:
"tables/QlnRelation.h" is engine/tables/QlnRelation.h). Headers of the
system and of other libraries are not searched and do not count.

Each cycle is reported once, as "include cycle: A -> B -> ... -> A" with one
include that makes each step ("file:line"). Build trees (folders with a
CMakeCache.txt), .git and folders named "planted" are not searched unless
given by name.
"""

import os
import re
import sys

SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def files_below(path, named):
    if os.path.isfile(path):
        yield os.path.normpath(path)
        return
    for folder, subfolders, names in os.walk(path):
        keep = []
        for sub in subfolders:
            full = os.path.join(folder, sub)
            if sub == ".git" or os.path.exists(os.path.join(full, "CMakeCache.txt")):
                continue
            if sub == "planted" and os.path.normpath(full) not in named:
                continue
            keep.append(sub)
        subfolders[:] = sorted(keep)
        for name in sorted(names):
            if name.endswith(SUFFIXES):
                yield os.path.normpath(os.path.join(folder, name))


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


PART_OF = re.compile(r"part of the [^,]* unit, (\w+)\.h\b")


def declared_unit(path):
    """The header a header's first line says it is part of, or None."""
    with open(path, encoding="utf-8", errors="replace") as text:
        m = PART_OF.search(text.readline())
    return m.group(1) if m else None


def units_of(files):
    """The unit of each file: its folder joined with its unit's header name."""
    headers = {}
    for f in files:
        if f.endswith((".h", ".hpp")):
            headers.setdefault(os.path.dirname(f), set()).add(stem(f))
    # The unit each header names in its folder.
    owner_of = {}
    for f in files:
        if not f.endswith((".h", ".hpp")):
            continue
        folder, own = os.path.dirname(f), stem(f)
        declared = declared_unit(f)
        if declared in headers[folder] and declared != own:
            owner_of[(folder, own)] = declared
        elif own.endswith("Internal") and own[:-8] in headers[folder]:
            owner_of[(folder, own)] = own[:-8]
        else:
            owner_of[(folder, own)] = own
    unit = {}
    for f in files:
        folder, own = os.path.dirname(f), stem(f)
        best = own if own in headers.get(folder, ()) else None
        if best is None:
            for h in headers.get(folder, ()):
                if own.startswith(h) and (best is None or len(h) > len(best)):
                    best = h
        unit[f] = os.path.join(folder, owner_of[(folder, best)] if best is not None else own)
    return unit


def main(paths):
    named = {os.path.normpath(p) for p in paths}
    files = []
    for p in paths:
        files.extend(files_below(p, named))
    files = sorted(set(files))
    unit = units_of(files)
    by_ending = {}
    for f in files:
        parts = f.split(os.sep)
        for i in range(len(parts)):
            by_ending.setdefault("/".join(parts[i:]), []).append(f)

    # unit -> {unit it includes: first include that makes the step}
    edges = {}
    for f in files:
        try:
            with open(f, encoding="utf-8", errors="replace") as text:
                lines = text.readlines()
        except OSError as e:
            print(f"unreadable: {f}: {e}")
            return 2
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            beside = os.path.normpath(os.path.join(os.path.dirname(f), target))
            if beside in unit:
                found = beside
            else:
                candidates = by_ending.get(os.path.normpath(target).replace(os.sep, "/"), [])
                if not candidates:
                    continue
                found = candidates[0]
            a, b = unit[f], unit[found]
            if a != b:
                edges.setdefault(a, {}).setdefault(b, f"{f}:{number}")

    # Strongly connected components (Tarjan, iterative); every component of
    # more than one unit holds a cycle, reported through its shortest one
    # from its first unit.
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for root in sorted(set(unit.values())):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, {})))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    components.append(sorted(component))

    fail = 0
    for component in sorted(components):
        members = set(component)
        start = component[0]
        # Shortest way back to start inside the component.
        previous = {start: None}
        frontier = [start]
        back = None
        while frontier and back is None:
            following = []
            for node in frontier:
                for nxt in sorted(edges.get(node, {})):
                    if nxt not in members:
                        continue
                    if nxt == start:
                        back = node
                        break
                    if nxt not in previous:
                        previous[nxt] = node
                        following.append(nxt)
                if back is not None:
                    break
            frontier = following
        path = [back]
        while previous[path[-1]] is not None:
            path.append(previous[path[-1]])
        path.reverse()
        path.append(start)
        steps = [f"{a} -> {b} ({edges[a][b]})" for a, b in zip(path, path[1:])]
        print("include cycle: " + " -> ".join(path) + "\n  " + "\n  ".join(steps))
        fail = 1
    return fail


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: check_include_cycles.py PATH...", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
