#pragma once
// Optical character recognition of one image through tesseract: its text as
// lines in reading order, with each line's box for selectable text.
//
// An `Ocr` holds a loaded recogniser (loading costs a tenth of a second or so,
// recognising a page much more), so one instance serves a run of images. It is
// used by one thread at a time; make one per thread for parallel work.
//
// Debian's tesseract runs parts of each recognition on OpenMP threads that
// spin while they wait. Beside other busy processes that spinning costs many
// times the work itself, so a process that recognises text beside other work
// (the extraction worker, the tests) should be started with OMP_THREAD_LIMIT=1:
// OpenMP reads it once, when the library loads, so it cannot be set from here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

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

class Ocr {
public:
    // `languages` as tesseract names them, joined with "+" ("eng", "eng+deu");
    // empty picks the default (English when installed, else the first installed).
    explicit Ocr(std::string languages = {});
    ~Ocr();
    Ocr(const Ocr&) = delete;
    Ocr& operator=(const Ocr&) = delete;

    // False when no language data could be loaded; every recognition then gives nothing.
    bool isAvailable() const;
    const std::string& languages() const { return languages_; }

    // The recognised lines of the image in reading order, empty lines dropped.
    std::vector<OcrLine> lines(const OcrImage& image);

    // The lines joined with "\n" and trimmed; absent when nothing was recognised.
    std::optional<std::string> text(const OcrImage& image);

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

// Pixel caps for decoding untrusted images before recognition: larger images
// are refused before their pixels are allocated.
inline constexpr int kOcrMaxImageSide = 20000;
inline constexpr std::int64_t kOcrMaxImagePixels = 100'000'000;

}  // namespace orvane
