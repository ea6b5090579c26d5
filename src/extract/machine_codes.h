#pragma once
// QR codes and barcodes in a picture, read through zxing-cpp: what each one
// holds, its kind and where it lies, so a preview can offer it.

#include "extract/ocr.h"

#include <string>
#include <vector>

namespace orvane {

struct MachineCode {
    std::string text;    // what the code holds, as UTF-8
    std::string format;  // "QRCode", "EAN-13", …
    int x = 0, y = 0, width = 0, height = 0;  // the smallest box around it, in the image's pixels
};

namespace MachineCodes {

// Every code found in the picture (grey, RGB or RGBA rows); empty when there
// is none or the picture is past the OCR pixel caps.
std::vector<MachineCode> read(const OcrImage& image);

}  // namespace MachineCodes

}  // namespace orvane
