#!/usr/bin/env python3
"""Renders the user guide (docs/user-guide.md) as the page the program ships
and Help opens:

  render_guide.py CMARK_GFM docs/user-guide.md OUT.html

CMARK_GFM is the cmark-gfm program (GitHub's Markdown, with its table
extension). The page is self-contained: one HTML file with its style inline.
Links to files of the source tree, which are not installed, are left as text.
"""
import html
import re
import subprocess
import sys

STYLE = """
body { font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em;
       line-height: 1.5; color: #222; }
code, pre { font-family: monospace; background: #f4f4f4; }
pre { padding: 0.6em; overflow-x: auto; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
h1, h2, h3 { line-height: 1.2; }
"""


def main():
    cmark, source, out = sys.argv[1:4]
    body = subprocess.run([cmark, "--extension", "table", "--extension", "autolink",
                           "--to", "html", source],
                          check=True, capture_output=True).stdout.decode("utf-8")
    # Only web addresses and in-page anchors stay links.
    body = re.sub(r'<a href="(?!https?://|#)[^"]*">(.*?)</a>', r"\1", body, flags=re.S)
    title = "Dendrix user guide"
    page = ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            f"<title>{html.escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n"
            f"<body>\n{body}</body>\n</html>\n")
    with open(out, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
