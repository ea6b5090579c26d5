#pragma once
// The application's warm palette of paper, umber and honey tones, each colour
// in a light and a dark variant; the window canvas drawn from it with its two
// soft glows; and the display typeface. Every view takes its background, panel,
// inset, separator and accent colours from here.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QWidget>

#include <filesystem>
#include <utility>

class QPalette;

namespace orvane {

struct ThemeColors {
    QColor canvas;    // window background, table header band
    QColor surface;   // panels, lists, tables, file-view backgrounds
    QColor well;      // inset wells: text fields, code blocks, option tiles
    QColor hairline;  // separators and outlines
    QColor glow;      // the canvas's radial glows
    QColor stripe;    // alternate table rows
};

namespace Theme {
ThemeColors colors(bool dark);
// The brand accent, the same in both appearances.
QColor honey();
// Dark when the palette's window colour is darker than its text colour.
bool isDark(const QPalette& palette);
// The application's present appearance.
bool isDark();
// The palette's roles in the theme's colours: canvas windows, surface bases,
// striped alternate rows, and a selection that keeps its emphasis when the list
// loses focus, with black text on it.
void applyTo(QPalette& palette, bool dark);

// A symbolic icon of the desktop's freedesktop icon theme, with the Debian
// icon theme's symbolic images as fallback, drawn in `colour`; empty when
// neither has it.
QIcon symbol(const QString& name, const QColor& colour, int size = 16);

// The face the wordmark, the Ask launcher and the About pane ask for.
inline constexpr const char* kBrandFaceName = "Comfortaa-Bold";
// Registers every TrueType file (".ttf" in any case) directly in `folder` for
// this process; other files and folders are skipped, and a missing or
// unreadable folder registers nothing. Returns how many registered.
int registerFonts(const std::filesystem::path& folder);
// The application's fonts: those beside the program, then Debian's copy of the
// display typeface. Once at launch.
void registerBrandFont();
QFont brandFont(qreal pointSize);
}  // namespace Theme

// The window background: the canvas colour with a glow from the top-leading
// corner and a fainter one from the bottom-trailing corner.
class WarmCanvas : public QWidget {
    Q_OBJECT
public:
    explicit WarmCanvas(QWidget* parent = nullptr);
    // The end radii of the two glows in a space of that size.
    static std::pair<qreal, qreal> glowRadii(QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane
