#!/usr/bin/env python3
"""Checks the include graph of src/: no include from a lower layer to a higher
one (core < cloud and gui < app; gui never includes cloud), no circle between
files, and no circle between the feature folders of a layer (its top folder
holds the shared kit and the wiring of its features, so it is left out of
that count). Prints each offence and exits 1 when there is one."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
LAYER = {"core": 0, "cloud": 1, "gui": 1, "app": 2}
# What each layer may include besides itself.
ALLOWED = {"core": {"core"}, "cloud": {"core", "cloud"}, "gui": {"core", "gui"},
           "app": {"core", "cloud", "gui", "app"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    return os.path.dirname(path) or "."


def main():
    edges = {}
    file_edges = {}
    offences = []
    for dirpath, _, files in os.walk(ROOT):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, ROOT).replace(os.sep, "/")
            layer = rel.split("/")[0]
            with open(full, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    top = target.split("/")[0]
                    if top not in LAYER:
                        continue  # a library header or a file of the same folder
                    if top not in ALLOWED.get(layer, set()):
                        offences.append(f"{rel}:{number}: {layer} includes {target}")
                    file_edges.setdefault(rel, set()).add(target)
                    a, b = folder_of(rel), folder_of(target)
                    if a != b and "/" in a and "/" in b:
                        edges.setdefault(a, set()).add(b)
    for comp in circles(file_edges):
        offences.append("files include each other: " + " <-> ".join(comp))
    for comp in circles(edges):
        offences.append("folders include each other: " + " <-> ".join(comp))
    for o in offences:
        print(o)
    if offences:
        print(f"check-layers: {len(offences)} offence(s) in the include graph")
        return 1
    print(f"check-layers: {len(file_edges)} files with project includes; none upwards, no circle")
    return 0


def circles(edges):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on, comps = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in edges.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                comps.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(set(edges) | {w for ws in edges.values() for w in ws}):
        if v not in index:
            visit(v)
    return comps


if __name__ == "__main__":
    sys.exit(main())
