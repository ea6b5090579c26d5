// PageRecognizer over libtesseract.

#include "extract/ocr_pages.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/text.h"

namespace orvane {
namespace {

constexpr const char* kDefaultTessdata = "/usr/share/tesseract-ocr/5/tessdata";
// Below this, tesseract's own guess at the resolution is better than ours.
constexpr int kMinUsefulDpi = 70;

// Used only to look for the locale's model in `languages`; Init is given a null path and finds its
// data by itself.
std::string tessdataFolder() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return kDefaultTessdata;
}

// ISO 639-1 language of the locale to tesseract's ISO 639-2 model names.
const char* tesseractLanguage(std::string_view code) {
    // A code without an entry, "en" among them, gives null, and `languages` then stays with "eng"
    // alone.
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

// "pt_BR.UTF-8" gives "pt". The first non-empty variable settles it, even when its language has no
// model.
std::string localeLanguageCode() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view v(value);
        return std::string(v.substr(0, v.find_first_of("_.@")));
    }
    return {};
}

}  // namespace

struct PageRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

// Loads nothing: the models are loaded by the first `recognize` call that gets a usable image.
PageRecognizer::PageRecognizer() = default;
PageRecognizer::~PageRecognizer() {
    if (engine_) engine_->api.End();
}

// The locale's model is added only if its file can be read, so a German locale gives "eng+deu" or
// just "eng". English is requested unchecked.
std::string PageRecognizer::languages() {
    std::string langs = "eng";
    const char* extra = tesseractLanguage(localeLanguageCode());
    if (extra && ::access((tessdataFolder() + "/" + extra + ".traineddata").c_str(), R_OK) == 0) {
        langs += "+";
        langs += extra;
    }
    return langs;
}

std::optional<std::string> PageRecognizer::recognize(const Bitmap& image, int dpi) {
    // The sides are tested before the casts, so a negative one cannot wrap. The pixels must be
    // tightly packed RGB: 200 × 100 needs exactly 60000 bytes.
    if (failed_ || image.width < 1 || image.height < 1 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        return std::nullopt;
    }
    if (!engine_) {
        auto engine = std::make_unique<Engine>();
        // Its diagnostics ("Estimating resolution…") are noise in our log.
        engine->api.SetVariable("debug_file", "/dev/null");
        if (engine->api.Init(nullptr, languages().c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
            // Remembered for the object's lifetime, so a document of many pages does not repeat a
            // failing load for each page.
            failed_ = true;
            return std::nullopt;
        }
        engine->api.SetPageSegMode(tesseract::PSM_AUTO);
        // Stored only after Init succeeded; a non-null `engine_` therefore means loaded models.
        engine_ = std::move(engine);
    }
    tesseract::TessBaseAPI& api = engine_->api;
    // Where the process was started without kOcrProcessEnvironment, at least
    // the teams without a fixed size stay on this thread.
    omp_set_num_threads(1);
    api.SetImage(image.rgb.data(), image.width, image.height, 3, image.width * 3);
    // Comes after SetImage because the resolution applies to the image that was set.
    if (dpi >= kMinUsefulDpi) api.SetSourceResolution(dpi);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return std::nullopt;
    }
    std::string text;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            // `continue` goes to the loop condition, so the iterator still moves on past a line
            // without text.
            if (!line) continue;
            std::string_view value = trimmedWhitespace(line.get());
            if (value.empty()) continue;
            if (!text.empty()) text += '\n';
            // `value` points into `line`, which is freed at the end of this pass, so the
            // characters are copied now.
            text += value;
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    // Drops the image and its results but keeps the models, which lets the next page start without
    // loading them again. `text` already holds its own copy.
    api.Clear();
    const std::string_view trimmed = trimmedWhitespace(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace orvane
