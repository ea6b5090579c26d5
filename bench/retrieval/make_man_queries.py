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


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    corpus, out = sys.argv[1], sys.argv[2]
    pages = os.path.join(out, "pages")
    os.makedirs(pages, exist_ok=True)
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
        with open(os.path.join(pages, name), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        if description and len(description) >= 3:
            wanted.setdefault(description, []).append(name)
    count = 0
    with open(os.path.join(out, "queries.tsv"), "w", encoding="utf-8") as f:
        for description, names in sorted(wanted.items(), key=lambda kv: kv[1][0]):
            if len(names) != 1:
                continue
            f.write(description.replace("\t", " ") + "\t" + names[0] + "\n")
            count += 1
    print(f"{count} queries over {len(os.listdir(pages))} pages in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
