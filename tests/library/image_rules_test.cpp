// How a picture is fitted to the pane, and what Live Text selects, copies and offers.
#include "library/image_rules.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

using ImagePreviewRules::Size;

// The box is the pane times the zoom in percent, and the picture is scaled by the smaller of the
// two ratios. For 50x100 in 400x300 these are 8 and 3, so it is drawn at 150x300. A picture
// without a size fills the box: 400 at 150 percent gives 600.
TEST(ImagePreviewRules, ThePictureFillsTheZoomedPaneAsItsProportionsAllow) {
    struct Case {
        Size picture, pane;
        double zoom;
        Size drawn;
    };
    for (const Case& c : std::vector<Case>{
             {{100, 50}, {400, 400}, 100, {400, 200}},     // scaled up, centred vertically by the pane
             {{2000, 1000}, {400, 400}, 200, {800, 400}},  // twice the pane: scrolls sideways
             {{50, 100}, {400, 300}, 100, {150, 300}},
             {{0, 0}, {400, 400}, 150, {600, 600}},        // no size: the box itself
             {{100, 50}, {0, 400}, 100, {0, 400}},
         }) {
        EXPECT_EQ(ImagePreviewRules::pictureSize(c.picture, c.pane, c.zoom), c.drawn)
            << c.picture.width << "x" << c.picture.height << " at " << c.zoom;
    }
}

TEST(LiveText, ASelectionCopiesItsWordsInReadingOrderAcrossLines) {
    // After the text come left, top, width and height, then the line number. Words of one line are
    // joined by a blank, and a change of line number gives a line break.
    const std::vector<OcrWord> words{{"HELLO", 10, 10, 50, 20, 0}, {"42", 70, 10, 20, 20, 0}, {"Next", 10, 40, 40, 20, 1}};
    EXPECT_EQ(LiveText::selectedText(words, 0, 2), "HELLO 42\nNext");
    EXPECT_EQ(LiveText::selectedText(words, 2, 1), "42\nNext");  // dragged backwards
    EXPECT_EQ(LiveText::selectedText({}, 0, 3), "");
    // The point lies within 70 to 90 across and 10 to 30 down, the box of "42".
    EXPECT_EQ(LiveText::wordContaining(words, 75, 20), 1u);
    EXPECT_EQ(LiveText::wordContaining(words, 65, 20), std::nullopt);  // the gap between words
    EXPECT_EQ(LiveText::wordContaining(words, 300, 300), std::nullopt);
    EXPECT_EQ(LiveText::nearestWord(words, 300, 15), 1u);  // a drag past the line's end
    EXPECT_EQ(LiveText::nearestWord({}, 0, 0), std::nullopt);
}

// The title shows one line of at most 40 characters and marks a cut with an ellipsis. The scheme
// decides whether there is a link, in capitals or not, so a script or file address in a code is
// merely copied.
TEST(LiveText, OnlyAWebAddressInACodeOpensAndEverythingElseIsCopied) {
    struct Case {
        MachineCode code;
        std::string title;
        std::optional<std::string> link;
    };
    for (const Case& c : std::vector<Case>{
             {{"https://example.com/menu", "QRCode"}, "QR code: https://example.com/menu", "https://example.com/menu"},
             {{"HTTP://EXAMPLE.COM", "QRCode"}, "QR code: HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"},
             {{"javascript:alert(1)", "QRCode"}, "QR code: javascript:alert(1)", std::nullopt},
             {{"file:///etc/passwd", "QRCode"}, "QR code: file:///etc/passwd", std::nullopt},
             {{"4006381333931", "EAN-13"}, "Barcode: 4006381333931", std::nullopt},
             {{"WIFI:S:Harbour;T:WPA;P:secret;;\nmore", "QRCode"}, "QR code: WIFI:S:Harbour;T:WPA;P:secret;;\u2026", std::nullopt},
             {{std::string(60, 'a'), "Code128"}, "Barcode: " + std::string(40, 'a') + "\u2026", std::nullopt},
         }) {
        const auto offer = LiveText::offer(c.code);
        EXPECT_EQ(offer.title, c.title);
        EXPECT_EQ(offer.link, c.link) << c.code.text;
        // A code is either opened or copied. What is copied is the full text, such as all 60
        // letters where the title shows 40.
        EXPECT_EQ(offer.copied, c.link ? "" : c.code.text);
    }
}

}  // namespace
