#!/usr/bin/env python3
"""Fails when the engine's files include or call each other in a circle.

A header and the source of the same name are one unit: whoever includes the
header calls into the source, so an include of a unit's header by another
unit is an edge from that unit, and a circle of such edges is one of calls
as much as of includes. A source without a header of its own (a program's
main, or one that defines what another unit's header declares) is a unit of
its own. Only the engine's own files count (engine/, its tests aside).

Edges still to be turned round are listed in an allow-list, one
"unit -> unit" a line (units named without their extension); the check
notes an entry that no longer occurs or no longer closes a circle. The
worker processes' folder takes part in no circle, allowed or not.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SKIPPED = ("engine/tests",)
SEALED = ("engine/workers/",)


def unit_of(path):
    return os.path.splitext(path)[0]


def read_graph(source_root):
    """Units and their edges: {unit: {unit it includes: first file that does}}."""
    edges = defaultdict(dict)
    top = os.path.join(source_root, "engine")
    for directory, subdirs, files in os.walk(top):
        subdirs[:] = sorted(d for d in subdirs if not d.startswith("build"))
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(directory, name), source_root)
            if path.startswith(tuple(s + "/" for s in SKIPPED)):
                continue
            unit = unit_of(path)
            edges.setdefault(unit, {})
            with open(os.path.join(source_root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                candidates = [header, os.path.join(os.path.dirname(path), header)]
                found = next((os.path.normpath(c) for c in candidates
                              if os.path.isfile(os.path.join(source_root, c))), None)
                if found is None or not found.startswith("engine/"):
                    continue
                if found.startswith(tuple(s + "/" for s in SKIPPED)):
                    continue
                other = unit_of(found)
                if other != unit:
                    edges[unit].setdefault(other, path)
    return edges


def strong_components(edges):
    """Tarjan's algorithm, iteratively: the components of more than one unit."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def one_circle(edges, component):
    """A shortest circle through the component's first unit, as a list."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(edges.get(node, {})):
            if child not in members:
                continue
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return component


def read_allow_list(path):
    entries = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                source, _, target = line.partition("->")
                entries.add((source.strip(), target.strip()))
    return entries


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="top of the source tree")
    parser.add_argument("--allow", help="allow-list of edges still to be turned round")
    args = parser.parse_args()

    edges = read_graph(os.path.abspath(args.source))
    if not any(edges.values()):
        print(f"no include among the engine's units under {args.source}: is it the tree's top?")
        return 1
    allowed = read_allow_list(args.allow) if args.allow else set()
    sealed = sorted(e for e in allowed if any(u.startswith(SEALED) for u in e))
    for source, target in sealed:
        print(f"allowed {source} -> {target} names a unit that may take part in no circle")
    allowed -= set(sealed)
    kept = {unit: {o: p for o, p in out.items() if (unit, o) not in allowed}
            for unit, out in edges.items()}
    components = strong_components(kept)
    for component in components:
        circle = one_circle(kept, component)
        steps = [f"{a} (in {kept[a][b]}) -> {b}" for a, b in zip(circle, circle[1:])]
        print(f"a circle of {len(component)} units: " + ", ".join(component))
        print("  for example: " + "; ".join(steps))
    status = 0 if not components and not sealed else 1
    full = strong_components(edges)
    for source, target in sorted(allowed):
        if target not in edges.get(source, {}):
            print(f"note: allowed {source} -> {target} no longer occurs; the entry can go")
        elif not any(source in c and target in c for c in full):
            print(f"note: allowed {source} -> {target} closes no circle; the entry can go")
    if components:
        print(f"{len(components)} circle(s) among the engine's units")
    elif not status:
        print(f"no circle among the engine's {len(edges)} units ({len(allowed)} edges allowed)")
    return status


if __name__ == "__main__":
    sys.exit(main())
