#pragma once
// The decisions behind an image preview, apart from any window: how large the
// picture is drawn at a zoom, and Live Text — which recognised word lies under
// the pointer, what a selection copies, and what a code found in the picture
// offers.

#include "extract/machine_codes.h"
#include "extract/ocr.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

namespace ImagePreviewRules {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// The picture (w × h points) in a pane of W × H at `zoomPercent`: it fills the
// box of the pane × zoom / 100 as far as its proportions allow, scaled up or
// down; a picture or box of no size is drawn as the box.
Size pictureSize(Size picture, Size pane, double zoomPercent);

// Live Text reads a copy no longer than this on its longest side: enough for
// text a person can read on screen, and a fraction of a photograph's cost.
inline constexpr int kAnalysisLongSide = 2000;
// Pictures are shown from a copy no longer than this (zoom goes to 200 %).
inline constexpr int kShownLongSide = 4096;

}  // namespace ImagePreviewRules

namespace LiveText {

// The word whose box holds the point (in the analysed picture's pixels),
// with a margin of a fifth of the word's height around it; absent elsewhere.
std::optional<std::size_t> wordContaining(const std::vector<OcrWord>& words, double x, double y);
// The word nearest to the point, for a selection dragged past the words;
// absent only when there are none.
std::optional<std::size_t> nearestWord(const std::vector<OcrWord>& words, double x, double y);
// The words from `first` to `last` (either order) in reading order: a space
// between words of one line, a line break between lines.
std::string selectedText(const std::vector<OcrWord>& words, std::size_t first, std::size_t last);

// What a code in the picture offers: its page, when it holds an http or https
// address (which opens only on a click), else its text to copy.
struct CodeOffer {
    std::string title;                // the chip's words: "QR code: …" or "Barcode: …", shortened
    std::string tip;                  // what a click does
    std::optional<std::string> link;  // the address a click opens
    std::string copied;               // what a click copies when there is no link
};
CodeOffer offer(const MachineCode& code);

}  // namespace LiveText

}  // namespace orvane
