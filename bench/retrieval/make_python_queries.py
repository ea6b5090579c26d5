#!/usr/bin/env python3
"""make_python_queries.py HTML_FOLDER OUTDIR

Turns the Python manual as Debian installs it (python3.11-doc:
/usr/share/doc/python3.11/html) into a known-item query set, the way
make_man_queries.py does with manual pages. Every page's text (the page's body,
without its navigation, side bar, footer and tables of contents) becomes OUTDIR/pages/SECTION.NAME.txt
("library.json.txt"). A page whose heading names a module and says what it is
("json — JSON encoder and decoder") asks for itself by that description:
OUTDIR/queries.tsv gets "description<TAB>file name", and the page keeps its
heading's name without the description. A description shared by several pages
asks nothing. Indexes, search and the table of contents are left out.

The set is held out: the built-in embedder is not tuned on it, only checked.
"""
import html.parser
import os
import re
import sys

from make_man_queries import arguments, keep_page, write_queries

SKIP = re.compile(r"^(genindex.*|search|py-modindex|contents|index)\.html$")
DASH = re.compile(r"\s+[\u2014\u2013]\s+|\s+---?\s+")
BLOCKS = {"p", "div", "section", "pre", "li", "dt", "dd", "tr", "table", "br",
          "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "ul", "ol", "dl"}


class PageText(html.parser.HTMLParser):
    """The text of a page's main body; its first heading apart."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth = 0          # div depth inside the body, 0 outside it
        self.in_body = False
        self.skip = 0           # inside a permalink mark or a script
        self.toc = 0            # the div depth of a table of contents, 0 outside one
        self.heading = None     # the first h1's text while it is read, then kept
        self.in_heading = False
        self.parts = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        if not self.in_body:
            if tag == "div" and "body" in classes and attrs.get("role") == "main":
                self.in_body, self.depth = True, 1
            return
        if tag == "div":
            self.depth += 1
            if not self.toc and "toctree-wrapper" in classes:
                self.toc = self.depth
        if self.toc:
            return
        if self.skip or (tag == "a" and "headerlink" in classes) or tag in ("script", "style"):
            self.skip += 1
            return
        if tag == "h1" and self.heading is None:
            self.in_heading, self.heading = True, ""
        if tag in BLOCKS:
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if not self.in_body:
            return
        if self.toc:
            if tag == "div":
                self.depth -= 1
                if self.depth < self.toc:
                    self.toc = 0
            return
        if self.skip:
            self.skip -= 1
            return
        if tag == "h1" and self.in_heading:
            self.in_heading = False
            self.parts.append("\x00")  # where the heading goes
        if tag in BLOCKS:
            self.parts.append("\n")
        if tag == "div":
            self.depth -= 1
            if self.depth == 0:
                self.in_body = False

    def handle_data(self, data):
        if not self.in_body or self.skip or self.toc:
            return
        if self.in_heading:
            self.heading += data
        else:
            self.parts.append(data)


def page_text(path):
    """(heading, text with "\\x00" where the heading stood) of one page."""
    parser = PageText()
    with open(path, encoding="utf-8", errors="replace") as f:
        parser.feed(f.read())
    parser.close()
    text = "".join(parser.parts)
    lines = [re.sub(r"[ \t\r\f\v]+", " ", line).strip() for line in text.split("\n")]
    out, blank = [], False
    for line in lines:
        if not line:
            blank = bool(out)
            continue
        if blank:
            out.append("")
        out.append(line)
        blank = False
    return " ".join((parser.heading or "").split()), "\n".join(out) + "\n"


def main():
    given = arguments(__doc__)
    if not given:
        return 2
    root, out, pages = given
    wanted = {}
    written = 0
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith("_"))
        for name in sorted(files):
            if not name.endswith(".html") or (folder == root and SKIP.match(name)):
                continue
            rel = os.path.relpath(os.path.join(folder, name), root)
            target = rel[: -len(".html")].replace(os.sep, ".") + ".txt"
            heading, text = page_text(os.path.join(folder, name))
            if not text.strip() and not heading:
                continue
            parts = DASH.split(heading, maxsplit=1)
            description = None
            if len(parts) == 2 and parts[1].strip() and " " not in parts[0].strip():
                heading, description = parts[0].strip(), parts[1].strip()
            text = text.replace("\x00", heading, 1)
            keep_page(pages, target, text, description, wanted)
            written += 1
    count = write_queries(out, wanted)
    print(f"{count} queries over {written} pages in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
