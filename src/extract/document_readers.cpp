// Extension sets of the document readers, and the text-type test for extensions
// no reader claims.

#include "base/text.h"
#include "extract/file_kind_table.h"
#include "extract/text_extractor.h"

namespace orvane {


namespace DocumentReaders {

// This set and the four below are built from the file kind table on first use and then kept. An
// extension is added or moved in that table, not here.
const ExtensionSet& officeExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(FileKindTable::Reader::office);
    return s;
}
const ExtensionSet& openDocumentExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(FileKindTable::Reader::openDocument);
    return s;
}
const ExtensionSet& notebookExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(FileKindTable::Reader::notebook);
    return s;
}
const ExtensionSet& archiveExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(FileKindTable::Reader::archiveListing);
    return s;
}
const ExtensionSet& subtitleExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(FileKindTable::Reader::subtitles);
    return s;
}

// False for an extension the table does not know and for one that belongs to another reader.
bool isTextLike(std::string_view extension) {
    if (extension.empty()) return false;
    // The extension is lowercased before the lookup, so "TXT" and "txt" find the same entry. An
    // unknown extension gives a null entry.
    const FileKindTable::Entry* entry = FileKindTable::find(lowercased(extension));
    return entry && entry->reader == FileKindTable::Reader::textLike;
}

}  // namespace DocumentReaders
}  // namespace orvane
