#!/usr/bin/env python3
"""Checks that every README paragraph reads in at most ten lines.

  tools/check-readme-paragraphs.py [--root FOLDER] [--limit N] [--width N] [FILE...]

Without FILE it reads every README git knows in the tree (git ls-files '*README.md', the root
README.md among them), or every one under the root when the tree is not a git checkout. A paragraph is a run of non-blank
lines that is not a list item, a table or a code block; a list item (with the lines that continue
it) is held to the same limit. A line longer than the width (110 characters) counts as as many
lines as it takes at that width, so a paragraph written on one long line is caught too.

Prints each paragraph or list item over the limit (file, first line, length) and exits 1; exits 0
when every one fits.
"""

import argparse
import os
import re
import subprocess
import sys

LIST_ITEM = re.compile(r"^\s*([-*+]|\d+[.)])\s+")
FENCE = re.compile(r"^\s*(```|~~~)")


def readme_files(root):
    try:
        out = subprocess.run(["git", "ls-files", "*README.md"], cwd=root, check=True, capture_output=True,
                             text=True).stdout
        files = [line for line in out.splitlines() if line]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [d for d in subfolders if d != ".git" and d != "build" and not d.startswith("build-")]
        if "README.md" in names:
            found.append(os.path.relpath(os.path.join(folder, "README.md"), root))
    return sorted(found)


def blocks(lines):
    """Yields (kind, first line number, lines) for each paragraph and list item; skips code and tables."""
    kind, start, current = None, 0, []
    in_code = False

    def flush():
        if current and kind:
            yield kind, start, list(current)

    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            yield from flush()
            kind, current = None, []
            in_code = not in_code
            continue
        if in_code:
            continue
        stripped = line.strip()
        if not stripped:
            yield from flush()
            kind, current = None, []
            continue
        if stripped.startswith("|") or stripped.startswith("#") or line.startswith("    ") and kind is None:
            # A table row, a heading or an indented code line ends what came before and is not counted.
            yield from flush()
            kind, current = None, []
            continue
        if LIST_ITEM.match(line):
            yield from flush()
            kind, start, current = "list item", number, [line]
            continue
        if kind is None:
            kind, start, current = "paragraph", number, [line]
        else:
            current.append(line)
    yield from flush()


def length_of(lines, width):
    return sum(max(1, -(-len(line.rstrip()) // width)) for line in lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--limit", type=int, default=10)
    parser.add_argument("--width", type=int, default=110)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    files = args.files or readme_files(args.root)
    over = 0
    for name in files:
        path = name if os.path.isabs(name) else os.path.join(args.root, name)
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for kind, start, block in blocks(lines):
            length = length_of(block, args.width)
            if length > args.limit:
                over += 1
                print(f"{name}:{start}: {kind} of {length} lines (at most {args.limit}): {block[0].strip()[:60]}")
    if over:
        print(f"{over} README paragraphs or list items are over {args.limit} lines")
        return 1
    print(f"{len(files)} READMEs: every paragraph and list item is at most {args.limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
