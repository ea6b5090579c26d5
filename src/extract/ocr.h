#pragma once
// Optical character recognition through tesseract: the text of an image (a
// rendered PDF page, a comic page, a photograph, a video frame) as lines in
// reading order, with each line's box for selectable text.
//
// An `Ocr` loads its language models once (a tenth of a second or so;
// recognising a page costs much more), so one instance serves a run of images,
// such as every page of a document. It is used by one thread at a time; make
// one per thread for parallel work.
//
// Languages: English, plus the installed language pack that matches the user's
// locale (LC_ALL, LC_MESSAGES, LANG), so a German user's scans are read with
// German as well.
//
// Threads: Debian's tesseract splits each page over OpenMP teams of a fixed size
// whose threads spin while they wait; beside other busy processes that made a
// page twenty to fifty times slower. A process that recognises text beside other
// work (the extraction worker, the tests, the benchmarks) is to be started with
// kOcrProcessEnvironment: OpenMP reads it only when the process starts, so it
// cannot be set from here. Each page then runs on one core and parallelism comes
// from whole files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/bitmap.h"

namespace orvane {

inline constexpr const char* kOcrProcessEnvironment = "OMP_THREAD_LIMIT=1";

// Pixels laid out row after row: 1 byte per pixel (grey), 3 (RGB) or 4 (RGBA).
struct OcrImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int bytesPerRow = 0;
};

struct OcrLine {
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;  // in the image's pixels
    float confidence = 0;                     // 0…100
};

// One recognised word, for text a person selects in a picture.
struct OcrWord {
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;  // in the image's pixels
    int line = 0;                             // words of one line share it; lines count up in reading order
};

class Ocr {
public:
    // `languages` as tesseract names them, joined with "+" ("eng", "eng+deu");
    // empty picks English and the locale's language, as far as they are installed.
    explicit Ocr(std::string languages = {});
    ~Ocr();
    Ocr(const Ocr&) = delete;
    Ocr& operator=(const Ocr&) = delete;

    // False when no language data could be loaded; every recognition then gives nothing.
    bool isAvailable() const;
    const std::string& languages() const { return languages_; }

    // The recognised lines of the image in reading order, empty lines dropped;
    // empty for an image past the pixel caps or with rows shorter than its width.
    // `dpi` is the image's resolution when known (rendered pages), else 0.
    std::vector<OcrLine> lines(const OcrImage& image, int dpi = 0);

    // The recognised words in reading order with their boxes. `cancelled` is
    // asked while the recogniser works; once it answers true the recognition
    // stops and the result is empty.
    std::vector<OcrWord> words(const OcrImage& image, const std::function<bool()>& cancelled = {});

    // The lines joined with "\n" and trimmed; absent when nothing was recognised.
    std::optional<std::string> text(const OcrImage& image, int dpi = 0);
    // The same for a decoded picture; absent when its pixels do not match its size.
    std::optional<std::string> text(const Bitmap& image, int dpi = 0);

    // Decodes an image file (JPEG, PNG, PPM, TIFF…), shrinks it to at most
    // `maxPixel` on its longest side and recognises it; absent when it cannot be
    // decoded, is larger than the decoding caps, or holds no text.
    std::optional<std::string> textOfFile(const std::string& path, int maxPixel);
    // The same for an encoded image held in memory.
    std::optional<std::string> textOfEncoded(const std::string& bytes, int maxPixel);

    // The languages whose data is installed, e.g. {"eng", "osd"}.
    static std::vector<std::string> installedLanguages();

private:
    struct Engine;
    std::string languages_;
    std::unique_ptr<Engine> engine_;
};

// Pixel caps for recognising untrusted images: larger images are refused
// before their pixels are allocated.
inline constexpr int kOcrMaxImageSide = 20000;
inline constexpr std::int64_t kOcrMaxImagePixels = 100'000'000;

// Rows that can be read for text or codes: grey, RGB or RGBA, within the caps,
// each row at least as long as the width says.
bool readable(const OcrImage& image);

}  // namespace orvane
