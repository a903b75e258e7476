#!/usr/bin/env python3
"""Checks that no two of the server peer's sources define a file-level name alike.

The peer's sources compile several to a compile (peer/CMakeLists.txt): two files' helpers of
one name would meet there, as an error when their types agree and, worse, as an overload
that one file's calls may pick from the other file when they differ. Which files share a
compile shifts as files are added, so the names are kept apart everywhere.

A name counts when a line at the left margin (the layout clang-format gives the peer) defines
it: a class, struct, union or enumeration, a using alias, a function, or a variable or
constant. Prints each name defined in two files with their places and exits 1 when there is
any. Run from the top of the repository (scripts/test does)."""
import collections
import glob
import re
import sys

DEFINITIONS = [
    re.compile(r'^(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\s*(?:final\s*)?[:{]'),
    re.compile(r'^using\s+(\w+)\s*='),
    # a function: a return type, the name, its parameters, not a declaration ending in ';'
    re.compile(r'^(?:\[\[[\w:]+\]\]\s*)?(?:static\s+|inline\s+|constexpr\s+|const\s+)*[\w:<>,\s\*&]*?[\s\*&>](\w+)\s*\((?!.*\)\s*;\s*$)'),
    re.compile(r'^(?:static\s+|inline\s+|constexpr\s+|const\s+|thread_local\s+)*[\w:<>,\s\*&]+?[\s\*&>](\w+)\s*(?:\[[^\]]*\])*\s*(?:=|\{)'),
]
NOT_NAMES = {'if', 'for', 'while', 'switch', 'return', 'operator', 'main', 'struct', 'class', 'union', 'enum'}


def names(path):
    found = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            if not line[:1].isalpha() or line.startswith(('namespace', 'using namespace', 'extern "C"')):
                continue
            for pattern in DEFINITIONS:
                m = pattern.match(line)
                if m:
                    if m.group(1) not in NOT_NAMES:
                        found.setdefault(m.group(1), number)
                    break
    return found


def main():
    places = collections.defaultdict(list)
    for path in sorted(glob.glob('peer/src/*.cpp')):
        for name, number in names(path).items():
            places[name].append(f'{path}:{number}')
    twice = {name: where for name, where in places.items() if len(where) > 1}
    for name in sorted(twice):
        print(f'peer name defined in two files: {name}: ' + ', '.join(twice[name]))
    return 1 if twice else 0


if __name__ == '__main__':
    sys.exit(main())
