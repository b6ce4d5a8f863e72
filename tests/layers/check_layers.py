#!/usr/bin/env python3
"""Checks that the engine's layers only reach downwards.

Usage: check_layers.py ENGINE_DIR [LAYER=OBJECT;OBJECT;... ...]

The layers, low to high, are the directories of ENGINE_DIR listed in
LAYERS below (docs/architecture.md has the picture). Two checks:
  1. includes: every #include "..." of an engine file that names an engine
     header must name one of the file's own layer or of a layer below;
  2. calls: with object files given per layer, every symbol an object
     file needs from the engine must be defined in its own layer or below.
A directory under ENGINE_DIR that is not listed is an error too, so that a
new directory gets its place in the order. Prints one line per fault
("file:line: includes X of layer L above layer M") and exits 1 on any.
"""
import os
import re
import subprocess
import sys

# Low to high. Layers on one line share a rank and may not use each other.
LAYERS = [
    ["frame"],
    ["os"],
    ["dict"],
    ["compare"],
    ["cache"],
    ["slots"],
    ["key"],
    ["set"],
    ["record"],
    ["lockmgr"],
    ["lock"],
    ["trx"],
    ["config"],
    ["open"],
]
RANK = {name: i for i, group in enumerate(LAYERS) for name in group}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(engine, path):
    rel = os.path.relpath(path, engine).split(os.sep)
    return rel[0] if len(rel) > 1 else None


def resolve(engine, src, name):
    """The engine file an include names, as the build's search path finds
    it (the file's own directory, then engine/frame, then engine/)."""
    for base in (os.path.dirname(src), os.path.join(engine, "frame"), engine):
        cand = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(cand) and cand.startswith(engine + os.sep):
            return cand
    return None


def check_includes(engine):
    faults = []
    for d in sorted(os.listdir(engine)):
        if os.path.isdir(os.path.join(engine, d)) and d not in RANK:
            faults.append(f"{engine}/{d}: directory has no place in the layer order")
    for root, _, files in os.walk(engine):
        for f in sorted(files):
            if not f.endswith((".h", ".cpp", ".c")):
                continue
            src = os.path.join(root, f)
            own = layer_of(engine, src)
            if own not in RANK:
                continue
            with open(src, encoding="utf-8") as fh:
                for n, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(engine, src, m.group(1))
                    if target is None:
                        continue
                    other = layer_of(engine, target)
                    if other in RANK and other != own and RANK[other] >= RANK[own]:
                        faults.append(
                            f"{os.path.relpath(src, os.path.dirname(engine))}:{n}: "
                            f"includes {m.group(1)} of layer {other}, "
                            f"not below layer {own}")
    return faults


def symbols(obj):
    out = subprocess.run(["nm", "-P", obj], capture_output=True, text=True,
                         check=True).stdout
    defined, needed = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            needed.add(name)
        elif kind not in ("w", "v"):
            defined.add(name)
    return defined, needed


def check_calls(pairs):
    where = {}      # symbol -> layer defining it
    needs = []      # (layer, object, symbol)
    for layer, objs in pairs:
        for obj in objs:
            d, n = symbols(obj)
            for s in d:
                where.setdefault(s, layer)
            needs.extend((layer, obj, s) for s in n)
    faults = []
    for layer, obj, s in sorted(set(needs)):
        other = where.get(s)
        if other is not None and other != layer and RANK[other] >= RANK[layer]:
            faults.append(f"{os.path.basename(obj)} (layer {layer}) calls {s} "
                          f"of layer {other}")
    return faults


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    engine = os.path.abspath(argv[1])
    faults = check_includes(engine)
    pairs = []
    for arg in argv[2:]:
        # "layer=a.o;b.o"; a list the caller split goes on as bare paths.
        layer, eq, objs = arg.partition("=")
        if not eq:
            if pairs:
                pairs[-1][1].extend(o for o in arg.split(";") if o)
            continue
        if layer not in RANK:
            faults.append(f"object library of unknown layer {layer}")
            continue
        pairs.append((layer, [o for o in objs.split(";") if o]))
    faults += check_calls(pairs)
    for f in faults:
        print(f)
    print(f"{len(faults)} layer faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
