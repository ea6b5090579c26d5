#!/bin/sh
# make_man_corpus.sh [--exclude GLOB]... OUTDIR
# Renders the machine's English manual pages (sections 1-8 under
# /usr/share/man, or under MANROOT when set) to plain text, one file a page,
# named after the page file without its compression suffix ("ls.1.txt").
# Links and ".so" redirects are left out, so every page is rendered once.
# --exclude leaves out the pages whose file name matches GLOB (for example
# 'gcloud*' on a machine where one tool ships thousands of pages).
set -eu

MANROOT=${MANROOT:-/usr/share/man}
JOBS=${JOBS:-3}
excludes=""
while [ $# -gt 1 ]; do
    case "$1" in
        --exclude) excludes="$excludes $2"; shift 2 ;;
        *) break ;;
    esac
done
if [ $# -ne 1 ] || [ "${1#-}" != "$1" ]; then
    echo "usage: $0 [--exclude GLOB]... OUTDIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"
command -v man >/dev/null || { echo "make_man_corpus.sh: man is not installed" >&2; exit 1; }

list=$(mktemp)
trap 'rm -f "$list"' EXIT
find "$MANROOT"/man[1-8] -maxdepth 1 -type f | LC_ALL=C sort | while IFS= read -r page; do
    name=$(basename "$page")
    skip=no
    for glob in $excludes; do
        # shellcheck disable=SC2254
        case "$name" in $glob) skip=yes ;; esac
    done
    [ "$skip" = yes ] && continue
    # A redirect stub holds one ".so other/page" line.
    case "$name" in
        *.gz) head=$(zcat -f -- "$page" 2>/dev/null | head -c 200) || head="" ;;
        *) head=$(head -c 200 -- "$page") ;;
    esac
    case "$head" in .so\ *) continue ;; esac
    printf '%s\n' "$page"
done >"$list"

# Each page: rendered at 80 columns, overstrike and hyphenation removed.
# shellcheck disable=SC2016
tr '\n' '\0' <"$list" | xargs -0 -n 16 -P "$JOBS" sh -c '
    out=$0
    for page; do
        name=$(basename "$page")
        name=${name%.gz}; name=${name%.xz}; name=${name%.bz2}
        MANWIDTH=80 MAN_KEEP_FORMATTING=0 man --nh --nj -l -- "$page" 2>/dev/null | col -bx >"$out/$name.txt" || true
        [ -s "$out/$name.txt" ] || rm -f "$out/$name.txt"
    done' "$out"
echo "$(find "$out" -name '*.txt' | wc -l) pages in $out"
