/*
 * Recognises text in images with one tesseract engine that is loaded at construction and reused by
 * every later call. Image files and encoded bytes have their header checked against the pixel caps
 * first, then are decoded by Leptonica, brought to a usable depth and size, repacked as grey or
 * RGB rows and handed through `text` to `lines`; callers with raw pixels enter at `text`, `lines`
 * or `words`. Each recognition sets the image, recognises, reads the results and clears them from
 * the shared engine, so calls on one instance must not overlap. Without an engine the results are
 * empty or absent.
 */
#include "extract/ocr.h"

#include "base/log.h"
#include "base/text.h"

#include <allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultLanguage = "eng";
// Encoded images larger than this are refused before decoding.
constexpr std::size_t kMaxEncodedBytes = 256 * 1024 * 1024;
// Below this, tesseract's own guess at the resolution is better than ours.
constexpr int kMinUsefulDpi = 70;

// The folders where Debian's tesseract language packages put their data.
std::vector<fs::path> tessdataFolders() {
    // The order is the priority: `installedLanguages` stops at the first folder that holds models,
    // so the user's own TESSDATA_PREFIX must come first.
    std::vector<fs::path> folders;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) folders.emplace_back(prefix);
    folders.emplace_back("/usr/share/tesseract-ocr/5/tessdata");
    folders.emplace_back("/usr/share/tesseract-ocr/4.00/tessdata");
    folders.emplace_back("/usr/share/tessdata");
    return folders;
}

// ISO 639-1 language of the locale to tesseract's ISO 639-2 model names.
const char* tesseractLanguage(std::string_view code) {
    // Several codes may share a model, as "nb", "nn" and "no" do. English has no entry because
    // `defaultLanguages` looks for it separately.
    static constexpr std::pair<std::string_view, const char*> kTable[] = {
        {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"}, {"nl", "nld"},
        {"sv", "swe"}, {"da", "dan"}, {"nb", "nor"}, {"nn", "nor"}, {"no", "nor"}, {"fi", "fin"},
        {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"}, {"hu", "hun"}, {"ro", "ron"}, {"el", "ell"},
        {"ru", "rus"}, {"uk", "ukr"}, {"bg", "bul"}, {"tr", "tur"}, {"ja", "jpn"}, {"ko", "kor"},
        {"zh", "chi_sim"}, {"ar", "ara"}, {"he", "heb"}, {"hi", "hin"}, {"ca", "cat"}, {"hr", "hrv"},
        {"sl", "slv"}, {"sr", "srp"}, {"lt", "lit"}, {"lv", "lav"}, {"et", "est"}, {"vi", "vie"},
        {"th", "tha"}, {"id", "ind"}};
    for (const auto& [iso, tess] : kTable) {
        if (iso == code) return tess;
    }
    return nullptr;
}

// The first variable that is set and not empty decides alone: "de_AT.UTF-8" gives "de", and
// LC_ALL=C gives "C", which matches no model, without LANG being asked.
std::string localeLanguageCode() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view v(value);
        return std::string(v.substr(0, v.find_first_of("_.@")));
    }
    return {};
}

// English and the locale's language, those of them that are installed; with
// neither, the first installed language, so that a machine with only other
// packs still reads something.
std::string defaultLanguages() {
    const auto installed = Ocr::installedLanguages();
    const auto has = [&](std::string_view language) {
        return std::find(installed.begin(), installed.end(), language) != installed.end();
    };
    // With "deu", "eng" and "osd" installed and a German locale the result is "eng+deu"; without
    // "eng" it is "deu".
    std::string languages = has(kDefaultLanguage) ? kDefaultLanguage : "";
    if (const char* extra = tesseractLanguage(localeLanguageCode()); extra && extra != languages && has(extra)) {
        if (!languages.empty()) languages += '+';
        languages += extra;
    }
    if (!languages.empty()) return languages;
    for (const auto& language : installed) {
        // "osd" is tesseract's data for detecting orientation and script; it cannot read text, so
        // it never serves as the fallback.
        if (language != "osd") return language;
    }
    return {};
}

// `pixDestroy` takes the address of a pointer in order to null it; the by-value parameter provides
// one.
struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Both limits are needed: 20000 × 20000 passes the side test but has 400 million pixels and is
// refused, while 10000 × 10000 is exactly at the cap and passes.
bool withinDecodingCaps(int width, int height) {
    return width > 0 && height > 0 && width <= kOcrMaxImageSide && height <= kOcrMaxImageSide &&
           static_cast<std::int64_t>(width) * height <= kOcrMaxImagePixels;
}

// Brings a decoded image to 8 or 32 bits per pixel, at most `maxPixel` on its
// longest side, which is what the recogniser reads.
PixPtr prepared(PixPtr pix, int maxPixel) {
    // Callers pass the decoder's result in unchecked, so a failed decode ends here.
    if (!pix) return nullptr;
    const int depth = pixGetDepth(pix.get());
    // With a colormap even 8-bit pixels are palette indices, not grey levels, so they are
    // converted too; so is a 1-bit scan.
    if (pixGetColormap(pix.get()) || (depth != 8 && depth != 32)) {
        pix.reset(pixConvertTo32(pix.get()));
        if (!pix) return nullptr;
    }
    const int longest = std::max(pixGetWidth(pix.get()), pixGetHeight(pix.get()));
    // Only ever shrinks, and a `maxPixel` of zero or less turns scaling off. A 4000 × 3000 image
    // with `maxPixel` 2000 gets the factor 0.5 and becomes 2000 × 1500.
    if (maxPixel > 0 && longest > maxPixel) {
        const float factor = static_cast<float>(maxPixel) / static_cast<float>(longest);
        pix.reset(pixScale(pix.get(), factor, factor));
    }
    return pix;
}

}  // namespace

struct Ocr::Engine {
    tesseract::TessBaseAPI api;
};

Ocr::Ocr(std::string languages) : languages_(std::move(languages)) {
    // Leptonica reports every undecodable file on stderr; a bad file is an
    // ordinary outcome here, said by the absent result.
    static std::once_flag quiet;
    // The severity applies to the whole process, so setting it once serves all instances.
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });
    if (languages_.empty()) languages_ = defaultLanguages();
    if (languages_.empty()) return;
    // Kept local until it is fully set up: a failed Init leaves `engine_` null, which is what
    // `isAvailable` and the recognising methods test.
    auto engine = std::make_unique<Engine>();
    if (engine->api.Init(nullptr, languages_.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        log("Orvane: OCR languages ", languages_, " could not be loaded");
        return;
    }
    // The recogniser's own chatter ("Estimating resolution…") is no use to us.
    engine->api.SetVariable("debug_file", "/dev/null");
    // Pages, slides and photographs hold several blocks of text: let the
    // recogniser find them rather than read the image as one block.
    engine->api.SetPageSegMode(tesseract::PSM_AUTO);
    engine_ = std::move(engine);
}

Ocr::~Ocr() {
    if (engine_) engine_->api.End();
}

bool Ocr::isAvailable() const { return engine_ != nullptr; }

// The caps are tested before the row length, which keeps width times bytes per pixel at 80000 or
// less, so the product cannot overflow. Rows may be longer than that, for padded images.
bool readable(const OcrImage& image) {
    return image.pixels && withinDecodingCaps(image.width, image.height) &&
           (image.bytesPerPixel == 1 || image.bytesPerPixel == 3 || image.bytesPerPixel == 4) &&
           image.bytesPerRow >= image.width * image.bytesPerPixel;
}

std::vector<OcrLine> Ocr::lines(const OcrImage& image, int dpi) {
    std::vector<OcrLine> result;
    if (!engine_ || !readable(image)) return result;

    auto& api = engine_->api;
    // Where the process was started without kOcrProcessEnvironment, at least
    // the teams without a fixed size stay on this thread.
    omp_set_num_threads(1);
    api.SetImage(image.pixels, image.width, image.height, image.bytesPerPixel, image.bytesPerRow);
    // Has to follow SetImage, since the resolution belongs to the image just set. With 0 for an
    // unknown resolution tesseract estimates it.
    if (dpi >= kMinUsefulDpi) api.SetSourceResolution(dpi);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return result;
    }
    // The iterator reads the engine's own page results, so Clear may come only after the loop.
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    constexpr auto level = tesseract::RIL_TEXTLINE;
    // The loop reads before it advances, so an empty page must be kept out of it.
    if (it && !it->Empty(level)) {
        do {
            std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
            // In a do-while, `continue` still evaluates the condition, so a skipped line advances
            // the iterator.
            if (!raw) continue;
            std::string text(trimmedWhitespace(raw.get()));
            if (text.empty()) continue;
            OcrLine line;
            line.text = std::move(text);
            int left = 0, top = 0, right = 0, bottom = 0;
            // A line without a box keeps its text with a zero box; `words` drops such a word
            // instead.
            if (it->BoundingBox(level, &left, &top, &right, &bottom)) {
                line.x = left;
                line.y = top;
                line.width = right - left;
                line.height = bottom - top;
            }
            line.confidence = it->Confidence(level);
            result.push_back(std::move(line));
        } while (it->Next(level));
    }
    api.Clear();
    return result;
}

namespace {

// What tesseract's progress monitor asks between words.
bool askCancelled(void* question, int) { return (*static_cast<const std::function<bool()>*>(question))(); }

}  // namespace

std::vector<OcrWord> Ocr::words(const OcrImage& image, const std::function<bool()>& cancelled) {
    std::vector<OcrWord> result;
    if (!engine_ || !readable(image)) return result;

    auto& api = engine_->api;
    omp_set_num_threads(1);
    api.SetImage(image.pixels, image.width, image.height, image.bytesPerPixel, image.bytesPerRow);
    tesseract::ETEXT_DESC monitor;
    if (cancelled) {
        monitor.cancel = &askCancelled;
        // The monitor carries a plain function pointer and a `void*`, so the address of the
        // caller's function travels through it. The cast only fits the field's type:
        // `askCancelled` turns it back to const. `cancelled` outlives the monitor, which is local
        // to this call.
        monitor.cancel_this = const_cast<std::function<bool()>*>(&cancelled);
    }
    // Asked once more after Recognize returns, so that a cancelled run gives nothing rather than
    // part of a page.
    if (api.Recognize(&monitor) != 0 || (cancelled && cancelled())) {
        api.Clear();
        return result;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    int line = -1;
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
            std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!raw) continue;
            std::string text(trimmedWhitespace(raw.get()));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (text.empty() || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
            result.push_back(OcrWord{std::move(text), left, top, right - left, bottom - top, std::max(line, 0)});
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    return result;
}

std::optional<std::string> Ocr::text(const OcrImage& image, int dpi) {
    std::string joined;
    // A failed recognition and a blank page both come back as no lines, so both end as an absent
    // text.
    for (const auto& line : lines(image, dpi)) {
        if (!joined.empty()) joined.push_back('\n');
        joined += line.text;
    }
    joined = std::string(trimmedWhitespace(joined));
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::optional<std::string> Ocr::text(const Bitmap& image, int dpi) {
    // The caps also reject negative sizes before the casts to `size_t` could wrap them. The byte
    // count must match exactly: 100 × 50 pixels need 15000.
    if (!withinDecodingCaps(image.width, image.height) ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        return std::nullopt;
    }
    return text(OcrImage{image.rgb.data(), image.width, image.height, 3, image.width * 3}, dpi);
}

namespace {

std::optional<std::string> recognisePix(Ocr& ocr, PixPtr pix, int maxPixel) {
    pix = prepared(std::move(pix), maxPixel);
    if (!pix) return std::nullopt;
    const int width = pixGetWidth(pix.get());
    const int height = pixGetHeight(pix.get());
    const int depth = pixGetDepth(pix.get());
    // Leptonica keeps pixels in 32-bit words with the first pixel in the most
    // significant byte; repack them into plain rows of grey or RGB bytes.
    const int bytesPerPixel = depth == 8 ? 1 : 3;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * bytesPerPixel);
    const l_uint32* data = pixGetData(pix.get());
    // Leptonica pads each row to whole 32-bit words: a 10 pixel wide grey row takes 3 words, 12
    // bytes. Rows are therefore stepped by this count, not by the width.
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        std::uint8_t* out = rows.data() + static_cast<std::size_t>(y) * width * bytesPerPixel;
        for (int x = 0; x < width; ++x) {
            if (depth == 8) {
                out[x] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
            } else {
                l_int32 r = 0, g = 0, b = 0;
                extractRGBValues(line[x], &r, &g, &b);
                out[3 * x] = static_cast<std::uint8_t>(r);
                out[3 * x + 1] = static_cast<std::uint8_t>(g);
                out[3 * x + 2] = static_cast<std::uint8_t>(b);
            }
        }
    }
    // The decoded image is released before the slow recognition, so that only the repacked copy
    // occupies memory meanwhile. `rows` must live until `text` returns.
    pix.reset();
    return ocr.text(OcrImage{rows.data(), width, height, bytesPerPixel, width * bytesPerPixel});
}

}  // namespace

std::optional<std::string> Ocr::textOfFile(const std::string& path, int maxPixel) {
    if (!engine_) return std::nullopt;
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, cmap = 0;
    // Reads the header alone, so an oversized image is turned away before `pixRead` allocates its
    // pixels.
    if (pixReadHeader(path.c_str(), &format, &width, &height, &bps, &spp, &cmap) != 0) return std::nullopt;
    if (!withinDecodingCaps(width, height)) return std::nullopt;
    return recognisePix(*this, PixPtr(pixRead(path.c_str())), maxPixel);
}

std::optional<std::string> Ocr::textOfEncoded(const std::string& bytes, int maxPixel) {
    if (!engine_ || bytes.empty() || bytes.size() > kMaxEncodedBytes) return std::nullopt;
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(data, bytes.size(), &format, &width, &height, &bps, &spp, &cmap) != 0) return std::nullopt;
    if (!withinDecodingCaps(width, height)) return std::nullopt;
    return recognisePix(*this, PixPtr(pixReadMem(data, bytes.size())), maxPixel);
}

std::vector<std::string> Ocr::installedLanguages() {
    std::vector<std::string> languages;
    for (const auto& folder : tessdataFolders()) {
        std::error_code ec;
        // The error code overloads do not throw: a folder that does not exist sets `ec` and the
        // loop body never runs.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".traineddata") languages.push_back(it->path().stem().string());
        }
        // Folders are not merged; the first one with any model supplies the whole list.
        if (!languages.empty()) break;
    }
    // Directory order is unspecified; sorting makes the "first installed language" of
    // `defaultLanguages` the same on each run.
    std::sort(languages.begin(), languages.end());
    return languages;
}

}  // namespace orvane
