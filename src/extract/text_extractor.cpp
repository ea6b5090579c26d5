// The extraction entry: outcome, extension sets, the dispatch to the readers and
// the normalisation of their text.

#include "extract/text_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_name.h"
#include "base/text.h"
#include "extract/file_kind_table.h"
#include "extract/readers.h"
#include "extract/web_link.h"

namespace orvane::TextExtractor {
namespace {

using detail::characterOffset;

// Size caps checked before any reading; each is a strict "greater than".
constexpr std::uint64_t kRichTextMaxBytes = 157'286'400;    // 150 MiB
constexpr std::uint64_t kImageMaxBytes = 524'288'000;       // 500 MiB
constexpr std::uint64_t kEpubMaxBytes = 262'144'000;        // 250 MiB
constexpr std::uint64_t kComicMaxBytes = 1'073'741'824;     // 1 GiB
constexpr std::uint64_t kOfficeMaxBytes = 262'144'000;      // 250 MiB
// Text with more characters than this is reported truncated.
constexpr std::size_t kTruncatedAboveCharacters = 1'999'999;
// The zero-byte test of text-like files looks this far.
constexpr std::size_t kBinarySniffBytes = 8192;

// `tooLarge` is set by the archive readers when a container expands past its caps.
using Reader = std::optional<PagedText> (*)(const std::string& path, std::string_view ext, bool& tooLarge);

std::optional<PagedText> textOnly(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    return PagedText{std::move(*text), {}};
}

std::optional<PagedText> readPlain(const std::string& path, std::string_view, bool&) { return textOnly(plainText(path)); }
std::optional<PagedText> readRich(const std::string& path, std::string_view, bool&) {
    return textOnly(detail::richText(path));
}
std::optional<PagedText> readMarkup(const std::string& path, std::string_view, bool&) {
    auto text = plainText(path);
    if (!text) return std::nullopt;
    detail::stripHTMLInPlace(*text);
    return PagedText{std::move(*text), {}};
}
std::optional<PagedText> readWebLink(const std::string& path, std::string_view, bool&) {
    return textOnly(WebLink::target(path));
}
std::optional<PagedText> readPDF(const std::string& path, std::string_view, bool&) { return detail::pdfText(path); }
std::optional<PagedText> readImage(const std::string& path, std::string_view, bool&) {
    return detail::imageText(path);
}
std::optional<PagedText> readComic(const std::string& path, std::string_view, bool& tooLarge) {
    return detail::comicText(path, tooLarge);
}
std::optional<PagedText> readEpub(const std::string& path, std::string_view, bool& tooLarge) {
    return textOnly(detail::epubText(path, tooLarge));
}
std::optional<PagedText> readZippedDocument(const std::string& path, std::string_view ext, bool& tooLarge) {
    return textOnly(detail::zippedDocumentText(path, ext, tooLarge));
}
std::optional<PagedText> readNotebook(const std::string& path, std::string_view, bool&) {
    return textOnly(DocumentReaders::notebookText(path));
}
std::optional<PagedText> readArchiveListing(const std::string& path, std::string_view, bool& tooLarge) {
    return textOnly(detail::archiveListing(path, tooLarge));
}
std::optional<PagedText> readSubtitles(const std::string& path, std::string_view ext, bool&) {
    const bool xml = ext == "itt" || ext == "ttml" || ext == "dfxp";
    return textOnly(detail::subtitleText(path, ext, xml ? std::nullopt : plainText(path)));
}
std::optional<PagedText> readUnnamedText(const std::string& path, std::string_view, bool&) {
    return textOnly(plainText(path));
}

// Whether a file whose name has no extension holds text: no NUL in its first
// bytes and valid UTF-8 there (a sequence the sniff cut short aside).
bool holdsUnnamedText(const std::string& path) {
    const auto head = detail::readFilePrefix(path, kBinarySniffBytes);
    if (!head || head->data.find('\0') != std::string::npos) return false;
    std::string_view bytes = head->data;
    if (head->cut) {
        // Drop the lead byte of a sequence that runs past the sniff, and its continuation bytes.
        std::size_t back = 0;
        while (back < 3 && back < bytes.size() && (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80) {
            ++back;
        }
        if (back < bytes.size() && static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) >= 0xC0) {
            bytes.remove_suffix(back + 1);
        }
    }
    return isValidUTF8(bytes);
}

std::optional<PagedText> readTextLike(const std::string& path, std::string_view ext, bool&) {
    if (!DocumentReaders::isTextLike(ext)) return std::nullopt;
    if (looksBinary(path)) return std::nullopt;
    return textOnly(plainText(path));
}

using namespace std::string_view_literals;

bool hasMagic(std::string_view head, std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

// An ISO media file (MP4, QuickTime, HEIF) opens with the size of its first
// box, far below 2^24, and the box type "ftyp".
bool isMediaBox(std::string_view head) { return hasMagic(head, "\0"sv) && hasMagic(head, "ftyp", 4); }

bool isPictureData(std::string_view head) {
    static constexpr std::string_view kMagic[] = {"\x89PNG\r\n\x1A\n", "\xFF\xD8\xFF", "GIF87a", "GIF89a",
                                                  "II*\0"sv, "MM\0*"sv};
    for (const auto magic : kMagic) {
        if (hasMagic(head, magic)) return true;
    }
    const bool webp = hasMagic(head, "RIFF") && hasMagic(head, "WEBP", 8);
    // A bitmap's two reserved words are zero.
    const bool bitmap = hasMagic(head, "BM") && hasMagic(head, "\0\0\0\0"sv, 6);
    const bool heif = isMediaBox(head) && (hasMagic(head, "heic", 8) || hasMagic(head, "heix", 8) ||
                                           hasMagic(head, "mif1", 8) || hasMagic(head, "avif", 8));
    return webp || bitmap || heif;
}

// Archives, recordings, programs, databases and office containers: never text.
bool isOtherFormatData(std::string_view head) {
    static constexpr std::string_view kMagic[] = {
        "PK\x03\x04", "\x1F\x8B", "\x7F" "ELF", "SQLite format 3\0"sv, "OggS\0"sv, "fLaC", "\x1A\x45\xDF\xA3",
        "7z\xBC\xAF\x27\x1C", "Rar!\x1A\x07", "\xFD" "7zXZ\0"sv, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1",
    };
    for (const auto magic : kMagic) {
        if (hasMagic(head, magic)) return true;
    }
    const bool tagged = hasMagic(head, "ID3") && head.size() > 4 && head[3] >= 2 && head[3] <= 4 && head[4] == 0;
    const bool riff = hasMagic(head, "RIFF") && (hasMagic(head, "WAVE", 8) || hasMagic(head, "AVI ", 8));
    return tagged || riff || isMediaBox(head);
}

// The reader for a file named as text: a picture or a PDF under a text name is
// read as what it is, and other data is not read as text at all.
Reader readerForContent(const std::string& path, Reader asText) {
    const auto head = detail::readFilePrefix(path, kBinarySniffBytes);
    if (!head) return asText;
    const std::string_view bytes = head->data;
    if (isPictureData(bytes)) return readImage;
    if (hasMagic(bytes, "%PDF-")) return readPDF;
    if (isOtherFormatData(bytes) || detail::isBinaryData(bytes)) return nullptr;
    return asText;
}

// The reader of a file named with this extension, and whether it is named as
// text (those readers first look at what the file's bytes hold).
struct Choice {
    Reader read;
    bool asText = false;
};

Choice choiceFor(std::string_view ext) {
    using R = FileKindTable::Reader;
    const FileKindTable::Entry* entry = FileKindTable::find(ext);
    // Makefile, README, LICENSE, .bashrc: extractDetailed has looked at their bytes.
    if (!entry && ext.empty()) return {readUnnamedText};
    switch (entry ? entry->reader : R::textLike) {
    case R::plainText: return {readPlain, true};
    case R::richText: return {readRich};
    case R::markup: return {readMarkup, true};
    case R::pdf: return {readPDF};
    case R::epub: return {readEpub};
    case R::comic: return {readComic};
    case R::image: return {readImage};
    case R::webLink: return {readWebLink};
    case R::office:
    case R::openDocument: return {readZippedDocument};
    case R::notebook: return {readNotebook};
    case R::archiveListing: return {readArchiveListing};
    case R::subtitles: return {readSubtitles};
    case R::none:
    case R::audio:
    case R::video:
    case R::textLike: break;
    }
    return {readTextLike, true};
}

// Leading white space, trailing white space, the character cap; marks follow the text.
std::optional<PagedText> normalised(PagedText paged) {
    std::string& text = paged.text;
    const std::string_view rest = detail::withoutLeadingWhiteSpace(text);
    const auto dropped =
        static_cast<std::int64_t>(graphemeCount(std::string_view(text).substr(0, text.size() - rest.size())));
    std::string_view body = rest.substr(0, detail::trimmedTrailingLength(rest));
    if (body.empty()) return std::nullopt;

    std::vector<PageMark> marks;
    marks.reserve(paged.pages.size());
    for (PageMark mark : paged.pages) {
        mark.charOffset -= dropped;
        if (mark.charOffset >= 0) marks.push_back(mark);
    }
    if (const auto cut = characterOffset(body, kMaxTextCharacters); cut && *cut < body.size()) {
        body = body.substr(0, *cut);
        std::erase_if(marks, [](const PageMark& m) {
            return m.charOffset >= static_cast<std::int64_t>(kMaxTextCharacters);
        });
    }
    // A 48 MiB read keeps at most its first 2,000,000 characters: when most of the
    // buffer would be dead weight, what is kept moves to a buffer of its own;
    // otherwise it is trimmed in place.
    const std::size_t lead = static_cast<std::size_t>(body.data() - text.data());
    if (body.size() < text.size() / 2) {
        text = std::string(body);
    } else {
        text.resize(lead + body.size());
        text.erase(0, lead);
    }
    paged.pages = std::move(marks);
    return paged;
}

// Whether the text of a file named with this extension is read at all (sound
// and video are transcribed by the media pass, not here).
bool hasReader(std::string_view ext) {
    using R = FileKindTable::Reader;
    const FileKindTable::Entry* entry = FileKindTable::find(ext);
    return entry && entry->reader != R::none && entry->reader != R::audio && entry->reader != R::video;
}

std::optional<PagedText> readNormalised(const std::string& path, std::string_view ext, bool& tooLarge) {
    const Choice choice = choiceFor(ext);
    const Reader read = choice.asText ? readerForContent(path, choice.read) : choice.read;
    if (!read) return std::nullopt;
    auto paged = read(path, ext, tooLarge);
    if (!paged || tooLarge) return std::nullopt;
    return normalised(std::move(*paged));
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string_view> Outcome::skipReason() const {
    switch (kind) {
        case Kind::text: return truncated ? std::optional<std::string_view>("truncated") : std::nullopt;
        case Kind::unsupportedType: return "unsupportedType";
        case Kind::permissionDenied: return "permissionDenied";
        case Kind::notDownloaded: return "notDownloaded";
        case Kind::noTextFound: return "noTextFound";
        case Kind::tooLarge: return "tooLarge";
    }
    return std::nullopt;
}

Outcome extractDetailed(const std::string& path) {
    using Kind = Outcome::Kind;
    const std::string ext = lowercasedExtension(path);
    // A name without an extension (Makefile, README, .bashrc, "--") says nothing of the format: the bytes decide.
    const bool unnamed = ext.empty();
    if (!hasReader(ext) && !unnamed) return {Kind::unsupportedType};
    if (::access(path.c_str(), R_OK) != 0) return {Kind::permissionDenied};

    // A rich-text bundle is a folder; its text lives in TXT.rtf.
    const std::string content = (ext == "rtfd" && isDirectory(path)) ? path + "/TXT.rtf" : path;
    struct stat st {};
    if (::stat(content.c_str(), &st) == 0) {
        // A folder, FIFO, socket or device has no text and must not be opened:
        // reading a FIFO would block the extraction forever.
        if (!S_ISREG(st.st_mode)) return {Kind::noTextFound};
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size == 0) return {Kind::noTextFound};
        const bool tooLarge =
            (richTextExtensions().contains(ext) && size > kRichTextMaxBytes) ||
            (imageExtensions().contains(ext) && size > kImageMaxBytes) ||
            (epubExtensions().contains(ext) && size > kEpubMaxBytes) ||
            (ComicArchive::extensions().contains(ext) && size > kComicMaxBytes) ||
            ((DocumentReaders::officeExtensions().contains(ext) || DocumentReaders::openDocumentExtensions().contains(ext)) &&
             size > kOfficeMaxBytes);
        if (tooLarge) return {Kind::tooLarge};
    }
    // Held open while it is read: the readers that read it themselves need not open it again.
    const detail::OpenFile opened(content);
    if (unnamed && opened.readable() && !holdsUnnamedText(path)) return {Kind::unsupportedType};
    if (!opened.readable()) return {Kind::notDownloaded};

    bool tooLarge = false;
    auto paged = readNormalised(path, ext, tooLarge);
    if (tooLarge) return {Kind::tooLarge};
    if (!paged || paged->text.empty()) return {Kind::noTextFound};
    Outcome outcome{Kind::text};
    outcome.truncated = characterOffset(paged->text, kTruncatedAboveCharacters + 1).has_value();
    if (paged->text.find('\0') != std::string::npos) {
        // Every removed NUL shifts the characters after it, so the marks would point wrong.
        std::erase(paged->text, '\0');
        paged->pages.clear();
        // Text made only of NULs and white space has nothing to index.
        const bool blank = std::all_of(paged->text.begin(), paged->text.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        });
        if (blank) return {Kind::noTextFound};
    }
    outcome.text = std::move(paged->text);
    outcome.pages = std::move(paged->pages);
    return outcome;
}

void prepare() {
    (void)FileKindTable::find("txt");
    (void)normalised(PagedText{" Prepared te\u0301xt ", {}});
}

std::optional<PagedText> extractPaged(const std::string& path) {
    bool tooLarge = false;
    return readNormalised(path, lowercasedExtension(path), tooLarge);
}

bool canReadBytes(const std::string& path) { return detail::OpenFile(path).readable(); }

bool looksBinary(const std::string& path) {
    const auto head = detail::readFilePrefix(path, kBinarySniffBytes);
    return !head || head->data.find('\0') != std::string::npos;
}

namespace detail {

namespace {

// Code points whose grapheme-cluster class is Other, Control, CR, LF, LV or LVT
// (emoji included) are "plain": between two plain code points there is always a
// character boundary, CR LF aside. Marks, joiners, prepended signs, regional
// indicators and Hangul jamo are not, and only the stretches around them need
// the full segmentation rules.
bool plainForGraphemes(char32_t c) {
    switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_OTHER:
        case U_GCB_CONTROL:
        case U_GCB_CR:
        case U_GCB_LF:
        case U_GCB_LV:
        case U_GCB_LVT: return true;
        default: return false;
    }
}

// The test above for the Basic Multilingual Plane, one bit a code point, built once.
const std::vector<bool>& plainBMP() {
    static const std::vector<bool> table = [] {
        std::vector<bool> bits(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) bits[c] = plainForGraphemes(c);
        return bits;
    }();
    return table;
}

// The code point at `i` and its length in bytes; false for an ill-formed sequence,
// which the segmentation rules then decide like any other stretch that is not plain.
bool plainAt(std::string_view text, std::size_t i, std::size_t& length) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto lead = s[i];
    if (lead < 0x80) {
        length = 1;
        return true;
    }
    int32_t k = 0;
    UChar32 c;
    U8_NEXT(s + i, k, static_cast<int32_t>(std::min<std::size_t>(text.size() - i, 4)), c);
    length = static_cast<std::size_t>(k);
    if (c < 0) return false;
    return c < 0x10000 ? plainBMP()[static_cast<std::size_t>(c)] : plainForGraphemes(static_cast<char32_t>(c));
}

// The high bit of each of the eight bytes at `i` that is not ASCII or is CR.
std::uint64_t stopBits(std::string_view text, std::size_t i) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const std::uint64_t cr = word ^ 0x0D0D0D0D0D0D0D0Du;  // a zero byte where the byte is CR
    return (word | ((cr - 0x0101010101010101u) & ~cr)) & 0x8080808080808080u;
}

// How many of the eight bytes at `i` lead with ASCII other than CR (8 when all do).
std::size_t asciiLeadWithoutCR(std::string_view text, std::size_t i) {
    const std::uint64_t stop = stopBits(text, i);
    // Little-endian: the lowest flagged byte is the first stop in memory order.
    static_assert(std::endian::native == std::endian::little);
    return stop == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(stop)) / 8;
}

}  // namespace

std::optional<std::size_t> characterOffset(std::string_view text, std::size_t index) {
    const std::size_t n = text.size();
    std::size_t i = 0, count = 0;  // `i` is always at a character boundary
    std::size_t length = 0;
    while (count < index) {
        if (i >= n) return std::nullopt;
        // A run of ASCII without CR is one character a byte, save its last byte when a
        // non-ASCII code point follows (which may be a mark that joins it). Most
        // text is long runs of it: sixteen bytes at a time first.
        const std::size_t runStart = i;
        while (i + 17 <= n && index - count - (i - runStart) >= 16 &&
               (stopBits(text, i) | stopBits(text, i + 8)) == 0 && static_cast<unsigned char>(text[i + 16]) < 0x80) {
            i += 16;
        }
        count += i - runStart;
        if (count == index) break;
        if (i + 8 <= n) {
            const std::size_t lead = asciiLeadWithoutCR(text, i);
            const std::size_t after = i + lead;
            const bool joinable = after == n ? false : static_cast<unsigned char>(text[after]) >= 0x80;
            const std::size_t take = std::min(lead - (joinable && lead > 0 ? 1 : 0), index - count);
            if (take > 0) {
                i += take;
                count += take;
                continue;
            }
        }
        if (plainAt(text, i, length)) {
            const std::size_t next = i + length;
            if (next == n) return count + 1 == index ? std::optional<std::size_t>(n) : std::nullopt;
            std::size_t nextLength = 0;
            if (plainAt(text, next, nextLength)) {
                // CR LF is one character; after LF comes a boundary whatever follows.
                i = (text[i] == '\r' && text[next] == '\n') ? next + 1 : next;
                ++count;
                continue;
            }
        }
        // A stretch that is not plain: run the segmentation rules from `i` to the
        // next boundary between two plain code points, which no rule reaches across.
        std::size_t end = i + std::max<std::size_t>(length, 1);
        bool previousPlain = false;
        while (end < n) {
            std::size_t step = 0;
            const bool plain = plainAt(text, end, step);
            if (plain && previousPlain && !(text[end - 1] == '\r' && text[end] == '\n')) break;
            previousPlain = plain;
            end += step;
        }
        const std::string_view window = text.substr(i, end - i);
        const std::size_t characters = graphemeCount(window);
        if (count + characters > index) return i + graphemeOffset(window, index - count);
        count += characters;
        i = end;
    }
    return i;
}

}  // namespace detail

// Extension sets: views of the file-kind table, built once on first use
// (thread-safe as function statics).

namespace {
using KindReader = FileKindTable::Reader;
}  // namespace

const ExtensionSet& plainTextExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(KindReader::plainText);
    return s;
}
const ExtensionSet& richTextExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(KindReader::richText);
    return s;
}
const ExtensionSet& htmlExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsWhere(
        [](const FileKindTable::Entry& e) { return e.reader == KindReader::markup && e.shown == FileKindTable::Shown::webPage; });
    return s;
}
const ExtensionSet& imageExtensions() {
    // The pictures, vector images among them, whose text is read as markup.
    static const ExtensionSet s =
        FileKindTable::extensionsWhere([](const FileKindTable::Entry& e) { return e.shown == FileKindTable::Shown::image; });
    return s;
}
const ExtensionSet& pdfExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(KindReader::pdf);
    return s;
}
const ExtensionSet& epubExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(KindReader::epub);
    return s;
}
const ExtensionSet& audioExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(KindReader::audio);
    return s;
}
const ExtensionSet& videoExtensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(KindReader::video);
    return s;
}
namespace {

struct MediaContainer {
    std::string_view extension;
    bool needsMediaTool;
    bool playerCannotSeek;
};
// The player's column was tried with its own back end on generated clips: MP4,
// MOV and AVI files play, seek and report their length; Matroska and WebM files
// play from the start but report no length and ignore every seek.
constexpr MediaContainer kMediaContainers[] = {
    {"mkv", true, true},
    {"webm", true, true},
    {"avi", true, false},
};

ExtensionSet mediaContainers(bool MediaContainer::*column) {
    ExtensionSet set;
    for (const auto& container : kMediaContainers) {
        if (container.*column) set.emplace(container.extension);
    }
    return set;
}

}  // namespace

const ExtensionSet& containersNeedingMediaTool() {
    static const ExtensionSet s = mediaContainers(&MediaContainer::needsMediaTool);
    return s;
}
const ExtensionSet& containersThePlayerCannotSeek() {
    static const ExtensionSet s = mediaContainers(&MediaContainer::playerCannotSeek);
    return s;
}

ExtensionSet supportedExtensions() {
    return FileKindTable::extensionsWhere([](const FileKindTable::Entry& e) {
        switch (e.reader) {
        case KindReader::none:
        case KindReader::webLink:
        case KindReader::textLike:
        case KindReader::audio:
        case KindReader::video: return false;
        default: return true;
        }
    });
}

}  // namespace orvane::TextExtractor
