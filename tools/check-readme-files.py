#!/usr/bin/env python3
"""Checks that every folder note's "Files" list matches the folder.

  tools/check-readme-files.py [--root FOLDER]

A folder note is a README.md with a "### Files" section. Each list item of that section begins
with the files it describes, in backticks, relative to the note's folder, before the dash that
starts the description ("- `src/a.cpp`, `src/a.h` — what they hold"). The check fails

- for a listed file that does not exist, and
- for a source file of the note's folder (C and C++ sources, HLSL shaders, CMake, Python and shell
  scripts) that no item lists.

A folder note speaks for its folder and every folder below it, except those with a README of their
own. Headers need not be listed, but a listed one must exist. The files are those git knows in the
tree, or every file under the root when the tree is not a git checkout.

Prints each missing and each unlisted file (note, file) and exits 1; exits 0 when every note holds.
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE_EXTENSIONS = {".c", ".cpp", ".hlsl", ".cmake", ".py", ".sh"}
FILES_HEADING = re.compile(r"^###\s+Files\s*$")
HEADING = re.compile(r"^#")
ITEM = re.compile(r"^\s*[-*+]\s+(`.*)$")
DESCRIPTION_START = re.compile(r"\s+(—|--|-)\s+")
NAME = re.compile(r"`([^`]+)`")


def tree_files(root):
    try:
        out = subprocess.run(["git", "ls-files"], cwd=root, check=True, capture_output=True, text=True).stdout
        files = [line for line in out.splitlines() if line]
        if files:
            return files
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [d for d in subfolders if d != ".git" and d != "build" and not d.startswith("build-")]
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def listed_names(lines):
    """The file names the "### Files" section lists, with the line each stands on."""
    names = []
    inside = False
    for number, line in enumerate(lines, 1):
        if FILES_HEADING.match(line):
            inside = True
            continue
        if HEADING.match(line):
            inside = False
            continue
        if not inside:
            continue
        item = ITEM.match(line)
        if not item:
            continue
        head = DESCRIPTION_START.split(item.group(1), maxsplit=1)[0]
        for name in NAME.findall(head):
            names.append((name, number))
    return names


def owner_of(path, note_folders):
    """The folder whose note speaks for this file: the nearest one at or above its folder."""
    folder = os.path.dirname(path)
    while True:
        if folder in note_folders:
            return folder
        if not folder:
            return None
        folder = os.path.dirname(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()

    files = tree_files(args.root)
    notes = {}
    for name in files:
        if os.path.basename(name) != "README.md":
            continue
        with open(os.path.join(args.root, name), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        if any(FILES_HEADING.match(line) for line in lines):
            notes[os.path.dirname(name)] = (name, listed_names(lines))
    every_readme_folder = {os.path.dirname(name) for name in files if os.path.basename(name) == "README.md"}

    problems = 0
    listed = {}
    for folder, (note, names) in sorted(notes.items()):
        listed[folder] = set()
        for name, number in names:
            path = os.path.normpath(os.path.join(folder, name)).replace(os.sep, "/")
            listed[folder].add(path)
            if not os.path.isfile(os.path.join(args.root, path)):
                problems += 1
                print(f"{note}:{number}: lists {name}, which does not exist")
    for path in files:
        if os.path.splitext(path)[1] not in SOURCE_EXTENSIONS:
            continue
        folder = owner_of(path, every_readme_folder)
        if folder is None or folder not in notes:
            continue
        if path not in listed[folder]:
            problems += 1
            relative = os.path.relpath(path, folder) if folder else path
            print(f"{notes[folder][0]}: does not list {relative}")
    if problems:
        print(f"{problems} folder-note file entries are wrong")
        return 1
    print(f"{len(notes)} folder notes: every listed file exists and every source file is listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
