#!/usr/bin/env python3
"""Checks what the desktop reads of Dendrix: the desktop entry passes
desktop-file-validate and offers the program for DOT files, the AppStream
metainfo passes appstreamcli validate (warnings fail it too), launches that
entry, and its newest release is the project's version.

  desktop_files_check.py DENDRIX.DESKTOP METAINFO.XML VERSION
"""
import configparser
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, finish, run_groups  # noqa: E402


def validate(command):
    result = subprocess.run(command, capture_output=True, text=True)
    said = (result.stdout + result.stderr).strip()
    return result.returncode, said


def desktop_entry(path):
    code, said = validate(["desktop-file-validate", path])
    # It prints nothing for a clean entry; hints are still something to fix.
    check(code == 0 and said == "", f"desktop-file-validate {path}: status {code}: {said}")
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    section = entry["Desktop Entry"]
    check(section.get("Exec") == "dendrix %F", f"Exec is {section.get('Exec')!r}")
    mime = [m for m in section.get("MimeType", "").split(";") if m]
    check(mime == ["text/vnd.graphviz"], f"MimeType is {mime}")
    # The desktop's own database maps .gv files to that type.
    known = "/usr/share/mime/packages/freedesktop.org.xml"
    if os.path.exists(known):
        root = ET.parse(known).getroot()
        ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
        globs = [g.get("pattern") for t in root.iter(ns + "mime-type")
                 if t.get("type") == "text/vnd.graphviz" for g in t.iter(ns + "glob")]
        check("*.gv" in globs, f"shared-mime-info globs of text/vnd.graphviz: {globs}")


def metainfo(path, desktop, version):
    code, said = validate(["appstreamcli", "validate", "--no-net", "--strict", path])
    check(code == 0, f"appstreamcli validate --strict {path}: status {code}:\n{said}")
    root = ET.parse(path).getroot()
    cid = root.findtext("id")
    check(os.path.basename(path) == f"{cid}.metainfo.xml",
          f"the file {os.path.basename(path)} is not named by its id {cid}")
    launchable = root.find("launchable")
    check(launchable is not None and launchable.get("type") == "desktop-id"
          and launchable.text == os.path.basename(desktop),
          f"launchable is not {os.path.basename(desktop)}")
    releases = root.findall("releases/release")
    check(releases and releases[0].get("version") == version,
          f"the newest release is {releases[0].get('version') if releases else None}, "
          f"the project's version {version}")
    check(releases and releases[0].find("description") is not None,
          "the newest release has no notes")
    images = [i.text or "" for i in root.iter("image")]
    check(images and all(i.startswith(("https://", "http://")) for i in images)
          and all(i.endswith("/docs/images/dendrix-window.png") for i in images),
          f"screenshot images {images}")
    mediatypes = [m.text for m in root.iter("mediatype")]
    check("text/vnd.graphviz" in mediatypes, f"provided media types {mediatypes}")


def main():
    desktop, info, version = sys.argv[1:4]
    run_groups([(desktop_entry, (desktop,)), (metainfo, (info, desktop, version))])
    finish()


if __name__ == "__main__":
    main()
