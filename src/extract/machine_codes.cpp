// Finds QR codes and barcodes in a picture by letting zxing-cpp read the caller's pixels in place,
// then reduces each valid hit to its text, format name and an upright box. The macro must come
// before the zxing-cpp header, because it makes text() give UTF-8 rather than wide characters.
#define ZX_USE_UTF8 1
#include "extract/machine_codes.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>

namespace orvane::MachineCodes {

std::vector<MachineCode> read(const OcrImage& image) {
    std::vector<MachineCode> codes;
    if (!readable(image)) return codes;
    // A pixel size other than 1 or 3 bytes is read as four bytes, with the fourth ignored.
    const ZXing::ImageFormat format = image.bytesPerPixel == 1   ? ZXing::ImageFormat::Lum
                                      : image.bytesPerPixel == 3 ? ZXing::ImageFormat::RGB
                                                                 : ZXing::ImageFormat::RGBX;
    const ZXing::ImageView view(image.pixels, image.width, image.height, format, image.bytesPerRow);
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    try {
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
            if (!result.isValid()) continue;
            const auto& corners = result.position();
            // Corners of a turned code follow no fixed left or top order, so the box grows from
            // the first one: (10,5), (30,8), (28,27), (8,24) give x 8, y 5, width 22, height 22.
            int left = corners[0].x, right = left, top = corners[0].y, bottom = top;
            for (const auto& corner : corners) {
                left = std::min(left, corner.x);
                right = std::max(right, corner.x);
                top = std::min(top, corner.y);
                bottom = std::max(bottom, corner.y);
            }
            codes.push_back(MachineCode{result.text(), ZXing::ToString(result.format()), left, top, right - left,
                                        bottom - top});
        }
    } catch (const std::exception&) {
        // A hostile picture that trips the reader holds no code we can offer.
        codes.clear();
    }
    return codes;
}

}  // namespace orvane::MachineCodes
