#!/usr/bin/env python3
"""Checks that the repository paths named in comments exist.

A path is a word in a comment that starts with a top-level folder of the repository and a
'/' (driver/core/requests/svreq.cpp, peer/README.md, tests/e2e/); paths of the build tree
(build/release/...), of an installation (config/initfile.txt) or inside another path
(/usr/include/...) are not repository paths and are not read. A '*' matches as in a shell
glob. A word that runs on into a placeholder (<name>, {h,cpp}, $VAR) is left alone.

Comments are read from C and C++ files (// and /* */, strings skipped) and from CMake,
shell, Python and Perl files (# to the end of the line, outside quotes).

Prints file:line for each dead path and exits 1 when there is any. Run from the top of the
repository (scripts/test does)."""
import fnmatch
import os
import re
import subprocess
import sys

C_SUFFIXES = (".c", ".cpp", ".h", ".hpp")
HASH_SUFFIXES = (".cmake", ".sh", ".py", ".pl")


def repo_files():
    out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                         check=True, capture_output=True, text=True).stdout
    return [f for f in out.splitlines() if f]


def c_comments(text):
    """(line, comment text) of every comment of a C or C++ source."""
    i, n, line = 0, len(text), 1
    while i < n:
        ch = text[i]
        if ch == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            yield line, text[i + 2:end]
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end
            for k, part in enumerate(text[i + 2:end].split("\n")):
                yield line + k, part
            line += text.count("\n", i, end)
            i = end + 2
        elif ch == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            if open_paren < 0:
                i += 2
                continue
            close = ")" + text[i + 2:open_paren] + '"'
            end = text.find(close, open_paren)
            end = n if end < 0 else end + len(close)
            line += text.count("\n", i, end)
            i = end
        elif ch in "\"'":
            # A digit separator (1'000) is no character literal.
            if ch == "'" and i > 0 and text[i - 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != ch and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        else:
            i += 1


def hash_comments(text):
    """(line, comment text) of every '#' comment of a CMake, shell, Python or Perl file."""
    for number, row in enumerate(text.split("\n"), 1):
        if number == 1 and row.startswith("#!"):
            continue
        quote = None
        for k, ch in enumerate(row):
            if quote:
                if ch == "\\":
                    continue
                if ch == quote:
                    quote = None
            elif ch in "\"'":
                quote = ch
            elif ch == "#" and (k == 0 or row[k - 1] in " \t"):
                yield number, row[k + 1:]
                break


def main():
    files = repo_files()
    known = set(files)
    for f in files:
        parts = f.split("/")
        for k in range(1, len(parts)):
            known.add("/".join(parts[:k]))
    tops = sorted({f.split("/")[0] for f in files if "/" in f and not f.startswith(".")})
    path_re = re.compile(r"(?<![\w./~$@-])((?:%s)/[\w.*/+-]*)" % "|".join(map(re.escape, tops)))

    def exists(path):
        if "*" in path:
            return any(fnmatch.fnmatchcase(k, path) for k in known)
        return path in known

    dead = 0
    for f in files:
        base = os.path.basename(f)
        if f.endswith(C_SUFFIXES):
            reader = c_comments
        elif base == "CMakeLists.txt" or f.endswith(HASH_SUFFIXES) or (f.startswith("scripts/") and "." not in base):
            reader = hash_comments
        else:
            continue
        try:
            with open(f, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
        except OSError:
            continue
        for line, comment in reader(text):
            for m in path_re.finditer(comment):
                # A path that runs on into a placeholder or an expansion names no file.
                if comment[m.end():m.end() + 1] in ("<", "{", "$", "%", "["):
                    continue
                path = m.group(1).rstrip(".-/")
                if not exists(path):
                    print("%s:%d: dead path in a comment: %s" % (f, line, path))
                    dead += 1
    if dead:
        print("%d dead path(s) in comments" % dead)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
