#!/usr/bin/env python3
"""Writes "Package dependencies.gv", the demo's large graph: 2,000 packages of
a made-up software distribution and what each one depends on.

  make_package_graph.py [OUT]     default: Package dependencies.gv beside this script

The graph is the same on every run (no random module: a SHA-256 of each
package's number chooses its name and dependencies), so the committed file can
be checked against a fresh one. Packages sit in layers, from the base
libraries up to the applications; each depends on one to three packages of
the two layers below, mostly ones near it, which keeps dot's crossing
minimisation short. Placing the nodes across their ranks took dot's network
simplex thousands of iterations and most of the layout's time; "nslimit"
stops it after 400 (0.2 for each node), for a picture a tenth wider.
"""

import hashlib
import os
import sys

PACKAGES = 2000
# How many packages each layer holds, from the base libraries up.
LAYERS = [60, 70, 80, 85, 90, 95, 100, 100, 105, 105, 105, 105, 110, 110, 110, 110, 115, 115, 115, 115]
assert sum(LAYERS) == PACKAGES

WORDS = ("otter", "granite", "maple", "comet", "harbor", "lumen", "quartz", "willow",
         "falcon", "ember", "cobalt", "juniper", "nimbus", "pebble", "saffron", "tundra",
         "vortex", "zephyr", "aurora", "basalt", "cedar", "dune", "fjord", "glacier",
         "heron", "iris", "jasper", "kelp", "lotus", "marble", "nectar", "onyx",
         "prairie", "quill", "raven", "sierra", "thistle", "umber", "velvet", "walnut",
         "yarrow", "zinnia", "acorn", "bramble", "cinder", "delta", "ermine", "fern")
# What a package of each pair of layers does, from the base up; a name's
# second half.
ROLES = [("core", "alloc", "atomic", "utf8", "hash"),
         ("io", "fs", "time", "log", "zlib"),
         ("json", "xml", "yaml", "csv", "toml"),
         ("net", "tls", "dns", "http", "ws"),
         ("db", "cache", "queue", "orm", "kv"),
         ("auth", "crypto", "token", "oauth", "acl"),
         ("image", "audio", "video", "font", "pdf"),
         ("ui", "widgets", "layout", "theme", "icons"),
         ("sync", "backup", "search", "mail", "maps"),
         ("app", "cli", "daemon", "studio", "viewer")]
# Endings that tell apart packages whose first two parts are alike.
QUALIFIERS = ("-utils", "-compat", "-ext", "-tools", "-lite", "-plus", "-legacy", "-rs",
              "-async", "-bindings", "-contrib", "-next")
# A fill per pair of layers, light so that the names stay easy to read.
FILLS = ["#f2e6d9", "#efe3cf", "#f5f0c8", "#e3f1c9", "#d3efd6",
         "#cfeeea", "#d3e6f7", "#dcdaf5", "#ead6f2", "#f6d5e3"]


def draw(number, what, bound):
    """A number below bound, the same for the same package and purpose."""
    digest = hashlib.sha256(f"{number}:{what}".encode()).digest()
    return int.from_bytes(digest[:8], "big") % bound


def packages():
    """(name, layer, position in layer) of every package, base first."""
    names, result = set(), []
    for layer, count in enumerate(LAYERS):
        for position in range(count):
            number = len(result)
            attempt = 0
            while True:
                word = WORDS[draw(number, f"word{attempt}", len(WORDS))]
                role = ROLES[layer // 2][draw(number, f"role{attempt}", len(ROLES[layer // 2]))]
                name = f"{word}-{role}"
                if attempt >= 4:  # the plain names are getting scarce
                    name += QUALIFIERS[draw(number, f"qualifier{attempt}", len(QUALIFIERS))]
                if name not in names:
                    break
                attempt += 1
            names.add(name)
            result.append((name, layer, position))
    return result


def dependencies(all_packages):
    """(dependent, dependency) pairs: each package of a layer above the base
    needs one to three of the two layers below, mostly the one just below,
    and near its own place there."""
    by_layer = [[p for p in all_packages if p[1] == layer] for layer in range(len(LAYERS))]
    edges = []
    for number, (name, layer, position) in enumerate(all_packages):
        if layer == 0:
            continue
        wanted = 1 + draw(number, "count", 3)
        chosen = set()
        for k in range(wanted * 3):
            if len(chosen) == wanted:
                break
            below = layer - 1 if draw(number, f"far{k}", 8) else max(0, layer - 2)
            row = by_layer[below]
            centre = position * len(row) // LAYERS[layer]
            spread = max(2, len(row) // 25)
            at = centre + draw(number, f"near{k}", 2 * spread + 1) - spread
            chosen.add(row[min(max(at, 0), len(row) - 1)][0])
        edges += [(name, target) for target in sorted(chosen)]
    return edges


def graph_text():
    all_packages = packages()
    lines = ["// 2,000 packages of a software distribution and what each depends on,",
             "// from the applications at the top down to the base libraries.",
             "// Written by make_package_graph.py; run it again rather than editing here.",
             'digraph "Package dependencies" {',
             '  graph [fontname="Helvetica", ranksep=0.9, nodesep=0.1, nslimit=0.2,',
             '         label="Package dependencies: 2,000 packages", labelloc=t, fontsize=28];',
             '  node [shape=box, style="rounded,filled", fontname="Helvetica", fontsize=10,',
             '        height=0.3, color="#7f7f7f"];',
             '  edge [color="#00000040", arrowsize=0.5];']
    for layer in reversed(range(len(LAYERS))):
        lines.append(f'  subgraph layer{layer} {{')
        lines.append(f'    node [fillcolor="{FILLS[layer // 2]}"];')
        names = [p[0] for p in all_packages if p[1] == layer]
        for start in range(0, len(names), 8):
            lines.append("    " + " ".join(f'"{n}";' for n in names[start:start + 8]))
        lines.append("  }")
    for source, target in dependencies(all_packages):
        lines.append(f'  "{source}" -> "{target}";')
    lines.append("}")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "Package dependencies.gv")
    with open(out, "w", encoding="utf-8") as f:
        f.write(graph_text())


if __name__ == "__main__":
    main()
