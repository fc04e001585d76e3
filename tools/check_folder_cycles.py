#!/usr/bin/env python3
"""Fails when the top folders of src/ include each other in a cycle.

Every #include "folder/..." of a file in src/<top>/ is an edge <top> -> <folder>. The folders must
form floors: a folder may include the folders below it, never one that includes it back. Prints
each cycle with the files that make its edges.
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
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
