/*
 * Holds one fixed table that maps file extensions to how a file is filtered, read, shown and
 * typeset, and answers questions about it. The table is built on first use and then stays
 * unchanged for the rest of the run. Single lookups go through an index built once from the table,
 * whose values point back into it. The set queries instead walk the rows afresh on every call and
 * hand the caller a set of its own. Since everything derives from the same rows, a new extension
 * needs an edit to the table data only.
 */
#include "extract/file_kind_table.h"

#include <map>

namespace orvane::FileKindTable {

namespace {

using R = Reader;
using S = Shown;
using T = Typeface;

// The extensions of text and source code that no other row names. A fixed
// table rather than the desktop's MIME database: what gets indexed must not
// depend on which packages happen to be installed.
std::vector<std::string_view> textLikeExtensions() {
    // The views refer to string literals, which live as long as the program, so they outlast this
    // function and the vector it returns.
    return {
        // prose and markup
        "adoc", "asciidoc", "rst", "org", "tex", "ltx", "latex", "bib", "sty", "cls", "texi", "nfo", "diz", "me",
        "readme", "1st", "man", "mdown", "mkd", "mkdn", "textile", "wiki", "pod", "rdoc", "mht", "opml", "rss",
        "atom", "xsl", "xslt", "xsd", "dtd", "wsdl", "rdf", "kml", "gpx", "plist", "strings", "po", "pot", "ics",
        "ifb", "vcf", "vcard", "vcs", "ldif", "mbox", "emlx", "nws", "sub", "sbv", "lrc", "ass", "ssa",
        // data and configuration
        "cfg", "conf", "config", "cnf", "properties", "env", "reg", "inf", "desktop", "service", "jsonl", "ndjson",
        "json5", "geojson", "webmanifest", "har", "graphql", "gql", "proto", "csl", "diff", "patch", "rej", "lock",
        "gitignore", "gitattributes", "editorconfig", "npmrc", "htaccess",
        // source code
        "cc", "cxx", "c++", "hh", "hxx", "h++", "inl", "ipp", "kts", "scala", "sc", "groovy", "gradle", "clj",
        "cljs", "cljc", "edn", "csx", "fs", "fsi", "fsx", "vb", "vbs", "bas", "pyw", "pyi", "pyx", "rbw", "rake",
        "gemspec", "pm", "t", "phtml", "mjs", "cjs", "coffee", "dart", "zig", "nim", "v", "sv", "svh", "vhd", "vhdl",
        "d", "rmd", "jl", "hs", "lhs", "ml", "mli", "elm", "erl", "hrl", "ex", "exs", "lisp", "lsp", "cl", "el",
        "scm", "ss", "rkt", "f", "for", "f77", "f90", "f95", "f03", "pas", "pp", "dpr", "ada", "adb", "ads", "asm",
        "s", "nasm", "ksh", "csh", "tcsh", "fish", "ps1", "psm1", "psd1", "bat", "cmd", "awk", "sed", "tcl", "vim",
        "make", "mk", "mak", "cmake", "ninja", "bzl", "bazel", "nix", "dockerfile", "tf", "hcl", "sass", "less",
        "styl", "vue", "svelte", "astro", "hbs", "mustache", "jinja", "j2", "twig", "erb", "ejs", "haml", "pug",
        "glsl", "vert", "frag", "hlsl", "metal", "cu", "cuh", "sol", "move", "wat", "ll", "applescript", "m4", "ac",
        "am", "in", "y", "yy", "l", "lex", "g4", "ebnf", "abnf", "qml", "pro", "pri", "ui", "xaml", "csproj",
        "vcxproj", "sln", "pbxproj", "xcconfig", "entitlements", "storyboard", "xib",
    };
}

// In each row the first braces fill the entry and the second the extensions. Trailing entry fields
// left out take their defaults: the "png" row names no typeface and so gets code, while "docx"
// names document. A row with no reader still matters: "pages" is filtered as "word" although no
// text is read from it.
std::vector<Row> makeRows() {
    return {
        // Documents
        {{"pdf", R::pdf, S::pdf}, {"pdf"}},
        {{"", R::pdf, S::pdf}, {"ai"}},  // a drawing saved with its PDF pages
        {{"word", R::richText, S::text, T::document}, {"doc", "docx", "odt", "ott", "rtf", "rtfd"}},
        {{"word", R::none, S::generic}, {"pages"}},
        {{"text", R::plainText, S::text, T::prose}, {"txt", "text", "csv", "log"}},
        {{"text", R::plainText, S::markdown, T::prose}, {"md", "markdown"}},
        {{"text", R::plainText, S::text}, {"tsv", "json", "xml", "yaml", "yml", "eml"}},
        {{"text", R::markup, S::webPage}, {"html", "htm"}},
        {{"", R::textLike, S::webPage}, {"xhtml", "xht", "shtml"}},
        {{"", R::none, S::webPage}, {"webarchive"}},
        {{"", R::webLink, S::generic}, {"webloc", "url"}},
        {{"", R::epub, S::epub}, {"epub"}},
        {{"", R::comic, S::comic}, {"cbz", "cbr", "cb7"}},
        {{"", R::subtitles, S::text}, {"srt", "vtt", "itt", "ttml", "dfxp"}},
        {{"spreadsheet", R::office, S::generic}, {"xlsx"}},
        {{"spreadsheet", R::openDocument, S::generic}, {"ods", "ots"}},
        {{"spreadsheet", R::none, S::generic}, {"xls", "numbers"}},
        {{"presentation", R::office, S::generic}, {"pptx"}},
        {{"presentation", R::openDocument, S::generic}, {"odp", "otp"}},
        {{"presentation", R::none, S::generic}, {"ppt", "key"}},
        {{"", R::openDocument, S::generic}, {"otg"}},
        // Source code. "ts" is TypeScript as often as an MPEG transport stream:
        // its bytes decide whether it is read, and it is never shown as video.
        {{"code", R::textLike, S::text},
         {"swift", "js", "ts",  "jsx", "tsx", "py", "rb",  "go",  "rs", "c",  "h",   "m",    "mm",  "cpp", "hpp",
          "cs",    "java", "kt", "php", "sh", "zsh", "bash", "css", "scss", "lua", "pl", "r", "sql", "toml", "ini"}},
        {{"code", R::notebook, S::markdown}, {"ipynb"}},
        {{"", R::textLike, S::text}, textLikeExtensions()},
        // Pictures: vector images are markup, their text read, never recognised from pixels.
        {{"image", R::markup, S::image}, {"svg"}},
        {{"image", R::image, S::image},
         {"png",  "jpg",  "jpeg", "jpe", "tiff", "tif",   "heic", "heif", "heics", "hif", "avif", "avci",
          "webp", "bmp",  "dib",  "gif", "ico",  "icns",  "cur",  "psd",  "tga",   "pct", "pict", "mpo",
          "jp2",  "j2k",  "jpf",  "jpx", "j2c",  "jxl",   "exr",  "hdr",  "pbm",   "pgm", "ppm",  "pfm",
          "sgi",  "dcm",  "dicom", "dng", "arw", "sr2",   "srf",  "cr2",  "cr3",   "crw", "nef",  "nefx",
          "nrw",  "orf",  "ori",  "raf", "rw2",  "rwl",   "pef",  "erf",  "3fr",   "fff", "iiq",  "mos",
          "mrw",  "dcr",  "srw",  "raw", "dxo",  "axr"}},
        // Sound and video
        {{"audio", R::audio, S::media}, {"mp3", "m4a", "aac", "wav", "aiff", "aif", "aifc", "caf", "flac", "opus"}},
        {{"audio", R::none, S::generic}, {"ogg", "wma"}},
        {{"video", R::video, S::media},
         {"mp4", "mov", "m4v", "mpg", "mpeg", "m2ts", "mts", "3gp", "3g2", "avi", "mkv", "webm"}},
        {{"video", R::none, S::generic}, {"wmv", "flv"}},
        // Archives: what they hold is listed.
        {{"archive", R::archiveListing, S::generic}, {"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar"}},
        {{"archive", R::none, S::generic}, {"dmg"}},
    };
}

}  // namespace

const std::vector<Row>& rows() {
    // Built by the first caller, with other threads waiting until it is done. Being const, the
    // vector never reallocates, which keeps pointers to its entries valid.
    static const std::vector<Row> table = makeRows();
    return table;
}

// The match is exact: "pdf" is found, but "PDF" and ".pdf" give null, so callers must lower the
// case and drop the dot first. The entry returned belongs to the table and must not be freed.
const Entry* find(std::string_view extension) {
    // The lambda runs once, on the first call. It calls rows() while building, so the table is
    // complete before the index that points into it.
    static const auto byExtension = [] {
        std::map<std::string_view, const Entry*, std::less<>> made;
        // The row must be taken by reference: the address of a copy's entry would dangle once the
        // loop moved on.
        for (const Row& row : rows()) {
            // emplace keeps an existing key, so if two rows named one extension the earlier row
            // would win here, while the set queries would still consider both.
            for (std::string_view ext : row.extensions) made.emplace(ext, &row.entry);
        }
        return made;
    }();
    const auto found = byExtension.find(extension);
    // Null differs from an entry without a reader: "dmg" yields an entry whose reader is none,
    // whereas an extension in no row yields null.
    return found == byExtension.end() ? nullptr : found->second;
}

// The test is a plain function pointer, so a lambda passed here cannot capture anything. It is
// asked once per row, and a row's extensions go in together or not at all. Testing for the kind
// "archive" joins two rows, the eight listed formats and "dmg", into nine extensions.
std::set<std::string, std::less<>> extensionsWhere(bool (*passes)(const Entry&)) {
    std::set<std::string, std::less<>> set;
    for (const Row& row : rows()) {
        // Each view is copied into an owned string, so the caller may change the set without
        // touching the table.
        if (passes(row.entry)) set.insert(row.extensions.begin(), row.extensions.end());
    }
    return set;
}

// For openDocument this gathers "ods", "ots", "odp", "otp" and "otg" from three rows of differing
// kinds; "odt" is absent because richText reads it. Asking for none returns only the extensions
// listed without a reader, not those missing from the table.
std::set<std::string, std::less<>> extensionsReadBy(Reader reader) {
    std::set<std::string, std::less<>> set;
    for (const Row& row : rows()) {
        if (row.entry.reader == reader) set.insert(row.extensions.begin(), row.extensions.end());
    }
    return set;
}

}  // namespace orvane::FileKindTable
