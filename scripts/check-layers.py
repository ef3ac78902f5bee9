#!/usr/bin/env python3
"""The layer rule of src/. Each folder is a layer, and includes only from itself and the layers
it may use (USES below); main.cpp, at the top of src/, may include anything. A unit is a .h and
its .cpp taken as one (base/text.h with base/text.cpp); the includes between units have no
circle. Each folder's library, in src/<folder>/CMakeLists.txt, links exactly the layers it may
use. Prints each breach as "file:line: text" and exits 1 on any.

Usage: check-layers.py [SRC_DIR]   (default: the src/ beside this script's folder)
"""
import os
import re
import sys

# What each layer may use. Lowest first: the order the folders are listed in.
USES = {
    "base": [],
    "sys": ["base"],
    "conf": ["base"],
    "lexical": ["base", "sys"],
    "net": ["base", "sys", "conf"],
    "cmd": ["base", "sys", "conf", "lexical", "net"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LINK = re.compile(
    r"target_link_libraries\(\s*tunrig_(\w+)\s+(?:PUBLIC|PRIVATE|INTERFACE)\s+([^)]*)\)")
# Headers the build makes (generated/), which belong to no folder.
GENERATED = {"build_config.h"}


def sources(src):
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                yield os.path.relpath(path, src).replace(os.sep, "/")


def folder_of(rel):
    return rel.split("/")[0] if "/" in rel else ""


def unit_of(rel):
    return os.path.splitext(rel)[0]


def includes(src, rel, breaches):
    """The files of src/ that rel includes, each breach of the layers noted on the way."""
    folder = folder_of(rel)
    found = []
    with open(os.path.join(src, rel), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) in GENERATED:
                continue
            target = m.group(1)
            if not os.path.exists(os.path.join(src, target)):
                breaches.append(
                    f"src/{rel}:{number}: includes {target}, which is not src/{target}")
                continue
            found.append(target)
            to = folder_of(target)
            if folder and to != folder and to not in USES[folder]:
                breaches.append(f"src/{rel}:{number}: {folder}/ includes {target}, and {folder} "
                                f"may use {', '.join(USES[folder]) or 'nothing'}")
    return found


def links(src, breaches):
    """Each folder's library against the layers it may use."""
    for folder, allowed in USES.items():
        path = os.path.join(src, folder, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        linked = set()
        for m in LINK.finditer(text):
            if m.group(1) == folder:
                words = m.group(2).split()
                linked |= {w[len("tunrig_"):] for w in words if w.startswith("tunrig_")}
        if linked != set(allowed):
            shown = ", ".join(sorted(linked)) or "nothing"
            breaches.append(f"src/{folder}/CMakeLists.txt: tunrig_{folder} links {shown}, "
                            f"and may use {', '.join(allowed) or 'nothing'}")


def main():
    here = os.path.dirname(__file__)
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    breaches = []
    files = 0
    edges = {}  # unit -> the units it includes, in the order first seen
    for rel in sources(src):
        folder = folder_of(rel)
        if folder and folder not in USES:
            breaches.append(f"src/{rel}: folder {folder} is not a layer of {', '.join(USES)}")
            continue
        files += 1
        unit = unit_of(rel)
        targets = edges.setdefault(unit, [])
        for target in includes(src, rel, breaches):
            to = unit_of(target)
            if to != unit and to not in targets:
                targets.append(to)
    links(src, breaches)
    breaches += circles(edges)
    for b in breaches:
        print(b)
    print(f"check-layers: {files} files, {len(edges)} units, {len(breaches)} breaches")
    return 1 if breaches else 0


def circles(edges):
    """One line for each circle the depth-first walk closes."""
    found = []
    state = {}  # 1: on the path, 2: done

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in edges.get(node, []):
            if state.get(nxt) == 1:
                found.append("unit circle: " + " -> ".join(path[path.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, path)
        path.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node, [])
    return found


if __name__ == "__main__":
    sys.exit(main())
