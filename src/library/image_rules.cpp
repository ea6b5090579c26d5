/*
 * Pure arithmetic and text rules for showing an image and the text and codes recognised in it,
 * with no state kept between calls. Word lookups return indices into the caller's list, and two
 * such indices delimit the text that a selection copies. The hit test and the nearest-word search
 * are separate, so a point off the words can still yield an index.
 */
#include "library/image_rules.h"

#include "base/text.h"
#include "extract/web_link.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

namespace ImagePreviewRules {

Size pictureSize(Size picture, Size pane, double zoomPercent) {
    const Size box{pane.width * zoomPercent / 100, pane.height * zoomPercent / 100};
    if (picture.width <= 0 || picture.height <= 0 || box.width <= 0 || box.height <= 0) return box;
    // The smaller ratio keeps both sides inside the box: 4000 × 3000 in a 1000 × 600 box gives
    // min(0.25, 0.2) = 0.2, so 800 × 600.
    const double scale = std::min(box.width / picture.width, box.height / picture.height);
    return Size{scale * picture.width, scale * picture.height};
}

}  // namespace ImagePreviewRules

namespace LiveText {

namespace {

// Words are hit a little outside their ink, as text in a document is.
constexpr double kHitMarginOfHeight = 0.2;
// The chip shows this many characters of a code's text, then an ellipsis.
constexpr std::size_t kChipCharacters = 40;

double distanceTo(const OcrWord& word, double x, double y) {
    // Zero between the word's edges, else the gap to the nearer one: for a word from 10 to 30, x =
    // 35 gives max(0, -25, 5) = 5.
    const double dx = std::max({0.0, word.x - x, x - (word.x + word.width)});
    const double dy = std::max({0.0, word.y - y, y - (word.y + word.height)});
    return std::hypot(dx, dy);
}

}  // namespace

std::optional<std::size_t> wordContaining(const std::vector<OcrWord>& words, double x, double y) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const OcrWord& word = words[i];
        const double margin = word.height * kHitMarginOfHeight;
        // Margins of neighbouring words can overlap; the earlier word in the list then wins.
        if (x >= word.x - margin && x <= word.x + word.width + margin && y >= word.y - margin &&
            y <= word.y + word.height + margin) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> nearestWord(const std::vector<OcrWord>& words, double x, double y) {
    std::optional<std::size_t> nearest;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double distance = distanceTo(words[i], x, y);
        // Strictly less, so the earlier word wins a tie.
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

std::string selectedText(const std::vector<OcrWord>& words, std::size_t first, std::size_t last) {
    if (words.empty()) return {};
    if (first > last) std::swap(first, last);
    // Only `last` is clamped; when both indices lie past the end, the loop never runs and the text
    // is empty.
    last = std::min(last, words.size() - 1);
    std::string text;
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first) text += words[i].line == words[i - 1].line ? " " : "\n";
        text += words[i].text;
    }
    return text;
}

CodeOffer offer(const MachineCode& code) {
    CodeOffer result;
    const std::string kind = code.format == "QRCode" || code.format == "MicroQRCode" ? "QR code" : "Barcode";
    std::string shown(trimmedWhitespace(code.text));
    if (const std::size_t line = shown.find_first_of("\r\n"); line != std::string::npos) shown = shown.substr(0, line) + "\u2026";
    // Counts graphemes, not bytes, so no visible character is split; an ellipsis added above for a
    // line break is cut off here and replaced by one.
    if (graphemeCount(shown) > kChipCharacters) shown = graphemePrefix(shown, kChipCharacters) + "\u2026";
    result.title = kind + ": " + shown;
    if (auto link = WebLink::webAddress(std::string(trimmedWhitespace(code.text)))) {
        result.tip = "Open " + *link + " in the web browser";
        result.link = std::move(link);
    } else {
        result.tip = "Copy what the " + kind + " holds";
        // Copies the text untrimmed, unlike the title and the link test.
        result.copied = code.text;
    }
    return result;
}

}  // namespace LiveText

}  // namespace orvane
