#!/usr/bin/env python3
"""make_man_queries.py MAN_CORPUS OUTDIR

Turns a corpus made by make_man_corpus.sh into a known-item query set.
Each page's query is the one-line description of its NAME section (the text
after " - "). OUTDIR/pages/ gets every page with that description removed
from its text (the names stay), and OUTDIR/queries.tsv one line a query:
"query<TAB>expected file name". Pages without a NAME description are copied
but ask nothing; a description shared by several pages asks nothing either,
since no single page is the right answer.
"""
import os
import re
import sys

DASH = re.compile(r"\s+(?:\\?-|\u2010|\u2013|\u2014)+\s+")


def name_section(lines):
    """(first, end) of the NAME section's body lines, or None."""
    for i, line in enumerate(lines):
        if line.strip() in ("NAME", "Name"):
            end = i + 1
            while end < len(lines) and (lines[end].startswith(" ") or not lines[end].strip()):
                if not lines[end].strip() and end > i + 1:
                    break
                end += 1
            return i + 1, end
    return None


def keep_page(pages, name, text, description, wanted):
    """Writes PAGES/NAME and notes that DESCRIPTION (when long enough) asks for it."""
    with open(os.path.join(pages, name), "w", encoding="utf-8") as f:
        f.write(text)
    if description and len(description) >= 3:
        wanted.setdefault(description, []).append(name)


def write_queries(out, wanted):
    """Writes OUT/queries.tsv from {description: [file names]}, in the order of
    the first file names, leaving out a description several files share;
    returns the count of queries written."""
    count = 0
    with open(os.path.join(out, "queries.tsv"), "w", encoding="utf-8") as f:
        for description, names in sorted(wanted.items(), key=lambda kv: kv[1][0]):
            if len(names) != 1:
                continue
            f.write(description.replace("\t", " ") + "\t" + names[0] + "\n")
            count += 1
    return count


def arguments(usage):
    """(source, OUTDIR, OUTDIR/pages made) from the command line; None, and
    the first line of USAGE said, when it is not SOURCE OUTDIR."""
    if len(sys.argv) != 3:
        print(usage.strip().splitlines()[0], file=sys.stderr)
        return None
    source, out = sys.argv[1], sys.argv[2]
    pages = os.path.join(out, "pages")
    os.makedirs(pages, exist_ok=True)
    return source, out, pages


def main():
    given = arguments(__doc__)
    if not given:
        return 2
    corpus, out, pages = given
    wanted = {}
    for name in sorted(os.listdir(corpus)):
        if not name.endswith(".txt"):
            continue
        with open(os.path.join(corpus, name), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        section = name_section(lines)
        description = None
        if section:
            first, end = section
            body = " ".join(l.strip() for l in lines[first:end] if l.strip())
            parts = DASH.split(body, maxsplit=1)
            if len(parts) == 2 and parts[1].strip():
                names, description = parts[0].strip(), " ".join(parts[1].split())
                lines[first:end] = ["       " + names]
        keep_page(pages, name, "\n".join(lines), description, wanted)
    count = write_queries(out, wanted)
    print(f"{count} queries over {len(os.listdir(pages))} pages in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
