// Comic archives over libarchive; previews drawn with cairo's PDF surface.

#include "extract/comic_archive.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/file_name.h"
#include "base/log.h"
#include "base/temporary_files.h"
#include "base/text.h"
#include "extract/file_kind_table.h"
#include "extract/readers.h"
#include "extract/text_extractor.h"
#include "extract/xml_document.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Budgets of the three kinds of work: a listing reads only headers, a member read
// inflates one member, an extraction inflates everything.
constexpr auto kListBudget = 30s;
// Wall-clock limit for pulling one member out, used for the metadata file and for the cover page.
constexpr auto kMemberBudget = 60s;
// Applies to a whole unpacking, which previewPDF needs before it can draw a page.
constexpr auto kExtractBudget = 120s;
// A listing keeps every name; past this many members the archive is refused.
constexpr std::size_t kMaxListedEntries = 1'000'000;
// Pages are images: 256 MiB is far above any real page, far below exhausting memory.
constexpr std::size_t kMaxMemberBytes = 256u << 20;
// Everything unpacked for OCR or a preview together; page images barely
// compress, so a 1 GiB comic stays well inside it while a bomb does not.
constexpr std::size_t kMaxUnpackedBytes = 2048u << 20;
// A tenth of the listing's cap, since unpacking writes members to disk where a listing only keeps
// their names.
constexpr std::size_t kMaxUnpackedEntries = 100'000;
// Non-JPEG pages of the preview are scaled to at most this on the longest side.
constexpr int kPreviewMaxPixel = 2400;
// Each preview page is this many points high; its width follows the image.
constexpr double kPreviewPageHeight = 1000;
// A JPEG wider or taller than this is re-encoded rather than embedded as stored.
constexpr int kMaxEmbeddedJpegSide = 30'000;

// The array order is the order of the lines metadataText returns. Each key is spliced into an
// XPath expression as it stands, so its spelling and case must match the XML element exactly.
const char* const kComicInfoKeys[] = {"Title",     "Series",     "Number",    "Volume",      "Year",     "Month",
                                      "Publisher", "Imprint",    "Writer",    "Penciller",   "Inker",    "Colorist",
                                      "Letterer",  "CoverArtist", "Editor",   "Genre",       "Characters", "Teams",
                                      "Locations", "StoryArc",   "SeriesGroup", "Summary",   "Notes"};

// Entries are lower case and without the dot, because pageEntries looks them up with the result of
// lowercasedExtension.
const ExtensionSet& pageExtensions() {
    static const ExtensionSet s{"jpg", "jpeg", "png", "gif", "webp", "tif", "tiff", "bmp", "heic", "avif", "jxl"};
    return s;
}

// Returns a view into `name`, so the caller's string must stay alive and unmoved while the result
// is in use.
std::string_view lastComponent(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The cap on a single member is the same for all three kinds of work; only the time, the member
// count and the byte total differ.
ZipLimits limits(std::chrono::seconds budget, std::size_t maxEntries, std::size_t maxTotal) {
    ZipLimits l;
    l.anyFormat = true;
    l.budget = budget;
    l.maxEntries = maxEntries;
    l.maxEntryBytes = kMaxMemberBytes;
    l.maxTotalBytes = maxTotal;
    return l;
}

// Only a timeout is logged. Other errors reach the caller through the error value or an absent
// result.
void logOverrun(std::string_view mode, ArchiveError error) {
    if (error == ArchiveError::timedOut) log("Orvane: archive ", mode, " overran its time budget — giving up");
}

// One member is read, so the byte total equals the cap of a single member. The member count is
// that of a listing, so an archive whose names could be listed is not refused here for having too
// many.
std::optional<std::string> readMember(const std::string& path, std::string_view name) {
    ArchiveError error = ArchiveError::unreadable;
    auto data = ZipArchive::readMember(path, name, limits(kMemberBudget, kMaxListedEntries, kMaxMemberBytes), &error);
    if (!data) logOverrun("member read", error);
    return data;
}

// The cairo PDF stream into a growing in-memory buffer.
cairo_status_t appendToBuffer(void* closure, const unsigned char* data, unsigned int length) {
    // `closure` is the string previewPDF hands to cairo. It must outlive the PDF surface, since
    // cairo still writes to it when the surface is finished.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A cairo image surface of a decoded bitmap (cairo keeps pixels as xRGB words).
cairo_surface_t* surfaceOf(const Bitmap& bitmap) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.width, bitmap.height);
    // Cairo reports failure through the surface's status rather than a null pointer. The failed
    // surface is returned as it is, and previewPDF checks the status and destroys it.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    // Direct pixel access needs a flush before it and mark_dirty after it, or cairo may work from
    // a stale state of the surface.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < bitmap.height; ++y) {
        // Rows are found by cairo's stride, while source rows are packed. For a width of 3 the
        // source row takes 9 bytes and the cairo row at least 12.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* src = bitmap.rgb.data() + static_cast<std::size_t>(y) * bitmap.width * 3;
        for (int x = 0; x < bitmap.width; ++x, src += 3) {
            // Red goes into bits 16 to 23, green into 8 to 15, blue into 0 to 7. The bytes 255,
            // 128, 0 become 0x00FF8000.
            row[x] = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Cairo calls this once it drops its last use of the JPEG data, which may be after previewPDF has
// released its own reference to the surface.
void freeMimeData(void* data) { delete static_cast<std::string*>(data); }

// A surface that the PDF writer embeds as the JPEG bytes themselves; its pixels
// are never drawn, and stay untouched (zero pages the system does not back).
cairo_surface_t* jpegSurface(std::string&& jpeg, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    // Cairo keeps the pointer without copying the bytes, so they live in a heap string whose
    // address stays fixed until freeMimeData deletes it.
    auto* owned = new std::string(std::move(jpeg));
    if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(owned->data()),
                                    owned->size(), freeMimeData, owned) != CAIRO_STATUS_SUCCESS) {
        // Attaching failed, so cairo has not taken the string over and it must be deleted here.
        // The null result makes previewPDF skip the page.
        delete owned;
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// Turns one unpacked page into a surface the caller must destroy. The result may be null or a
// surface in an error state, so both need checking.
cairo_surface_t* pageSurface(const std::string& file) {
    std::string bytes;
    struct stat st {};
    // The size is tested before reading because readFilePrefix stops at the cap, and a longer file
    // would otherwise arrive cut off.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxMemberBytes) {
        return nullptr;
    }
    const auto read = TextExtractor::detail::readFilePrefix(file, kMaxMemberBytes);
    if (!read) return nullptr;
    bytes = read->data;
    // The frame header only proves the size. Decoding to one pixel also catches damaged picture
    // data, which would otherwise be copied into the PDF unseen. A JPEG that fails one of these
    // tests, say one 40,000 pixels high, goes on to the ordinary decode below.
    if (const auto size = detail::jpegSize(bytes);
        size && size->first <= kMaxEmbeddedJpegSide && size->second <= kMaxEmbeddedJpegSide &&
        ComicArchive::decode(bytes, 1)) {  // a decodable JPEG, checked at the cheapest size
        return jpegSurface(std::move(bytes), size->first, size->second);
    }
    const auto bitmap = ComicArchive::decode(bytes, kPreviewMaxPixel);
    if (!bitmap) return nullptr;
    return surfaceOf(*bitmap);
}

}  // namespace


// Built from the file kind table on the first call and kept, so the returned reference stays
// valid.
const ExtensionSet& ComicArchive::extensions() {
    static const ExtensionSet s = FileKindTable::extensionsReadBy(FileKindTable::Reader::comic);
    return s;
}

namespace ComicArchive {

// An empty result can mean an empty archive or a failure. Only `error` tells them apart, and it is
// left untouched on success.
std::vector<std::string> entries(const std::string& path, ArchiveError* error) {
    ArchiveError why = ArchiveError::unreadable;
    // The byte total of 0 goes with a listing, which reads headers and no member data.
    auto names = ZipArchive::memberNames(path, limits(kListBudget, kMaxListedEntries, 0), &why);
    if (!names) {
        logOverrun("listing", why);
        if (error) *error = why;
        return {};
    }
    for (const std::string& name : *names) {
        if (!isValidUTF8(name)) {
            if (error) *error = ArchiveError::unreadable;
            return {};
        }
    }
    // The move is needed: `*names` is not a plain local variable, so returning it without one
    // would copy the whole list.
    return std::move(*names);
}

std::vector<std::string> pageEntries(const std::string& path) {
    std::vector<std::string> pages;
    // The loop takes names by mutable reference so that accepted ones can be moved out. `file` is
    // a view into `name` and must not be used after that move.
    for (std::string& name : entries(path)) {
        const std::string_view file = lastComponent(name);
        if (file.starts_with('.') || name.find("__MACOSX/") != std::string::npos) continue;
        if (!pageExtensions().contains(lowercasedExtension(file))) continue;
        pages.push_back(std::move(name));
    }
    // Names the comparison holds equal keep their archive order. Digit runs compare by value, so
    // "page2" comes before "page10".
    std::stable_sort(pages.begin(), pages.end(), localizedStandardLess);
    return pages;
}

// Nothing is removed here on failure, so the destination may be left partly filled.
bool extractAll(const std::string& path, const std::string& destination, ArchiveError* error) {
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec) {
        if (error) *error = ArchiveError::unreadable;
        return false;
    }
    ArchiveError why = ArchiveError::unreadable;
    const bool ok =
        ZipArchive::extractAll(path, destination, limits(kExtractBudget, kMaxUnpackedEntries, kMaxUnpackedBytes), &why);
    if (!ok) {
        logOverrun("extraction", why);
        if (error) *error = why;
    }
    return ok;
}

std::optional<std::string> metadataText(const std::string& path) {
    const auto names = entries(path);
    // The file is matched by its last component in any case and any folder, so
    // "Meta/ComicInfo.XML" counts. With several, the first in archive order wins.
    const auto info = std::find_if(names.begin(), names.end(),
                                   [](const std::string& n) { return lowercased(lastComponent(n)) == "comicinfo.xml"; });
    if (info == names.end()) return std::nullopt;
    const auto bytes = readMember(path, *info);
    if (!bytes) return std::nullopt;
    const auto doc = TextExtractor::detail::parseXML(*bytes);
    if (!doc) return std::nullopt;
    std::vector<std::string> lines;
    for (const char* key : kComicInfoKeys) {
        const std::string xpath = std::string("/ComicInfo/") + key;
        const pugi::xml_node node = TextExtractor::detail::selectFirst(*doc, xpath.c_str());
        if (!node) continue;
        const std::string whole = TextExtractor::detail::stringValue(node);
        // `value` is a view into `whole`, which therefore has to be a named string that lives
        // until the line is built.
        const std::string_view value = TextExtractor::detail::trimBlanksAndLineBreaks(whole);
        if (!value.empty()) lines.push_back(std::string(key) + ": " + std::string(value));
    }
    return TextExtractor::detail::joinedOrAbsent(lines, "\n");
}

// Takes the first page in reading order, not in archive order. When that page cannot be decoded
// there is no cover; later pages are not tried.
std::optional<Bitmap> cover(const std::string& path, int maxPixel) {
    const auto pages = pageEntries(path);
    if (pages.empty()) return std::nullopt;
    const auto bytes = readMember(path, pages.front());
    if (!bytes) return std::nullopt;
    return decode(*bytes, maxPixel);
}

// Unpacks the whole archive once, then draws the pages in the order pageEntries gives. This avoids
// a separate pass through the archive for each page.
std::optional<std::string> previewPDF(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxPreviewArchiveBytes) {
        return std::nullopt;
    }
    const PrivateFolder folder("orvane-comic-");
    if (folder.path().empty() || !extractAll(path, folder.path())) return std::nullopt;
    // Page names come from the archive rather than from a walk of the folder, and each is appended
    // to the folder's path to find its file.
    const auto pages = pageEntries(path);
    if (pages.empty()) return std::nullopt;

    std::string pdf;
    // The starting size does not show in the result, because every drawn page sets its own size
    // first.
    cairo_surface_t* target = cairo_pdf_surface_create_for_stream(appendToBuffer, &pdf, 612, 792);
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(target);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(target);
    std::size_t drawn = 0;
    for (const std::string& page : pages) {
        cairo_surface_t* image = pageSurface(folder.path() + "/" + page);
        // A page that cannot be loaded is left out and the rest still make a preview.
        if (!image) continue;
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            continue;
        }
        const double w = cairo_image_surface_get_width(image);
        const double h = std::max(1.0, static_cast<double>(cairo_image_surface_get_height(image)));
        // Scales the width with the height: an image of 1600 by 2400 gives a page about 666.7
        // points wide, and both scale factors below come to 1000 / 2400. The lower bound of 1 on
        // `h` rules out a division by zero.
        const double width = w * kPreviewPageHeight / h;
        // The size must be set before anything is drawn on the page, as cairo applies it to the
        // current page.
        cairo_pdf_surface_set_size(target, width, kPreviewPageHeight);
        cairo_save(cr);
        cairo_scale(cr, width / w, kPreviewPageHeight / h);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        // Restoring undoes the scale, which would otherwise multiply into the next page's, and
        // drops the context's hold on the image.
        cairo_restore(cr);
        cairo_show_page(cr);
        cairo_surface_destroy(image);
        ++drawn;
    }
    cairo_destroy(cr);
    // Finishing writes the end of the PDF into the buffer, so the status and the string mean
    // something only after it.
    cairo_surface_finish(target);
    const bool ok = cairo_surface_status(target) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(target);
    // Without a drawn page cairo would still write one blank page.
    if (!ok || drawn == 0 || pdf.empty()) return std::nullopt;
    return pdf;
}

}  // namespace ComicArchive
}  // namespace orvane
