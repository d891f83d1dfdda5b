#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Renders markdown documents of the source tree to self-contained HTML
pages for a documentation folder (the Windows package's doc folder), where
the pages, the pictures and the manual pages lie otherwise than in the tree.

    docs_html.py --root SOURCE --out-dir DIR --map SRC=DST ... --page SRC ... [--crlf]

Every SRC is a path in the source tree and DST its place in DIR. Each --page
(which --map places too) is written to DIR/DST: one page with a small style
sheet of its own (no script, nothing fetched), headings with the anchors the
documents link to (as the repository's web view makes them: "Building on
Windows" is #building-on-windows). A link or picture that names a file of the
tree is led to that file's place in DIR, relative to the page; a link to a
file that the folder does not hold keeps its text and loses the link.
--crlf ends the lines with CR LF. The same sources give the same pages, byte
for byte, on any machine.

Needs Python-Markdown (Debian's python3-markdown; scripts/deps.sh installs
it)."""

import argparse
import html
import posixpath
import re
import sys
import unicodedata
import xml.etree.ElementTree as etree
from pathlib import Path

import markdown
from markdown.extensions import Extension
from markdown.extensions.toc import TocExtension
from markdown.treeprocessors import Treeprocessor

STYLE = """
body { margin: 0; background: #fff; color: #1b1b1b;
       font: 16px/1.5 system-ui, "DejaVu Sans", sans-serif; }
main { max-width: 52em; margin: 0 auto; padding: 1em 1.5em 3em; }
h1, h2, h3, h4 { line-height: 1.25; margin: 1.6em 0 0.6em; }
h1 { font-size: 2em; border-bottom: 1px solid #d0d7de; padding-bottom: 0.3em; }
h2 { font-size: 1.5em; border-bottom: 1px solid #d0d7de; padding-bottom: 0.3em; }
h3 { font-size: 1.2em; }
a { color: #0550ae; }
code, pre { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 0.9em; }
code { background: #f2f4f6; padding: 0.1em 0.3em; border-radius: 3px; }
pre { background: #f2f4f6; padding: 0.8em 1em; overflow-x: auto; border-radius: 4px;
      line-height: 1.4; }
pre code { background: none; padding: 0; font-size: 1em; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #d0d7de; padding: 0.3em 0.7em; text-align: left;
         vertical-align: top; }
th { background: #f2f4f6; }
img { max-width: 100%; height: auto; border: 1px solid #d0d7de; }
blockquote { margin: 1em 0; padding: 0 1em; color: #555; border-left: 4px solid #d0d7de; }
""".strip()


def github_anchor(text, separator="-"):
    """A heading's anchor as the repository's web view makes it: lower case,
    punctuation dropped, every blank a hyphen."""
    text = unicodedata.normalize("NFC", text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", separator)


class LinkPlaces(Treeprocessor):
    """Leads every link and picture to the place of its file in the folder."""

    def __init__(self, md, page, places):
        super().__init__(md)
        self.page = page  # the page's path in the tree
        self.places = places  # path in the tree -> path in the folder

    def place(self, target):
        """The reference for `target` (as the source writes it) from the
        page's place; None for a file the folder does not hold."""
        if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I) or target.startswith("#"):
            return target
        path, _, anchor = target.partition("#")
        in_tree = posixpath.normpath(posixpath.join(posixpath.dirname(self.page), path))
        if in_tree not in self.places:
            return None
        here = posixpath.dirname(self.places[self.page]) or "."
        relative = posixpath.relpath(self.places[in_tree], here)
        return relative + ("#" + anchor if anchor else "")

    def run(self, root):
        for parent in root.iter():
            for index, element in enumerate(list(parent)):
                if element.tag == "img":
                    source = self.place(element.get("src", ""))
                    if source is None:
                        raise SystemExit(f"{self.page}: the picture {element.get('src')} is not "
                                         "in the documentation folder")
                    element.set("src", source)
                elif element.tag == "a" and element.get("href") is not None:
                    href = self.place(element.get("href"))
                    if href is not None:
                        element.set("href", href)
                        continue
                    # Its text (and what it holds) in its place.
                    span = etree.Element("span")
                    span.text, span.tail = element.text, element.tail
                    span.extend(list(element))
                    parent.remove(element)
                    parent.insert(index, span)


class LinkPlacesExtension(Extension):
    def __init__(self, page, places):
        super().__init__()
        self.page, self.places = page, places

    def extendMarkdown(self, md):
        # After the inline patterns have made the links (priority 20).
        md.treeprocessors.register(LinkPlaces(md, self.page, self.places), "link_places", 5)


def render(root: Path, page: str, places: dict) -> str:
    text = (root / page).read_text(encoding="utf-8")
    md = markdown.Markdown(
        extensions=["tables", "fenced_code", "sane_lists",
                    TocExtension(slugify=github_anchor, separator="-", permalink=False),
                    LinkPlacesExtension(page, places)],
        output_format="html")
    body = md.convert(text)
    title = re.search(r"^# (.+)$", text, re.M)
    title = re.sub(r"`", "", title.group(1)) if title else Path(page).stem
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            f"<title>{html.escape(title)}</title>\n<style>\n{STYLE}\n</style>\n</head>\n"
            f"<body>\n<main>\n{body}\n</main>\n</body>\n</html>\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=Path, required=True)
    parser.add_argument("--out-dir", type=Path, required=True)
    parser.add_argument("--map", action="append", default=[], metavar="SRC=DST")
    parser.add_argument("--page", action="append", default=[], metavar="SRC")
    parser.add_argument("--crlf", action="store_true")
    args = parser.parse_args(argv)
    places = {}
    for item in args.map:
        source, equals, destination = item.partition("=")
        if not equals:
            parser.error(f"--map {item}: not SRC=DST")
        places[posixpath.normpath(source)] = destination
    for page in args.page:
        page = posixpath.normpath(page)
        if page not in places:
            parser.error(f"--page {page}: no --map gives its place")
        text = render(args.root, page, places)
        if args.crlf:
            text = text.replace("\n", "\r\n")
        out = args.out_dir / places[page]
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
