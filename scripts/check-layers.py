#!/usr/bin/env python3
"""The include rule of src/: a folder includes only from itself and the folders below it, and
the include graph has no circle. Prints each breach as "file:line: text" and exits 1 on any.

Usage: check-layers.py [SRC_DIR]   (default: the src/ beside this script's folder)
"""
import os
import re
import sys

# Lowest first. main.cpp, at the top of src/, may include anything.
LAYERS = ["base", "sys", "lexical", "conf", "net", "cmd"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Headers the build makes (generated/), which belong to no folder.
GENERATED = {"build_config.h"}


def rank(folder):
    return LAYERS.index(folder) if folder in LAYERS else len(LAYERS)


def sources(src):
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                yield os.path.relpath(path, src).replace(os.sep, "/")


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    breaches = []
    edges = {}
    for rel in sources(src):
        folder = rel.split("/")[0] if "/" in rel else ""
        if folder and folder not in LAYERS:
            breaches.append(f"src/{rel}: folder {folder} is not a layer of {', '.join(LAYERS)}")
            continue
        edges[rel] = []
        with open(os.path.join(src, rel), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) in GENERATED:
                    continue
                target = m.group(1)
                if not os.path.exists(os.path.join(src, target)):
                    breaches.append(f"src/{rel}:{number}: includes {target}, which is not src/{target}")
                    continue
                edges[rel].append(target)
                to = target.split("/")[0] if "/" in target else ""
                if folder and (not to or rank(to) > rank(folder)):
                    breaches.append(f"src/{rel}:{number}: {folder}/ includes {target}, from a layer above it")
    breaches += cycles(edges)
    for b in breaches:
        print(b)
    print(f"check-layers: {len(edges)} files, {len(breaches)} breaches")
    return 1 if breaches else 0


def cycles(edges):
    found = []
    state = {}  # 1: on the path, 2: done

    def visit(node, path):
        state[node] = 1
        path.append(node)
        for nxt in edges.get(node, []):
            if state.get(nxt) == 1:
                found.append("include circle: " + " -> ".join(path[path.index(nxt):] + [nxt]))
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
