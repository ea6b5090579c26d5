#pragma once
// What the application makes of a file from its extension, in one table
// (file_kind_table.cpp): the kind a search filters it by, the reader its text
// comes from, how its preview shows it and how its text is set as pages. The
// readers, the previews, printing and the search's kind filter all read it, so
// they cannot disagree about a file.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::FileKindTable {

// The reader a file's text comes from.
enum class Reader {
    none,            // no text is read
    plainText,       // text in any common encoding
    richText,        // word-processor documents
    markup,          // web pages and vector images: their text without the tags
    pdf,
    epub,
    comic,           // a comic book's details, and its pages when they are recognised
    image,           // the words recognised in a picture
    webLink,         // the address a saved link holds
    office,          // zipped office documents
    openDocument,    // OpenDocument packages and their templates
    notebook,        // a Jupyter notebook's cells
    archiveListing,  // the names an archive holds
    subtitles,
    audio,           // speech, transcribed by the media pass
    video,           // speech and the words of its frames
    textLike,        // text or source code, read when its first bytes are no binary data
};

// How the preview shows a file.
enum class Shown { generic, pdf, image, markdown, webPage, text, epub, comic, media };

// How a file's text is set as pages: in the reader's fonts, or the chosen
// preview font (prose); always in the document's own fonts (document); in the
// code font, or the chosen preview font (code).
enum class Typeface { code, prose, document };

struct Entry {
    std::string_view kind;  // the search's kind by its stored name ("pdf", "audio", …); empty: none
    Reader reader = Reader::none;
    Shown shown = Shown::generic;
    Typeface typeface = Typeface::code;
};

struct Row {
    Entry entry;
    std::vector<std::string_view> extensions;  // lower case
};

// Every row; each extension is named by one row only.
const std::vector<Row>& rows();

// The entry of a lower-case extension; null for an extension the table does not
// name (read as text when its bytes are text, shown by the generic preview).
const Entry* find(std::string_view extension);

// The extensions whose entry passes, and those one reader reads, for callers
// that keep a set.
std::set<std::string, std::less<>> extensionsWhere(bool (*passes)(const Entry&));
std::set<std::string, std::less<>> extensionsReadBy(Reader reader);

}  // namespace orvane::FileKindTable
