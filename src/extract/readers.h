#pragma once
// What the readers, the entry and the chunker share among themselves. Not for
// use outside src/extract.

#include "base/temporary_string.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/text_extractor.h"

namespace orvane::TextExtractor::detail {

struct FileBytes {
    std::string data;
    bool cut = false;  // the file holds more than was read
};

// At most `maxBytes` from the start of a regular file. Absent for anything that is
// not a regular file (a FIFO would block, a device never ends) or cannot be read.
std::optional<FileBytes> readFilePrefix(const std::string& path, std::size_t maxBytes);

// A file opened for reading and its first byte read, as canReadBytes tests it.
// While one lives on a thread, that thread's readFilePrefix of the same path
// reads through it instead of opening the file again. Of nested ones, the
// innermost serves.
class OpenFile {
public:
    explicit OpenFile(const std::string& path);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // The file opened and the read of its first byte did not fail.
    bool readable() const { return readable_; }
    // This thread's open descriptor for `path`, or -1.
    static int descriptorFor(std::string_view path);

private:
    std::string path_;
    int fd_ = -1;
    bool readable_ = false;
    OpenFile* outer_;
};

// Bytes of unknown encoding to UTF-8: the first of UTF-8, UTF-16 (by its byte-order
// mark or a clear zero-byte pattern) and the 8-bit encodings that gives a non-empty
// text; Latin-1 otherwise.
std::string decode(std::string&& bytes);

// The first bytes of a file are plainly not text: zero bytes that UTF-16 does
// not explain, among control characters that text does not use.
bool isBinaryData(std::string_view head);

// Bytes of a Windows or Mac code page (1252, 10000 for Mac Roman, 437, 932, …) to
// UTF-8; absent when the code page is unknown.
std::optional<std::string> decodeCodePage(std::string_view bytes, int codePage);

// The characters of a word-processing document (rtf, rtfd, doc, docx, odt),
// recognised by its contents rather than its name.
std::optional<std::string> richText(const std::string& path);

// Reader cores over bytes already in memory, one per format.
std::optional<std::string> rtfText(std::string_view rtf);
std::optional<std::string> wordprocessingText(std::string_view documentXml);
std::optional<std::string> openDocumentTextBody(std::string_view contentXml);

// stripHTML over a text the caller owns, without a second buffer.
void stripHTMLInPlace(std::string& markup);

// The length of the text without its trailing Unicode white space.
std::size_t trimmedTrailingLength(std::string_view text);

// The text after its leading Unicode white space.
std::string_view withoutLeadingWhiteSpace(std::string_view text);
template <TemporaryString T> std::string_view withoutLeadingWhiteSpace(T&&) = delete;

// Unicode White_Space, line breaks included.
bool isWhiteSpace(char32_t c);
// Appends one code point as UTF-8.
void appendUTF8(std::string& out, char32_t c);

// The byte offset where character `index` begins (text.size() when index equals
// the character count); absent when the text has fewer characters. Stops early,
// and runs over ASCII without the grapheme machinery.
std::optional<std::size_t> characterOffset(std::string_view text, std::size_t index);

// Members of a container by their names inside it, as read into memory.
using Members = std::map<std::string, std::string, std::less<>>;

// Readers over files. Each gives its text or nothing; the archive readers also
// say, through `tooLarge`, that the container expanded past its caps.
std::optional<PagedText> pdfText(const std::string& path);
std::optional<PagedText> imageText(const std::string& path);
std::optional<PagedText> comicText(const std::string& path, bool& tooLarge);
std::optional<std::string> epubText(const std::string& path, bool& tooLarge);
// pptx, xlsx, odp and ods.
std::optional<std::string> zippedDocumentText(const std::string& path, std::string_view ext, bool& tooLarge);
// `raw` is the decoded file for srt and vtt, absent for the XML kinds.
std::optional<std::string> subtitleText(const std::string& path, std::string_view ext,
                                        const std::optional<std::string>& raw);
std::optional<std::string> archiveListing(const std::string& path, bool& tooLarge);

// Readers over the members of an unpacked container.
std::optional<std::string> pptxText(const Members& members);
std::optional<std::string> xlsxText(const Members& members);
std::optional<std::string> openDocumentText(const Members& members);

}  // namespace orvane::TextExtractor::detail
