#pragma once
// The single road from a file on disk to indexable text: the reader is chosen by
// the file's extension, and every failure comes back as an outcome whose name the
// indexer stores as the file's skip reason. Nothing here throws or keeps state.
// All lengths and offsets are counted in user-perceived characters (extended
// grapheme clusters), never in bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Lower-case extensions without the dot; lookups take a string_view.
using ExtensionSet = std::set<std::string, std::less<>>;

namespace TextExtractor {

// Where one page's text begins within the extracted text.
struct PageMark {
    std::int64_t charOffset = 0;  // characters before the page's first character
    std::int64_t locator = 0;     // 0-based page index (PDF page, comic page image)
    bool operator==(const PageMark&) const = default;
};

struct Outcome {
    enum class Kind { text, unsupportedType, permissionDenied, notDownloaded, noTextFound, tooLarge };
    Kind kind = Kind::noTextFound;
    // Set only for Kind::text.
    std::string text;
    bool truncated = false;
    std::vector<PageMark> pages;

    // "unsupportedType", "permissionDenied", "notDownloaded", "noTextFound" or
    // "tooLarge"; "truncated" for cut text; absent for complete text.
    std::optional<std::string_view> skipReason() const;
};

struct PagedText {
    std::string text;
    std::vector<PageMark> pages;
};

// Reads `path` into text or says why it cannot. Blocks as long as the reader needs.
Outcome extractDetailed(const std::string& path);

// Builds the tables every extraction of a text consults, which are otherwise
// built by the first: a process forked after the call shares them.
void prepare();

// Chooses the reader by extension and normalises its text (outer whitespace
// dropped, at most kMaxTextCharacters kept). No size, permission or placeholder
// checks. Absent when no reader applies or it found no text.
std::optional<PagedText> extractPaged(const std::string& path);

// Text longer than this many characters is cut to it.
inline constexpr std::size_t kMaxTextCharacters = 2'000'000;

// The file's bytes are on this machine and at least one can be read.
bool canReadBytes(const std::string& path);

// While one lives, the first read on this thread that takes in the whole of
// the file at `path` (up to its end, its size the same after the read as the
// bytes read) hands those bytes to `seen`, for what else is derived from the
// file's content (its fingerprint) without reading it again. Of nested
// scopes, the innermost watches.
class WholeFileWatch {
public:
    WholeFileWatch(std::string path, std::function<void(std::string_view bytes)> seen);
    ~WholeFileWatch();
    WholeFileWatch(const WholeFileWatch&) = delete;
    WholeFileWatch& operator=(const WholeFileWatch&) = delete;

    // Called by the readers with each whole read of a file (no-op without a matching watch).
    static void offer(std::string_view path, int fd, std::string_view bytes);

private:
    std::string path_;
    std::function<void(std::string_view)> seen_;
    WholeFileWatch* outer_;
};
// The file is to be treated as non-text: a zero byte in its first 8192 bytes, or unreadable.
bool looksBinary(const std::string& path);


// Decodes a text file of any common encoding; reads at most its first 48 MiB.
std::optional<std::string> plainText(const std::string& path);
// Markup reduced to its text: script and style blocks and all tags become one
// space each, and six common entities are decoded. Whitespace is kept as it is.
std::string stripHTML(std::string_view markup);
// The text without trailing Unicode white space.
std::string trimmedTrailing(std::string_view text);

// The documents of an EPUB book (raw markup) in reading order: the spine's, or
// every markup file by path when the spine cannot be read. Empty when the book
// cannot be read.
std::vector<std::string> epubDocuments(const std::string& path);

// Whether comic pages are recognised as well as their metadata read. The app
// mirrors the user default "ocrComicPages" here; off until set.
void setComicPageOCR(bool enabled);
bool comicPageOCR();

const ExtensionSet& plainTextExtensions();
const ExtensionSet& richTextExtensions();
const ExtensionSet& htmlExtensions();
const ExtensionSet& imageExtensions();
const ExtensionSet& pdfExtensions();
const ExtensionSet& epubExtensions();
const ExtensionSet& audioExtensions();
const ExtensionSet& videoExtensions();
// Of the video extensions, the containers that need more than the application's
// own readers, both read from one table (text_extractor.cpp): those whose text
// can be read only through the external media tool, and those the player opens
// but cannot find its way in (no length, no seeking), so they are converted
// into MP4 before they play.
const ExtensionSet& containersNeedingMediaTool();
const ExtensionSet& containersThePlayerCannotSeek();
// Every extension some reader is meant for (link files, "ts" and text-like
// extensions excepted).
ExtensionSet supportedExtensions();

}  // namespace TextExtractor

namespace ComicArchive {
const ExtensionSet& extensions();
}

namespace DocumentReaders {
const ExtensionSet& officeExtensions();
const ExtensionSet& openDocumentExtensions();
const ExtensionSet& notebookExtensions();
const ExtensionSet& archiveExtensions();
const ExtensionSet& subtitleExtensions();
// The cells of a Jupyter notebook: markdown as it is, code fenced with its
// outputs after it. Absent when the file is no notebook or holds no text, and
// when it holds more values or nests deeper than these (logged with why): a
// file of millions of tiny values would take gigabytes as a parsed tree.
inline constexpr std::size_t kMaxNotebookValues = 4'000'000;
inline constexpr std::size_t kMaxNotebookDepth = 64;
std::optional<std::string> notebookText(const std::string& path);
// Whether an extension no reader knows names a text or source-code type, so that
// the file may be read as plain text. False for the empty extension.
bool isTextLike(std::string_view extension);
}  // namespace DocumentReaders

}  // namespace orvane
