// Extension sets of the document readers, and the text-type test for extensions
// no reader claims.

#include "base/text.h"
#include "extract/text_extractor.h"

namespace orvane {


namespace DocumentReaders {

const ExtensionSet& officeExtensions() {
    static const ExtensionSet s{"pptx", "xlsx"};
    return s;
}
const ExtensionSet& openDocumentExtensions() {
    // With their templates, the same packages.
    static const ExtensionSet s{"odp", "ods", "otp", "ots", "otg"};
    return s;
}
const ExtensionSet& notebookExtensions() {
    static const ExtensionSet s{"ipynb"};
    return s;
}
const ExtensionSet& archiveExtensions() {
    static const ExtensionSet s{"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar"};
    return s;
}
const ExtensionSet& subtitleExtensions() {
    static const ExtensionSet s{"srt", "vtt", "itt", "ttml", "dfxp"};
    return s;
}

bool isTextLike(std::string_view extension) {
    // Extensions registered for plain text, structured text and source code. A
    // fixed table rather than the desktop's MIME database: what gets indexed must
    // not depend on which packages happen to be installed.
    static const ExtensionSet textTypes{
        // prose and markup
        "adoc", "asciidoc", "rst", "org", "tex", "ltx", "latex", "bib", "sty", "cls", "texi", "nfo", "diz",
        "me", "readme", "1st", "man", "mdown", "mkd", "mkdn", "textile", "wiki", "pod", "rdoc", "xhtml",
        "xht", "shtml", "mht", "opml", "rss", "atom", "xsl", "xslt", "xsd", "dtd", "wsdl", "rdf", "kml", "gpx",
        "plist", "strings", "po", "pot", "ics", "ifb", "vcf", "vcard", "vcs", "ldif", "mbox", "emlx", "nws",
        "sub", "sbv", "lrc", "ass", "ssa",
        // data and configuration
        "ini", "cfg", "conf", "config", "cnf", "properties", "toml", "env", "reg", "inf", "desktop", "service",
        "jsonl", "ndjson", "json5", "geojson", "webmanifest", "har", "sql", "graphql", "gql", "proto", "csl",
        "diff", "patch", "rej", "lock", "gitignore", "gitattributes", "editorconfig", "npmrc", "htaccess",
        // source code
        "c", "h", "cc", "cpp", "cxx", "c++", "hh", "hpp", "hxx", "h++", "inl", "ipp", "m", "mm", "swift", "java",
        "kt", "kts", "scala", "sc", "groovy", "gradle", "clj", "cljs", "cljc", "edn", "cs", "csx", "fs", "fsi",
        "fsx", "vb", "vbs", "bas", "py", "pyw", "pyi", "pyx", "rb", "rbw", "rake", "gemspec", "pl", "pm", "t",
        "php", "phtml", "js", "mjs", "cjs", "jsx", "tsx", "coffee", "dart", "go", "rs", "zig",
        "nim", "v", "sv", "svh", "vhd", "vhdl", "d", "lua", "r", "rmd", "jl", "hs", "lhs", "ml", "mli", "elm",
        "erl", "hrl", "ex", "exs", "lisp", "lsp", "cl", "el", "scm", "ss", "rkt", "f", "for", "f77", "f90",
        "f95", "f03", "pas", "pp", "dpr", "ada", "adb", "ads", "asm", "s", "nasm", "sh", "bash", "zsh", "ksh",
        "csh", "tcsh", "fish", "ps1", "psm1", "psd1", "bat", "cmd", "awk", "sed", "tcl", "vim", "make", "mk",
        "mak", "cmake", "ninja", "bzl", "bazel", "nix", "dockerfile", "tf", "hcl", "css", "scss", "sass", "less",
        "styl", "vue", "svelte", "astro", "hbs", "mustache", "jinja", "j2", "twig", "erb", "ejs", "haml", "pug",
        "glsl", "vert", "frag", "hlsl", "metal", "cu", "cuh", "cl", "sol", "move", "wat", "ll", "applescript",
        "m4", "ac", "am", "in", "y", "yy", "l", "lex", "g4", "ebnf", "abnf", "qml", "pro", "pri", "ui",
        "xaml", "csproj", "vcxproj", "sln", "pbxproj", "xcconfig", "entitlements", "storyboard", "xib"};
    if (extension.empty()) return false;
    return textTypes.contains(lowercased(extension));
}

}  // namespace DocumentReaders
}  // namespace orvane
