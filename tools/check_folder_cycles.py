#!/usr/bin/env python3
"""Fails when the top folders of src/ include each other in a cycle, or include against the
declared order of the remote-call folders.

Every #include "folder/..." of a file in src/<top>/ is an edge <top> -> <folder>. The folders must
form floors: a folder may include the folders below it, never one that includes it back. Prints
each cycle with the files that make its edges. The remote-call folders stand in the order of
ORDERED_FLOORS (docs/architecture.md), above the platform folders: an include upwards fails even
when nothing includes back yet.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def folder_graph(src):
    edges = {}
    for top in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, top)):
            continue
        edges.setdefault(top, {})
        for root, _, files in os.walk(os.path.join(src, top)):
            for name in files:
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if m and m.group(1) != top and os.path.isdir(os.path.join(src, m.group(1))):
                            edges[top].setdefault(m.group(1), set()).add(os.path.relpath(path, src))
    return edges


# Top to bottom; a folder includes only folders after it. Folders that do not exist yet are skipped.
ORDERED_FLOORS = ["sessions", "dml", "core", "binding", "communication", "connectivity", "network",
                  ("common", "windows", "fs", "system")]


def floor_of(folder):
    for rank, floor in enumerate(ORDERED_FLOORS):
        if folder == floor or (isinstance(floor, tuple) and folder in floor):
            return rank
    return None


def upward_includes(edges):
    """(folder, included folder, files) for every include that goes up the declared order."""
    found = []
    for a in sorted(edges):
        for b in sorted(edges[a]):
            ra, rb = floor_of(a), floor_of(b)
            if ra is not None and rb is not None and ra > rb:
                found.append((a, b, sorted(edges[a][b])))
    return found


def cycles(edges):
    """The strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    edges = folder_graph(src)
    found = cycles(edges)
    for component in found:
        print("include cycle between folders: " + ", ".join(component))
        for a in component:
            for b in component:
                for path in sorted(edges[a].get(b, ())):
                    print(f"  {a} -> {b}: {path}")
    upward = upward_includes(edges)
    for a, b, paths in upward:
        print(f"{a} includes {b}, which stands above it")
        for path in paths:
            print(f"  {path}")
    return 1 if found or upward else 0


if __name__ == "__main__":
    sys.exit(main())
