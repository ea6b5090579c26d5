// The readers that see pages and pictures: PDF text layers with OCR of scanned
// PDFs, OCR of images and of comic pages. These are the only readers that give
// page marks.

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/temporary_files.h"
#include "base/text.h"
#include "extract/comic_archive.h"
#include "extract/machine_codes.h"
#include "extract/ocr.h"
#include "extract/readers.h"
#include "extract/xml_document.h"

namespace orvane::TextExtractor {
namespace {

using Clock = std::chrono::steady_clock;

// OCR of one PDF or comic reads at most this many of the first pages…
constexpr int kOcrPageLimit = 300;
// …for at most this long, keeping what it read when time runs out.
constexpr double kOcrBudgetSeconds = 240;
// Reading stops after the page at which the text passes this many characters.
constexpr std::size_t kPagedTextLimit = 2'000'000;
// A text layer averaging this many characters per page or fewer is a scan.
constexpr std::size_t kScannedCharactersPerPage = 9;
// Pages render with their longest side at most this many pixels, and at most
// at twice their nominal size.
constexpr double kRenderLongestSide = 4000;
constexpr double kMaxRenderScale = 2;
// Images and comic pages are decoded no larger than this for OCR.
constexpr int kOcrImageMaxPixel = 4096;

std::atomic<bool> gComicPageOCR{false};

void silencePoppler() {
    static std::once_flag once;
    // Damaged PDFs make poppler complain on stderr; the outcome already says it.
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds a paged text: each page's text followed by one newline, a mark at its start.
struct PagedBuilder {
    PagedText paged;
    std::size_t characters = 0;
    std::int64_t base = 0;  // characters that will come before this text

    void add(std::string_view text, std::int64_t locator) {
        paged.pages.push_back({base + static_cast<std::int64_t>(characters), locator});
        paged.text += text;
        paged.text += '\n';
        characters += graphemeCount(text) + 1;
    }
    bool full() const { return characters > kPagedTextLimit; }
};

// The layout engine ends every line with a newline and the page with a form
// feed; neither is the page's text.
std::string pageText(const poppler::byte_array& utf8) {
    std::string_view text(utf8.data(), utf8.size());
    while (!text.empty() && (text.back() == '\f' || text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return validUTF8(text);
}

std::optional<Bitmap> renderPage(const poppler::page& page, int& dpi) {
    const poppler::rectf box = page.page_rect(poppler::media_box);
    const double longest = std::max(box.width(), box.height());
    const double scale = longest > 0 ? std::min(kRenderLongestSide / longest, kMaxRenderScale) : kMaxRenderScale;
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_rgb24);
    dpi = static_cast<int>(72 * scale);
    const poppler::image image = renderer.render_page(&page, 72 * scale, 72 * scale);
    if (!image.is_valid() || image.width() < 1 || image.height() < 1) return std::nullopt;
    Bitmap bitmap;
    bitmap.width = image.width();
    bitmap.height = image.height();
    bitmap.rgb.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height * 3);
    const char* data = image.const_data();
    for (int y = 0; y < bitmap.height; ++y) {
        std::memcpy(bitmap.rgb.data() + static_cast<std::size_t>(y) * bitmap.width * 3,
                    data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row(),
                    static_cast<std::size_t>(bitmap.width) * 3);
    }
    return bitmap;
}

// Recognises pages 0, 1… of `count` (at most kOcrPageLimit) into `builder`, page
// by page, until the text is full or the OCR budget has run out, keeping what
// was read by then. `image(i, dpi)` gives page i's picture, and its resolution
// when known; absent skips the page. `what` names the document in the log.
void recognizePages(PagedBuilder& builder, std::size_t count, std::string_view what,
                    const std::function<std::optional<Bitmap>(std::size_t, int&)>& image) {
    const auto start = Clock::now();
    Ocr recognizer;
    // Without language data no page would give text: none is rendered.
    if (!recognizer.isAvailable()) return;
    for (std::size_t i = 0; i < count && i < static_cast<std::size_t>(kOcrPageLimit); ++i) {
        if (secondsSince(start) > kOcrBudgetSeconds) {
            log("Orvane: ", what, "OCR ran past its ", static_cast<int>(kOcrBudgetSeconds), "s budget after ", i,
                " pages — keeping what was read");
            break;
        }
        {
            int dpi = 0;
            const auto bitmap = image(i, dpi);
            if (!bitmap) continue;
            if (const auto text = recognizer.text(*bitmap, dpi)) builder.add(*text, static_cast<std::int64_t>(i));
        }
        if (builder.full()) break;
    }
}

std::optional<PagedText> ocrPDF(const poppler::document& document) {
    PagedBuilder builder;
    recognizePages(builder, static_cast<std::size_t>(std::max(document.pages(), 0)), "",
                   [&](std::size_t i, int& dpi) -> std::optional<Bitmap> {
                       const std::unique_ptr<poppler::page> page(document.create_page(static_cast<int>(i)));
                       if (!page) return std::nullopt;
                       return renderPage(*page, dpi);
                   });
    PagedText& paged = builder.paged;
    paged.text = trimmedTrailing(paged.text);
    if (paged.text.empty()) return std::nullopt;
    return std::move(paged);
}

}  // namespace

void setComicPageOCR(bool enabled) { gComicPageOCR.store(enabled); }
bool comicPageOCR() { return gComicPageOCR.load(); }

namespace detail {

std::optional<PagedText> pdfText(const std::string& path) {
    silencePoppler();
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked()) return std::nullopt;
    const int count = document->pages();
    if (count <= 0) return std::nullopt;
    PagedBuilder builder;
    for (int i = 0; i < count; ++i) {
        const std::unique_ptr<poppler::page> page(document->create_page(i));
        if (page) {
            const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
            builder.add(pageText(utf8), i);
        }
        if (builder.full()) return std::move(builder.paged);
    }
    const std::size_t layerCharacters = graphemeCount(trimmedWhitespace(builder.paged.text));
    if (layerCharacters / static_cast<std::size_t>(count) > kScannedCharactersPerPage) {
        builder.paged.text = trimmedTrailing(builder.paged.text);
        return std::move(builder.paged);
    }
    return ocrPDF(*document);
}

std::optional<PagedText> imageText(const std::string& path) {
    const auto bitmap = downsampledImage(path, kOcrImageMaxPixel);
    if (!bitmap) return std::nullopt;
    Ocr recognizer;
    auto text = recognizer.text(*bitmap);
    // What QR codes and barcodes in the picture hold is its text too, after the words.
    std::vector<std::string> parts;
    if (text && !trimmedWhitespace(*text).empty()) parts.push_back(std::move(*text));
    const OcrImage view{bitmap->rgb.data(), bitmap->width, bitmap->height, 3, bitmap->width * 3};
    for (MachineCode& code : MachineCodes::read(view)) {
        if (!trimmedWhitespace(code.text).empty()) parts.push_back(std::move(code.text));
    }
    auto joined = joinedOrAbsent(parts, "\n\n");
    if (!joined) return text ? std::optional<PagedText>(PagedText{std::move(*text), {}}) : std::nullopt;
    return PagedText{std::move(*joined), {}};
}

std::optional<PagedText> comicText(const std::string& path, bool& tooLarge) {
    std::vector<std::string> parts;
    PagedText result;
    const auto metadata = ComicArchive::metadataText(path);
    if (metadata) parts.push_back(*metadata);
    if (comicPageOCR()) {
        const PrivateFolder folder("orvane-comic-ocr-");
        ArchiveError error = ArchiveError::unreadable;
        if (!folder.path().empty() && ComicArchive::extractAll(path, folder.path(), &error)) {
            const std::vector<std::string> pages = ComicArchive::pageEntries(path);
            PagedBuilder builder;
            builder.base = metadata ? static_cast<std::int64_t>(graphemeCount(*metadata)) + 2 : 0;
            recognizePages(builder, pages.size(), "comic ", [&](std::size_t i, int&) {
                return downsampledImage(folder.path() + "/" + pages[i], kOcrImageMaxPixel);
            });
            std::string ocr = trimmedTrailing(builder.paged.text);
            if (!ocr.empty()) {
                parts.push_back(std::move(ocr));
                result.pages = std::move(builder.paged.pages);
            }
        } else if (error == ArchiveError::tooLarge) {
            // An archive that expands past every cap is a bomb, not a comic.
            tooLarge = true;
            return std::nullopt;
        }
    }
    auto joined = joinedOrAbsent(parts, "\n\n");
    if (!joined) return std::nullopt;
    result.text = std::move(*joined);
    return result;
}

}  // namespace detail
}  // namespace orvane::TextExtractor
