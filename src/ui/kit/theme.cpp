/*
 * Supplies the colours, tinted icons and display font that views draw with, and paints the window
 * canvas. One colour table with a dark and a light row feeds both applyTo, which writes it into a
 * palette, and WarmCanvas, which chooses the row from its own palette at each paint.
 * registerBrandFont belongs before the first use of brandFont, which merely names the family; Qt
 * substitutes another face when that family is unknown.
 */
#include "ui/kit/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QRadialGradient>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "ui/kit/palette_tone.h"

namespace orvane {

namespace Theme {

namespace {
QColor rgba(int r, int g, int b, double alpha = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
}  // namespace

// The values follow the field order of ThemeColors: canvas, surface, well, hairline, glow, stripe.
// All six have the same type, so a swapped pair would still compile.
ThemeColors colors(bool dark) {
    if (dark) {
        return {rgba(19, 17, 14),         rgba(28, 25, 20),           rgba(23, 20, 16),
                rgba(255, 214, 150, 0.10), rgba(255, 184, 40, 0.18), rgba(39, 36, 32)};
    }
    return {rgba(249, 245, 238),    rgba(255, 253, 248),        rgba(244, 239, 231),
            rgba(60, 40, 10, 0.08), rgba(255, 172, 28, 0.11), rgba(246, 241, 232)};
}

QColor honey() { return QColor::fromRgbF(1.0f, 0.72f, 0.15f); }

bool isDark(const QPalette& palette) { return isDarkPalette(palette); }

bool isDark() { return isDark(QApplication::palette()); }

void applyTo(QPalette& palette, bool dark) {
    const ThemeColors c = colors(dark);
    // The text roles are left as they come, so `dark` has to agree with them: isDark later
    // compares this window colour with the palette's own text colour.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, c.canvas);
        palette.setColor(group, QPalette::Base, c.surface);
        palette.setColor(group, QPalette::AlternateBase, c.stripe);
        palette.setColor(group, QPalette::Button, c.well);
    }
    // The emphasised selection everywhere, also while focus is elsewhere.
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    // Disabled is left out and keeps its own selection colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, Qt::black);
    }
}

QIcon symbol(const QString& name, const QColor& colour, int size) {
    QPixmap source;
    const QIcon themed = QIcon::fromTheme(name);
    if (!themed.isNull()) source = themed.pixmap(size * 2, size * 2);
    if (source.isNull()) {
        // The fallback theme's symbolic images are named "<name>.symbolic.png".
        static const char* const kCategories[] = {"actions", "devices", "places", "status", "emblems", "categories", "apps", "mimetypes", "ui", "legacy"};
        // For each size the categories are tried in turn, and the first image that loads wins. A
        // 16-pixel icon thus looks for 32 first and takes a smaller image only after the larger
        // ones fail.
        for (int dimension : {size * 2, 32, 48, 64, 24, 16}) {
            for (const char* category : kCategories) {
                const QString path = QString("/usr/share/icons/Adwaita/%1x%1/%2/%3.symbolic.png")
                                         .arg(dimension)
                                         .arg(category, name);
                if (source.load(path)) break;
            }
            if (!source.isNull()) break;
        }
    }
    if (source.isNull()) return {};
    QPixmap tinted(source.size());
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.drawPixmap(0, 0, source);
    // SourceIn keeps the alpha already painted and replaces its colour, so the image has to be
    // drawn before this fill; on an empty pixmap the fill would leave nothing.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), colour);
    p.end();
    return QIcon(tinted);
}

int registerFonts(const std::filesystem::path& folder) {
    std::error_code error;
    // With an error code passed in, a missing folder is reported through it instead of by an
    // exception.
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return 0;
    int registered = 0;
    for (const auto& entry : entries) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (extension != ".ttf" || entry.is_directory(error)) continue;
        // Qt returns -1 for a font it can't load, so such a file is left out of the count.
        if (QFontDatabase::addApplicationFont(QString::fromStdString(entry.path().string())) >= 0) ++registered;
    }
    return registered;
}

void registerBrandFont() {
    const std::filesystem::path beside =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "Fonts";
    registerFonts(beside);
    // The test is for the family, not for the count, so other fonts found beside the program don't
    // keep the system copy from being registered.
    if (!QFontDatabase::hasFamily("Comfortaa")) registerFonts("/usr/share/fonts/truetype/comfortaa");
}

QFont brandFont(qreal pointSize) {
    QFont font("Comfortaa");
    font.setWeight(QFont::Bold);
    font.setPointSizeF(pointSize);
    return font;
}

}  // namespace Theme

WarmCanvas::WarmCanvas(QWidget* parent) : QWidget(parent) { setAutoFillBackground(false); }

// Both follow the longer side: a 1000 × 600 canvas gets radii of 900 and 700.
std::pair<qreal, qreal> WarmCanvas::glowRadii(QSizeF size) {
    const qreal m = std::max(size.width(), size.height());
    return {0.9 * m, 0.7 * m};
}

void WarmCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ThemeColors c = Theme::colors(Theme::isDark(palette()));
    p.fillRect(rect(), c.canvas);
    const auto [first, second] = glowRadii(size());
    if (first <= 0) return;
    // Each glow ends in its own hue at zero alpha. A gradient carries its last colour on past the
    // radius, so filling the whole rectangle leaves the far canvas unchanged.
    QColor clear = c.glow;
    clear.setAlphaF(0);
    QRadialGradient topLeading(QPointF(0, 0), first);
    topLeading.setColorAt(0, c.glow);
    topLeading.setColorAt(1, clear);
    p.fillRect(rect(), topLeading);
    QColor fainter = c.glow;
    // Scales the glow's own alpha: 0.18 becomes 0.108 in dark, 0.11 becomes 0.066 in light.
    fainter.setAlphaF(c.glow.alphaF() * 0.6f);
    QRadialGradient bottomTrailing(QPointF(width(), height()), second);
    bottomTrailing.setColorAt(0, fainter);
    bottomTrailing.setColorAt(1, clear);
    p.fillRect(rect(), bottomTrailing);
}

}  // namespace orvane
