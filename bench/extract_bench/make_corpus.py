#!/usr/bin/env python3
"""make_corpus.py FOLDER: writes a repeatable folder of text and HTML files for
extract_bench, from a few KB to tens of MB: mostly ASCII prose with the odd
accented word, and pages with script and style blocks and entities."""
import os
import random
import sys

SIZES = [4_000, 40_000, 400_000, 4_000_000, 20_000_000]
COPIES = {4_000: 200, 40_000: 50, 400_000: 10, 4_000_000: 3, 20_000_000: 1}
WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but have an "
         "they you were her all she there would their we him been has when who will more no if out so said what "
         "up its about into than them can only other new some could time these two may then do first any my now "
         "such like our over man me even most made after also did many before must through back years where much "
         "café naïve résumé Straße déjà").split()


def prose(rng, size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 16))).capitalize() + ".\n"
        if rng.random() < 0.1:
            line += "\n"
        out.append(line)
        n += len(line.encode())
    return "".join(out)


def page(rng, size):
    out, n = ["<!DOCTYPE html><html><head><title>Page</title><style>body { margin: 0 }</style></head><body>\n"], 0
    while n < size:
        r = rng.random()
        if r < 0.05:
            block = "<script type=\"text/javascript\">var x = 1 < 2 && 3 > 2; console.log('<p>');</script>\n"
        elif r < 0.08:
            block = "<STYLE>p > a { color: red }</STYLE>\n"
        else:
            words = prose(rng, 200).replace("\n", " ")
            block = f"<p class=\"c{rng.randint(0, 9)}\">{words} Tom &amp; Jerry&nbsp;&lt;3 <a href=\"#x\">link</a></p>\n"
        out.append(block)
        n += len(block.encode())
    out.append("</body></html>\n")
    return "".join(out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(7)
    for size in SIZES:
        for k in range(COPIES[size]):
            for ext, make in (("txt", prose), ("html", page)):
                with open(os.path.join(folder, f"{size}-{k}.{ext}"), "w", encoding="utf-8") as f:
                    f.write(make(rng, size))


if __name__ == "__main__":
    main()
