#!/usr/bin/env python3
"""Checks that every #include "..." of the tree is a real, declared dependency.

A source file may include headers of its own folder, and of another folder
only when
  - that folder comes before its own in the build order (VOL_FOLDERS),
  - the CMake target that compiles the file links that folder's target (a
    header goes with the targets compiled from its directory), and
  - the header is not internal to its folder (named *_internal.h, or its
    opening comment says "internal to").
A public header does not include an internal header of its own folder either:
whoever includes the public one would get the internal one too.
Test-only folders (tests/support, marro/testing) may be included from test
code (tests/, benchmarks, fuzzers) only, whatever their place in the order.

The build facts come from the map that CMake writes at configure time
(cmake/IncludeMap.cmake). Known violations in folders that are still being
reworked are listed in an allow-list, one "file -> header" a line.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

TEST_ONLY = ("tests/support", "marro/testing")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
GENEX = re.compile(r"^\$<(?:TARGET_NAME_IF_EXISTS|BUILD_INTERFACE):(.+)>$")
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.+)>$")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")


class BuildMap:
    def __init__(self, path):
        self.folders = []  # in build order
        self.target_folder = {}
        self.sources = defaultdict(set)  # absolute path -> targets
        self.links = defaultdict(list)
        self.interface = defaultdict(list)
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                kind = fields[0]
                if kind == "folder":
                    self.folders.append(fields[1])
                elif kind == "target":
                    self.target_folder[fields[1]] = fields[2]
                elif kind == "source":
                    self.sources[os.path.normpath(fields[2])].add(fields[1])
                elif kind == "link":
                    self.links[fields[1]].append(fields[2])
                elif kind == "interface":
                    self.interface[fields[1]].append(fields[2])

    def _named(self, item, follow_link_only):
        """The target an item of a link list names, or None."""
        m = LINK_ONLY.match(item)
        if m:
            if not follow_link_only:
                return None
            item = m.group(1)
        m = GENEX.match(item)
        if m:
            item = m.group(1)
        return item if item in self.target_folder else None

    def reachable_folders(self, target):
        """Folders whose headers `target` may include: its own, what it links
        directly and what those pass on through their public interface."""
        seen = set()
        pending = [t for t in (self._named(i, True) for i in self.links[target]) if t]
        pending += [t for t in (self._named(i, False) for i in self.interface[target]) if t]
        while pending:
            t = pending.pop()
            if t in seen:
                continue
            seen.add(t)
            pending += [u for u in (self._named(i, False) for i in self.interface[t]) if u]
        return {self.target_folder[t] for t in seen} | {self.target_folder[target]}


def folder_of(path, folders):
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def is_test_code(path):
    if path.startswith(("bench/", "fuzz/")) or "/tests/" in "/" + path:
        return True
    return folder_of(path, TEST_ONLY) is not None


def is_internal(source_root, header):
    if header.endswith("_internal.h"):
        return True
    opening = []
    with open(os.path.join(source_root, header), encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.startswith("//"):
                break
            opening.append(line[2:].strip())
    return re.search(r"\binternal to\b", " ".join(opening), re.IGNORECASE) is not None


def targets_of(build, source_root, path, folder):
    """The targets that compile `path`; for a header, those compiled from its
    directory or the nearest one above it inside its folder."""
    absolute = os.path.normpath(os.path.join(source_root, path))
    if absolute in build.sources:
        return build.sources[absolute]
    directory = os.path.dirname(absolute)
    folder_root = os.path.normpath(os.path.join(source_root, folder))
    while True:
        found = set()
        for source, targets in build.sources.items():
            if os.path.dirname(source) == directory:
                found |= targets
        if found:
            return found
        if directory == folder_root or len(directory) <= len(folder_root):
            break
        directory = os.path.dirname(directory)
    return {t for t, f in build.target_folder.items() if f == folder}


def resolve(source_root, path, name):
    for candidate in (name, os.path.join(os.path.dirname(path), name)):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(source_root, candidate)):
            return candidate
    return None  # a generated or system header


def check(source_root, build):
    order = [f for f in build.folders if f not in TEST_ONLY]
    known = build.folders
    violations = []
    for folder in known:
        for directory, subdirs, files in os.walk(os.path.join(source_root, folder)):
            subdirs[:] = sorted(d for d in subdirs if not d.startswith("build"))
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(directory, name), source_root)
                if folder_of(path, known) != folder:
                    continue  # a nested folder of its own
                violations += check_file(source_root, build, order, known, path, folder)
    return violations


def check_file(source_root, build, order, known, path, folder):
    with open(os.path.join(source_root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = []
    allowed = None
    for name in INCLUDE.findall(text):
        header = resolve(source_root, path, name)
        if header is None:
            continue
        other = folder_of(header, known)
        if other is None:
            continue
        if other == folder:
            if (path.endswith(".h") and not is_test_code(path)
                    and not is_internal(source_root, path) and is_internal(source_root, header)):
                found.append((path, header, f"the public {path} exposes the internal {header}"))
            continue
        why = None
        if other in TEST_ONLY:
            if not is_test_code(path):
                why = f"{other} is for tests only"
        elif other not in order or folder in order and order.index(other) > order.index(folder):
            why = f"{other} comes after {folder} in the build order"
        if why is None and is_internal(source_root, header):
            why = f"{header} is internal to {other}"
        if why is None:
            if allowed is None:
                allowed = set()
                for target in targets_of(build, source_root, path, folder):
                    allowed |= build.reachable_folders(target)
            if other not in allowed:
                why = f"the target of {path} does not link {other}"
        if why:
            found.append((path, header, why))
    return found


def read_allow_list(path):
    entries = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                source, _, header = line.partition("->")
                entries.add((source.strip(), header.strip()))
    return entries


def is_allowed(allowed, source, header):
    # An entry ending in "/" stands for every file below that folder.
    def matches(pattern, path):
        return path.startswith(pattern) if pattern.endswith("/") else path == pattern
    return any(matches(s, source) and matches(h, header) for s, h in allowed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="top of the source tree")
    parser.add_argument("--map", required=True, help="include map written by CMake")
    parser.add_argument("--allow", help="allow-list of known violations")
    args = parser.parse_args()

    build = BuildMap(args.map)
    allowed = read_allow_list(args.allow) if args.allow else set()
    violations = check(os.path.abspath(args.source), build)
    failures = [v for v in violations if not is_allowed(allowed, v[0], v[1])]
    for path, header, why in failures:
        print(f"{path}: includes {header}: {why}")
    seen = {entry for entry in allowed
            if any(is_allowed({entry}, v[0], v[1]) for v in violations)}
    for source, header in sorted(allowed - seen):
        print(f"note: allowed {source} -> {header} no longer occurs; the entry can go")
    if failures:
        print(f"{len(failures)} include(s) that the build order or the targets do not allow")
        return 1
    print(f"includes agree with the build order and the targets ({len(violations)} allowed)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
