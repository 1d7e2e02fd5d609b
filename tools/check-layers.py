#!/usr/bin/env python3
"""Checks that the libraries point down only.

Usage: check-layers.py SOURCE_DIR BUILD_DIR

Fails (exit 1) when
  - the link graph of the libraries has a cycle, or
  - a library links the program's own library, which stands on top of every subsystem, or
  - a library's source includes a header of another library that it does not link
    (directly or through what it links).
Tests, fuzz entry points and test support of a library may include headers of any library
that does not itself stand on that library (for test support: whose supported library does
not), and the fixtures of platform/testsupport. sim/ and bench/ take part in the cycle check only.

The link graph comes from CMake (--graphviz over the configured build tree). A header or
source belongs to the library built by the nearest folder above it with a CMakeLists.txt;
files in its tests/ and fuzz/ (also a part's, PART/tests/) are that library's tests, files in testsupport/ belong to
LIBRARY_testsupport.
"""

import os
import re
import subprocess
import sys
import tempfile

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c")
# Fixtures every folder's tests share, whatever layer they test.
SHARED_TEST_SUPPORT = ("karvex_testsupport",)
SKIPPED_TOP = ("build", ".git", ".cache")
# The service program's library: it wires every subsystem, so nothing may stand on it.
TOP_LIBRARY = "karvex_program"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LIBRARY_CALL = re.compile(r"^\s*(?:karvex_add_library|add_library)\(\s*([A-Za-z0-9_]+)", re.MULTILINE)


def read_graph(build_dir):
    """Library targets and their direct link edges, as CMake sees them."""
    with tempfile.TemporaryDirectory() as tmp:
        dot = os.path.join(tmp, "graph.dot")
        subprocess.run(["cmake", "--graphviz=" + dot, build_dir], check=True,
                       stdout=subprocess.DEVNULL)
        text = open(dot, encoding="utf-8").read()
    names = {}
    libraries = set()
    for node, label, shape in re.findall(r'"(node\d+)" \[ label = "([^"]+)", shape = (\w+)', text):
        names[node] = label
        # octagon: static, doubleoctagon: shared, tripleoctagon: module, pentagon: interface
        if shape in ("octagon", "doubleoctagon", "tripleoctagon", "pentagon"):
            libraries.add(label)
    edges = {name: set() for name in libraries}
    for source, target in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        a, b = names.get(source), names.get(target)
        if a in libraries and b in libraries:
            edges[a].add(b)
    return edges


def find_cycle(edges):
    white, grey, black = 0, 1, 2
    colour = {name: white for name in edges}
    stack = []

    def visit(name):
        colour[name] = grey
        stack.append(name)
        for nxt in sorted(edges[name]):
            if colour[nxt] == grey:
                return stack[stack.index(nxt):] + [nxt]
            if colour[nxt] == white:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        colour[name] = black
        return None

    for name in sorted(edges):
        if colour[name] == white:
            found = visit(name)
            if found:
                return found
    return None


def closure(edges):
    result = {}

    def reach(name):
        if name in result:
            return result[name]
        result[name] = set()
        seen = set()
        for nxt in edges.get(name, ()):
            seen.add(nxt)
            seen |= reach(nxt)
        result[name] = seen
        return seen

    for name in edges:
        reach(name)
    return result


def library_folders(root):
    """Folder (relative, '' for none) -> library name, for every CMakeLists.txt naming one."""
    folders = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == ".":
            dirnames[:] = [d for d in dirnames if not d.startswith(SKIPPED_TOP)]
            continue
        if "CMakeLists.txt" in filenames:
            text = open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8").read()
            match = LIBRARY_CALL.search(text)
            folders[rel] = match.group(1) if match else None
    return folders


def owner(path, folders):
    """(library, role) of a file relative to the root; role is 'product', 'test' or 'support'."""
    parts = path.split("/")
    for cut in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:cut])
        if folder in folders:
            inner = parts[cut:-1]
            library = folders[folder]
            if library is None:
                return None, None
            # A part's folder (no library of its own) keeps its tests beside it: PART/tests/.
            if inner and (inner[0] in ("tests", "fuzz") or (len(inner) > 1 and inner[1] == "tests")):
                return library, "test"
            if inner and inner[0] == "testsupport":
                return library + "_testsupport", "support"
            return library, "product"
    return None, None


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    root, build_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    edges = read_graph(build_dir)
    failures = []

    cycle = find_cycle(edges)
    if cycle:
        failures.append("library cycle: " + " -> ".join(cycle))

    for name in sorted(edges):
        if TOP_LIBRARY in edges[name]:
            failures.append("%s links %s, which stands on top of every library" % (name, TOP_LIBRARY))

    reach = closure(edges)
    folders = library_folders(root)
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if not d.startswith(SKIPPED_TOP)]
            continue
        top = rel_dir.split("/")[0]
        if top in ("sim", "bench"):
            continue
        for filename in filenames:
            if not filename.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(rel_dir, filename)
            library, role = owner(path, folders)
            if library is None or library not in edges:
                continue
            text = open(os.path.join(root, path), encoding="utf-8", errors="replace").read()
            for included in INCLUDE.findall(text):
                if not os.path.isfile(os.path.join(root, included)):
                    continue
                other, _ = owner(included, folders)
                if other is None or other == library or other not in edges:
                    continue
                if role == "product":
                    if other not in reach[library]:
                        failures.append("%s: includes %s of %s, which %s does not link"
                                        % (path, included, other, library))
                else:
                    base = library[: -len("_testsupport")] if role == "support" else library
                    # Test support stands on what it supports; only that library counts.
                    above = other
                    if other.endswith("_testsupport"):
                        above = other[: -len("_testsupport")]
                    elif other in SHARED_TEST_SUPPORT:
                        continue
                    if above != base and above in reach and base in reach[above]:
                        failures.append("%s: test code of %s includes %s of %s, which stands on %s"
                                        % (path, base, included, other, base))

    for failure in failures:
        print("check-layers: " + failure)
    if failures:
        return 1
    print("check-layers: %d libraries, no cycle, every include linked" % len(edges))
    return 0


if __name__ == "__main__":
    sys.exit(main())
