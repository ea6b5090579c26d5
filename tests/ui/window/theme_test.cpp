/*
 * Pins the exact colours and glow sizes the theme gives out in the light and dark appearance, and
 * counts which files of a scratch folder it registers as fonts.
 */
#include "ui/kit/theme.h"

#include "base/temporary_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace orvane;

TEST(Theme, ColoursPerAppearance) {
    struct Case {
        QColor ThemeColors::*role;
        bool dark;
        QColor expected;
    };
    auto rgba = [](int r, int g, int b, double a = 1) {
        QColor c(r, g, b);
        c.setAlphaF(static_cast<float>(a));
        return c;
    };
    const Case cases[] = {
        {&ThemeColors::canvas, true, rgba(19, 17, 14)},       {&ThemeColors::canvas, false, rgba(249, 245, 238)},
        {&ThemeColors::surface, true, rgba(28, 25, 20)},      {&ThemeColors::surface, false, rgba(255, 253, 248)},
        {&ThemeColors::well, true, rgba(23, 20, 16)},         {&ThemeColors::well, false, rgba(244, 239, 231)},
        {&ThemeColors::hairline, true, rgba(255, 214, 150, 0.10)}, {&ThemeColors::hairline, false, rgba(60, 40, 10, 0.08)},
        {&ThemeColors::glow, true, rgba(255, 184, 40, 0.18)}, {&ThemeColors::glow, false, rgba(255, 172, 28, 0.11)},
        {&ThemeColors::stripe, true, rgba(39, 36, 32)},       {&ThemeColors::stripe, false, rgba(246, 241, 232)},
    };
    // The pointer to member picks the field, so one loop checks both appearances. The failure text
    // is #rrggbb and leaves alpha out, which matters for hairline and glow.
    for (const auto& c : cases) EXPECT_EQ(Theme::colors(c.dark).*c.role, c.expected) << c.expected.name().toStdString();

    QPalette palette;
    Theme::applyTo(palette, true);
    // Qt keeps separate colours per window state, so a selection must be set for Inactive too or
    // it changes when the window loses focus.
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), palette.color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::HighlightedText), QColor(Qt::black));
    EXPECT_EQ(palette.color(QPalette::AlternateBase), rgba(39, 36, 32));

    EXPECT_EQ(WarmCanvas::glowRadii({800, 500}), std::make_pair(720.0, 560.0));
    EXPECT_EQ(WarmCanvas::glowRadii({0, 0}), std::make_pair(0.0, 0.0));
}

TEST(Theme, RegistersTrueTypeFilesOnly) {
    // A folder of this test's own, not a fixed name other runs share.
    const PrivateFolder scratch("orvane-fonts-test-");
    ASSERT_FALSE(scratch.path().empty());
    const auto folder = std::filesystem::path(scratch.path()) / "fonts";
    EXPECT_EQ(Theme::registerFonts(folder), 0);  // missing
    // Creates the folder itself as well, plus a directory whose name ends like a font's and must
    // not be counted.
    std::filesystem::create_directories(folder / "nested.ttf");
    const std::filesystem::path bold = "/usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf";
    if (std::filesystem::exists(bold)) {
        // Two copies of one real font, yet the expected count is 1: an upper-case extension is
        // accepted and .otf is not.
        std::filesystem::copy_file(bold, folder / "Brand.TTF");
        std::filesystem::copy_file(bold, folder / "Brand.otf");
    }
    // The temporary stream closes at the end of this statement, so the bad file is complete before
    // it is read.
    std::ofstream(folder / "broken.ttf") << "not a font";
    EXPECT_EQ(Theme::registerFonts(folder), std::filesystem::exists(bold) ? 1 : 0);
}
