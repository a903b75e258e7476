#!/usr/bin/env python3
"""Every test the Invariants table of docs/ARCHITECTURE.md names is one CTest lists.

usage: invariant_tests.py TREE_NAME=LISTING...

Each argument names a build tree (release, x86, asan, tsan) and the file holding its
"ctest -N" output. A name in the table's last column ("what checks it") written as
`Suite.Test` (GoogleTest's form; `*` matches any run of characters, as in a gtest filter;
a parameterised test's prefix and parameter may be left out) must match a test of some tree
given; a name the row marks "(tsan tree" needs the tsan tree,
and is only reported as unchecked when that tree was not built. Prints each name that matches
no test and exits 1 when there is one, so that a renamed test fails the run instead of leaving
the table pointing at nothing.
"""
import fnmatch
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOC = ROOT / "docs" / "ARCHITECTURE.md"

# A test name: a suite (parameterised ones carry "Prefix/"), a dot, a test name or "*".
TEST_NAME = re.compile(r"^[A-Z][A-Za-z0-9_]*(/[A-Za-z0-9_]+)*\.([A-Z][A-Za-z0-9_]*(/[A-Za-z0-9_*]+)*|\*)$")
LISTED = re.compile(r"^\s*Test\s+#\d+:\s+(\S+)")


def table_checks(text):
    """(rule, name, tsan_only) for each test name in the Invariants table's last column."""
    section = text.split("\n## Invariants", 1)
    if len(section) < 2:
        sys.exit("invariant_tests.py: docs/ARCHITECTURE.md has no Invariants section")
    body = section[1].split("\n## ", 1)[0]
    out = []
    rows = [line for line in body.splitlines() if line.startswith("| **")]
    if not rows:
        sys.exit("invariant_tests.py: the Invariants table has no rows")
    for line in rows:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        rule = re.sub(r"\*\*(.*?)\*\*.*", r"\1", cells[0])
        checks = cells[-1]
        for m in re.finditer(r"`([^`]+)`", checks):
            name = m.group(1)
            if not TEST_NAME.match(name):
                continue
            tsan_only = checks[m.end():].lstrip().startswith("(tsan tree")
            out.append((rule, name, tsan_only))
    return out


def listed(path):
    names = set()
    for line in pathlib.Path(path).read_text(errors="replace").splitlines():
        m = LISTED.match(line)
        if m:
            names.add(m.group(1))
    return names


def main(argv):
    trees = {}
    for arg in argv:
        tree, _, path = arg.partition("=")
        if not path:
            sys.exit(f"invariant_tests.py: expected TREE=LISTING, got {arg!r}")
        trees[tree] = listed(path)
    checks = table_checks(DOC.read_text())
    missing, unchecked = [], []
    for rule, name, tsan_only in checks:
        where = {"tsan": trees["tsan"]} if tsan_only and "tsan" in trees else trees
        if tsan_only and "tsan" not in trees:
            unchecked.append(name)
            continue
        # A parameterised test is listed as "Prefix/Suite.Test/Param": the table names it as
        # its source writes it.
        forms = (name, "*/" + name, name + "/*", "*/" + name + "/*")
        if not any(fnmatch.fnmatchcase(t, f) for names in where.values() for t in names for f in forms):
            missing.append(f"{name} (row \"{rule}\")")
    for name in unchecked:
        print(f"invariants: {name} is a tsan tree test, not built in this run")
    if missing:
        print("docs/ARCHITECTURE.md's Invariants table names tests that no tree built lists (ctest -N):")
        for m in missing:
            print(f"  {m}")
        return 1
    print(f"invariants: the {len(checks) - len(unchecked)} tests the table names are all listed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
