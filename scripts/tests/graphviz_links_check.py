#!/usr/bin/env python3
"""Checks where Graphviz is loaded: the window and the command line never
load it (every layout is made by the layout worker), the worker does.

  graphviz_links_check.py DENDRIX DENDRIX_CLI DENDRIX_LAYOUT

Reads the libraries each program loads at start with ldd (the dynamic
loader's own list, dependencies of dependencies included).
"""
import re
import subprocess
import sys

GRAPHVIZ = re.compile(r"^\s*(libgvc|libcgraph|libcdt|libpathplan|libxdot|libgvplugin_\w+)\.so")


def graphviz_libraries(program):
    listing = subprocess.run(["ldd", program], check=True, capture_output=True,
                             text=True).stdout
    if "not found" in listing:
        sys.exit(f"{program}: a library is not found:\n{listing}")
    return sorted({m.group(1) for line in listing.splitlines()
                   if (m := GRAPHVIZ.match(line))})


def main():
    window, cli, worker = sys.argv[1:4]
    problems = []
    for program in (window, cli):
        found = graphviz_libraries(program)
        if found:
            problems.append(f"{program} loads Graphviz: {', '.join(found)}")
    # The worker does, which shows that the check sees them.
    found = graphviz_libraries(worker)
    if "libgvc" not in found or "libcgraph" not in found:
        problems.append(f"{worker} does not load libgvc and libcgraph: {found}")
    if problems:
        sys.exit("\n".join(problems))
    print("the window and the command line load no Graphviz library; the worker loads",
          ", ".join(found))


if __name__ == "__main__":
    main()
