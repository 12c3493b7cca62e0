#!/usr/bin/env python3
"""Writes or checks the layer table of docs/ARCHITECTURE.md from cmake/TavricLayers.cmake.

The table sits between the lines "<!-- layers:begin -->" and "<!-- layers:end -->". Each row is one
tavric_layer() call, in the file's order: the library, where its code lives, what it may use of
ours (packages and the platform layer, which every library may use, left out) and the "#: " line
written just above the call.

    tools/layer-table.py           rewrite the table in docs/ARCHITECTURE.md
    tools/layer-table.py --check   exit 1, naming the first differing row, when it is out of date
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAYERS = os.path.join(ROOT, "cmake", "TavricLayers.cmake")
DOC = os.path.join(ROOT, "docs", "ARCHITECTURE.md")
BEGIN = "<!-- layers:begin -->"
END = "<!-- layers:end -->"


def read_layers(text):
    layers = []
    description = ""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        if line.startswith("#: "):
            description = line[3:].strip()
            i += 1
            continue
        if line.startswith("tavric_layer("):
            call = line
            while call.count("(") > call.count(")"):
                i += 1
                call += " " + lines[i].strip()
            words = call[len("tavric_layer("):call.rindex(")")].split()
            layer = {"name": words[0], "FOLDERS": [], "MAY_USE": [],
                     "what": description}
            key = None
            for word in words[1:]:
                if word in ("FOLDERS", "MAY_USE"):
                    key = word
                elif word == "WINDOWS_ONLY":
                    key = None
                elif key:
                    layer[key].append(word)
            layers.append(layer)
        if not line.startswith("#"):
            description = ""
        i += 1
    return layers


def where(layer):
    places = ["`%s`" % folder for folder in layer["FOLDERS"]]
    return ", ".join(places) or "(outside the tree)"


def table(layers):
    ours = {layer["name"] for layer in layers}
    rows = [BEGIN, "| library | where | may use (ours, besides platform) | what it is |", "| --- | --- | --- | --- |"]
    for layer in layers:
        uses = [u for u in layer["MAY_USE"] if u in ours and u != "platform"]
        rows.append("| `%s` | %s | %s | %s |" % (layer["name"], where(layer),
                                                  ", ".join(uses) or "nothing",
                                                  layer["what"] or "?"))
    rows.append(END)
    return rows


def main():
    check = "--check" in sys.argv[1:]
    with open(LAYERS, encoding="utf-8") as f:
        layers = read_layers(f.read())
    with open(DOC, encoding="utf-8") as f:
        doc = f.read().split("\n")
    if BEGIN not in doc or END not in doc:
        print("docs/ARCHITECTURE.md has no %s ... %s block" % (BEGIN, END), file=sys.stderr)
        return 1
    first, last = doc.index(BEGIN), doc.index(END)
    wanted = table(layers)
    missing = [layer["name"] for layer in layers if not layer["what"]]
    if check:
        current = doc[first:last + 1]
        if current != wanted:
            for have, want in zip(current + [""] * len(wanted), wanted + [""] * len(current)):
                if have != want:
                    print("docs/ARCHITECTURE.md's layer table differs from cmake/TavricLayers.cmake "
                          "(run tools/layer-table.py):\n  has:    %s\n  should: %s" % (have, want),
                          file=sys.stderr)
                    break
            return 1
        if missing:
            print("Layers without a \"#: \" line in cmake/TavricLayers.cmake: " + ", ".join(missing),
                  file=sys.stderr)
            return 1
        return 0
    with open(DOC, "w", encoding="utf-8") as f:
        f.write("\n".join(doc[:first] + wanted + doc[last + 1:]))
    if missing:
        print("Layers without a \"#: \" line: " + ", ".join(missing), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
