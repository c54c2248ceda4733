#!/usr/bin/env python3
"""Fails when a source file releases a Cairo, Pango, GObject or fontconfig
handle by hand instead of through an owner of base/gtk_handles.h.

A call such as cairo_destroy(cr) or g_object_unref(obj) outside the handle
headers means a create paired with a destroy by hand, which leaks on an early
return or an exception. Naming the release function without calling it (as a
destroy notify handed to g_object_set_data_full, or as a deleter's template
argument) is fine. Prints every place found, one "file:line: text" a line.
"""

import argparse
import os
import re
import sys

RELEASE_CALL = re.compile(
    r"\b(cairo_[a-z_]*destroy|g_object_unref|pango_[a-z_]*free|Fc[A-Za-z]*Destroy)\s*\(")
ALLOWED = {"base/gtk_handles.h", "base/c_handle.h"}
SKIP_DIRS = {".git", "third_party"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
LINE_COMMENT = re.compile(r"//.*$")


def is_build_dir(path):
    # Build trees (build, build-ci, ...) hold CMake's own files.
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def find_calls(source):
    found = []
    for root, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs
                         if d not in SKIP_DIRS and not d.startswith(".")
                         and not is_build_dir(os.path.join(root, d)))
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, source).replace(os.sep, "/")
            if rel in ALLOWED:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    code = LINE_COMMENT.sub("", line)
                    if RELEASE_CALL.search(code):
                        found.append(f"{rel}:{number}: {line.strip()}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True, help="the source tree")
    args = parser.parse_args()
    found = find_calls(args.source)
    if found:
        print("Handles released by hand; hold them in an owner of base/gtk_handles.h:")
        for place in found:
            print("  " + place)
        return 1
    print("No handle is released by hand.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
