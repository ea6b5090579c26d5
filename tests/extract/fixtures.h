#pragma once
// Small generated files for the extraction tests: a private temporary folder
// removed at the end of each test, and ZIP containers written with libarchive.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // Writes `bytes` to `name` inside the folder and returns the full path.
    std::string write(std::string_view name, std::string_view bytes) const;
    std::string zip(std::string_view name, const std::vector<std::pair<std::string, std::string>>& members) const;
    // Any libarchive write format by name ("7zip", "ustar", …).
    std::string archive(std::string_view name, const char* format,
                        const std::vector<std::pair<std::string, std::string>>& members) const;

private:
    std::string path_;
};

// A PDF with one page of 612 × 792 points per entry, each showing its lines of
// text (an empty entry gives a blank page).
std::string textPDF(const std::vector<std::vector<std::string>>& pages);
// A scan: a PDF page holding only a picture of the words, no text layer.
std::string scannedPDF(const std::string& words);
// PNG of black words on white, large enough to be read by OCR.
std::string wordsPNG(const std::string& words, int width = 900, int height = 260);
// PNG of a QR code holding `text`, on white with a quiet margin.
std::string qrPNG(const std::string& text, int size = 400);
// A deterministic colourful picture (shapes, gradients) that differs per seed.
std::string picturePNG(int seed, int width = 480, int height = 320);
// The image re-encoded: "jpeg" at a quality, "png", or any format the image
// library writes by its suffix ("tif", "avif", "jxl"; empty when it cannot);
// scaled by `scale` first.
std::string reencoded(const std::string& image, const char* format, int quality = 90, double scale = 1.0);

// UTF-16 code units of an ASCII or BMP UTF-8 text, as bytes.
std::string utf16(std::u16string_view text, bool littleEndian);

}  // namespace orvane::test
