#!/usr/bin/env python3
"""Checks that what README.md names in backticks exists in the tree.

  tools/check-readme.py [--readme FILE] [--root FOLDER]

The README writes every file, folder, command, option and build variable it names in backticks.
Each such name is checked against the tree (by default the one this script lives in):

  - a path (it holds a "/" or starts with "."; "./" dropped, a part in <...> and what follows it
    left out) must exist; build folders (build, build-*) are made by the scripts and are skipped;
  - a command starting with one of our scripts must name an executable script, and the first
    word after it, when it is an option or a subcommand, must appear in the script;
  - a command of the system (ctest, taskset, ...) must be on the PATH;
  - an option (--boot, -Wshadow) must appear in the tree's code, scripts or build files, and
    -DNAME=value or NAME=value must name a variable that appears there;
  - "key": value must name a key the code reads ("key" in a C++ source);
  - a plain name (a build target, a test label, a test or a CMake function) must appear in a CMake
    file, and NAME.exe must be a program the build makes (add_executable).

Prints each name that is missing with the line it is on and exits 1; exits 0 when all exist.
"""

import argparse
import os
import re
import shlex
import shutil
import sys

SKIPPED_FOLDERS = {".git"}
TEXT_SUFFIXES = (".cpp", ".h", ".hpp", ".inc", ".c", ".cmake", ".sh", ".py", ".txt", ".json", ".in")


def is_build_folder(name):
    return name == "build" or name.startswith("build-")


class Tree:
    """The tree's text files, read once: sources, scripts and build files."""

    def __init__(self, root):
        self.root = root
        self.code = []  # (path, text) of every source, script and build file
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [d for d in subfolders if d not in SKIPPED_FOLDERS and not is_build_folder(d)]
            for name in files:
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root)
                if not (name.endswith(TEXT_SUFFIXES) or name == "CMakeLists.txt" or relative.startswith(".ci")
                        or self._is_script(path)):
                    continue
                try:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        self.code.append((relative, f.read()))
                except OSError:
                    pass
        self.cmake = [(p, t) for p, t in self.code if p.endswith((".cmake", "CMakeLists.txt"))]
        self.cpp = [(p, t) for p, t in self.code if p.endswith((".cpp", ".h", ".hpp", ".inc", ".c"))]

    @staticmethod
    def _is_script(path):
        try:
            with open(path, "rb") as f:
                return f.read(2) == b"#!"
        except OSError:
            return False

    def exists(self, path):
        return os.path.exists(os.path.join(self.root, path))

    def text_of(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
            return f.read()

    @staticmethod
    def _found(files, pattern):
        regex = re.compile(pattern)
        return any(regex.search(text) for _, text in files)

    def has_word(self, word, files=None):
        return self._found(self.code if files is None else files, r"(?<![\w-])" + re.escape(word) + r"(?![\w])")

    def has_cmake_word(self, word):
        return self.has_word(word, self.cmake)

    def has_program_target(self, name):
        return self._found(self.cmake, r"add_executable\(\s*" + re.escape(name) + r"[\s)]")

    def has_string_key(self, key):
        return self._found(self.cpp, re.escape('"' + key + '"'))


def looks_like_path(word):
    return "/" in word or re.match(r"^\.[A-Za-z]", word) is not None


def path_part(word):
    """The part of a path that must exist: "./" dropped, from a <placeholder> on left out."""
    if word.startswith("./"):
        word = word[2:]
    kept = []
    for part in word.split("/"):
        if "<" in part or part == "":
            break
        kept.append(part)
    return "/".join(kept)


def without_placeholders(span):
    # <file>, [seconds per harness] and [harness ...] stand for what the user writes: a <...> is
    # kept as "<>" (a path ends before it), a [...] left out.
    return re.sub(r"\[[^\]]*\]", " ", re.sub(r"<[^>]*>", "<>", span))


def check_path(tree, word, problems):
    path = path_part(word)
    if path == "" or is_build_folder(path.split("/")[0]):
        return None
    if not tree.exists(path):
        problems.append(f"no file or folder {path}")
        return None
    return path


def check_option(tree, word, problems):
    if word.startswith("-D"):
        name = word[2:].split("=")[0]
        if not tree.has_word(name):
            problems.append(f"no build variable {name}")
    elif re.fullmatch(r"-O[0-3sg]", word):
        return  # the compiler's optimisation levels
    elif not tree.has_word(word):
        problems.append(f"no option {word}")


def check_span(tree, span, problems):
    text = span.strip()
    key = re.fullmatch(r'"([^"]+)"\s*:.*', text)
    if key:
        if not tree.has_string_key(key.group(1)):
            problems.append(f'no key "{key.group(1)}" read by the code')
        return
    try:
        words = shlex.split(without_placeholders(text))
    except ValueError:
        words = without_placeholders(text).split()
    # Leading NAME=value assignments of the environment.
    while words and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*=.*", words[0]):
        name = words.pop(0).split("=")[0]
        if not tree.has_word(name):
            problems.append(f"no variable {name}")
    if not words:
        return
    first, rest = words[0], words[1:]
    if looks_like_path(first):
        path = check_path(tree, first, problems)
        if path is not None and rest:
            full = os.path.join(tree.root, path)
            if not (os.path.isfile(full) and os.access(full, os.X_OK)):
                problems.append(f"{path} is not an executable script")
            elif re.fullmatch(r"--?[A-Za-z][\w-]*|[a-z]+", rest[0]) and not re.search(
                    r"(?<![\w-])" + re.escape(rest[0]) + r"(?![\w-])", tree.text_of(path)):
                problems.append(f"{path} has no {rest[0]}")
        return
    if first.startswith("-"):
        check_option(tree, first, problems)
        return
    if is_build_folder(first):
        return
    if rest:
        # A command of the system; its own options are its business.
        if shutil.which(first) is None:
            problems.append(f"no command {first}")
        return
    if re.fullmatch(r"[A-Z][A-Z0-9_]*", first):
        if not tree.has_word(first):
            problems.append(f"no variable or keyword {first}")
    elif first.endswith(".exe"):
        if not tree.has_program_target(first[: -len(".exe")]):
            problems.append(f"no program {first[: -len('.exe')]} in the build")
    elif re.fullmatch(r"[A-Za-z_][\w-]*", first):
        if not tree.has_cmake_word(first):
            problems.append(f"no target, test, label or function {first} in the build files")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--readme", default=None)
    args = parser.parse_args()
    readme = args.readme or os.path.join(args.root, "README.md")
    tree = Tree(args.root)

    missing = 0
    checked = 0
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    in_block = False
    for number, line in enumerate(lines, start=1):
        if line.startswith("```"):
            in_block = not in_block
            continue
        for span in re.findall(r"`([^`]+)`", line):
            problems = []
            check_span(tree, span, problems)
            checked += 1
            for problem in problems:
                print(f"{os.path.basename(readme)}:{number}: `{span}`: {problem}")
                missing += 1
    if missing:
        print(f"{missing} of the names in {os.path.basename(readme)} are missing", file=sys.stderr)
        return 1
    print(f"All {checked} names in {os.path.basename(readme)} exist.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
