#!/usr/bin/env python3
"""Checks that the modules of the runtime, the driver and the server peer include each other in one
direction.

A module is a source file and its header of the same name (runtime/msfio.cpp with
runtime/include/kvn/msfio.h; driver/core/statement/fetch/fetch.cpp with fetch.h beside it).
Module A stands above module B when a file of A includes a header of B. Every module must be
above or below another, never both: a loop of includes (msbasic includes msfio and msfio
includes msbasic) is a header that reaches back up to the floor that builds on it, which is
how a lower module ends up needing the whole start-up of the one above. The mend is to move
the declarations the lower module needs into a header of their own below both (see
docs/ARCHITECTURE.md, runtime).

Prints each loop with the include lines that close it and exits 1 when there is any. Run
from the top of the repository (scripts/test does)."""
import os
import re
import subprocess
import sys

ROOTS = ("runtime", "driver", "peer")
SUFFIXES = (".c", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def tracked(root):
    out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", root],
                         check=True, capture_output=True, text=True).stdout
    return [f for f in out.splitlines() if f.endswith(SUFFIXES) and os.path.exists(f)]


def module_of(path, root):
    """The runtime keeps its headers apart from its sources: a module there is a name; in the
    driver a header stands beside its source, so a module is a path without its suffix."""
    stem = os.path.splitext(path)[0]
    return os.path.basename(stem) if root == "runtime" else stem


def loops(root):
    files = tracked(root)
    by_suffix = {}
    for f in files:
        by_suffix.setdefault(os.path.basename(f), []).append(f)
    edges = {}
    for f in files:
        a = module_of(f, root)
        edges.setdefault(a, {})
        with open(f, encoding="utf-8", errors="replace") as fh:
            for number, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                # The header this include names: the one file of the tree whose path ends so.
                hits = [h for h in by_suffix.get(os.path.basename(name), []) if h.endswith(name)]
                if len(hits) != 1:
                    continue
                b = module_of(hits[0], root)
                if b != a:
                    edges[a].setdefault(b, f"{f}:{number}: #include {name}")
    # Strongly connected groups (Tarjan, iterative): each group of more than one module is a loop.
    index, low, on, stack, groups, counter = {}, {}, set(), [], [], [0]
    for start in edges:
        if start in index:
            continue
        work = [(start, iter(edges.get(start, {})))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(edges.get(w, {}))))
                    advanced = True
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                group = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    group.append(w)
                    if w == v:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    out = []
    for g in groups:
        members = set(g)
        lines = [edges[a][b] for a in g for b in sorted(edges.get(a, {})) if b in members]
        out.append((g, lines))
    return out


def main():
    found = False
    for root in ROOTS:
        for group, lines in loops(root):
            found = True
            print(f"{root}: these modules include each other: {', '.join(group)}")
            for line in lines:
                print(f"  {line}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
