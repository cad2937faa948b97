#!/usr/bin/env python3
"""Checks that every room of the source tree includes only the rooms below it.

  room_dependencies_check.py [SOURCE_TREE]

A room is a top folder with its own library; its sources (src/ and
include/, not its tests, fuzz targets or benchmarks, which may reach higher)
may include its own headers and those of the rooms listed for it here. The
picture and the Graphviz plugin share gdiplus_plugin/; the plugin's headers
are named apart. The layout worker's program (not its client) and the
window's in-process library (tests and benchmarks only) are rooms of their own.
"""
import os
import re
import sys

PLUGIN_HEADERS = {"gdiplus_plugin/plugin.h", "gdiplus_plugin/image_loader.h"}
BELOW = {
    "file_output": set(),
    "plist": set(),
    "crashdump": set(),
    "catalogue": {"plist"},
    "picture": set(),
    "plugin": {"picture"},
    "engine": {"catalogue", "plist", "picture", "plugin", "file_output"},
    "layout_client": {"file_output"},
    "layout_program": {"layout_client", "engine", "catalogue", "plist", "picture", "plugin",
                       "file_output"},
    "cli": {"catalogue", "plist", "layout_client", "file_output"},
    "shell": {"catalogue", "plist", "picture", "layout_client", "crashdump", "file_output"},
    "shell_in_process": {"shell", "engine", "catalogue", "plist", "picture", "plugin"},
}
LAYOUT_PROGRAM = {"worker_main.cpp", "layout_job.cpp", "layout_job.h", "job_process.cpp",
                  "job_process.h", "allocation_watch.cpp"}
PLUGIN_SOURCES = {"device.cpp", "font_resolution.cpp", "font_resolution.h", "image_loader.cpp",
                  "library.cpp", "node_recording.cpp", "render.cpp", "text_layout.cpp",
                  "text_width.cpp", "text_width.h", "plugin_internal.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)


def room_of_file(folder, name):
    if folder == "gdiplus_plugin":
        return "plugin" if name in PLUGIN_SOURCES or name in ("plugin.h", "image_loader.h") \
            else "picture"
    if folder == "layout_worker":
        return "layout_program" if name in LAYOUT_PROGRAM else "layout_client"
    if folder == "shell" and name == "dendrix_view_render.cpp":
        return "shell_in_process"
    return folder


def room_of_header(folder, path):
    if folder == "gdiplus_plugin":
        return "plugin" if f"{folder}/{path}" in PLUGIN_HEADERS else "picture"
    if folder == "layout_worker":
        return "layout_client"  # only the client has public headers
    return folder


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = []
    checked = 0
    for folder in sorted(os.listdir(top)):
        for part in ("src", "include"):
            base = os.path.join(top, folder, part)
            if not os.path.isdir(base):
                continue
            for where, _, files in os.walk(base):
                for name in files:
                    if not name.endswith((".cpp", ".h")):
                        continue
                    room = room_of_file(folder, name)
                    if room not in BELOW:
                        continue
                    path = os.path.join(where, name)
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    checked += 1
                    for included_folder, header in INCLUDE.findall(text):
                        target = room_of_header(included_folder, header)
                        if target == room or target in BELOW[room]:
                            continue
                        if target not in BELOW and included_folder not in BELOW:
                            continue  # not one of ours (a generated or system folder)
                        problems.append(f"{os.path.relpath(path, top)} ({room}) includes "
                                        f"{included_folder}/{header} ({target})")
    if checked < 50:
        problems.append(f"only {checked} source files found under {top}")
    if problems:
        sys.exit("includes that reach up a room:\n  " + "\n  ".join(problems))
    print(f"{checked} source files include only their own room and the rooms below it")


if __name__ == "__main__":
    main()
