"""The include arrows between the folders of src/ run one way, from higher floors to lower:

    app (start-up and setup) -> features (notifications, update) -> shell -> config -> framework
    -> url -> text

Each folder is one floor or part of one. An include to a higher floor, or to another folder of
the same floor, fails, and so does an include circle between folders. (The build refuses an
upward include as well: each floor's include root holds only what it stands on.)

A relative include fails too: one with a "." or ".." step, or one the compiler finds next to the
including file. The compiler looks there before the include roots, so such an include reaches
past them (`#include "../config/product.h"` in a framework file builds); it is resolved as the
compiler would, for its arrow, and refused for what it is."""

import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SRC = os.path.join(ROOT, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')

# Top floor first.
FLOORS = [["app"], ["notifications", "update"], ["shell"], ["config"], ["framework"], ["url"], ["text"]]
RANK = {unit: len(FLOORS) - i for i, floor in enumerate(FLOORS) for unit in floor}


def unit_of(rel):
    """The floor unit of a path relative to src/, or None outside the layered folders."""
    folder = rel.split("/")[0]
    return folder if folder in RANK else None


def resolve(including_dir, name):
    """Where the compiler finds a quoted include of src/: (path relative to src/, whether it was
    found next to the including file), or None outside src/ (system and generated headers)."""
    for base, beside in ((including_dir, True), (SRC, False)):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            rel = os.path.relpath(path, SRC).replace(os.sep, "/")
            return None if rel.startswith("../") else (rel, beside)
    return None


def main():
    bad, edges = [], {}
    for dirpath, _, files in os.walk(SRC):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, SRC).replace(os.sep, "/")
            src_unit = unit_of(rel)
            if src_unit is None:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    quoted, included = m.group(1) == '"', m.group(2)
                    target = resolve(dirpath, included) if quoted else None
                    if {".", ".."} & set(included.split("/")) or (target and target[1]):
                        bad.append(f"src/{rel}:{number}: relative include {included} (name it from src/)")
                    if not target:
                        continue
                    dst_unit = unit_of(target[0])
                    if dst_unit is None or dst_unit == src_unit:
                        continue
                    edges.setdefault(src_unit, set()).add(dst_unit)
                    if RANK[dst_unit] >= RANK[src_unit]:
                        bad.append(f"src/{rel}:{number}: {src_unit} includes {target[0]} ({dst_unit}, not a lower floor)")
    # A circle needs an arrow up somewhere, but check it on its own so that a change to the
    # floors cannot let one through.
    state = {}

    def visit(unit, trail):
        state[unit] = "open"
        for nxt in sorted(edges.get(unit, ())):
            if state.get(nxt) == "open":
                bad.append("include circle: " + " -> ".join(trail[trail.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[unit] = "done"

    for unit in sorted(edges):
        if unit not in state:
            visit(unit, [unit])
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} include arrow(s) against the folder order", file=sys.stderr)
        return 1
    print("ok: include arrows between folders run one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
