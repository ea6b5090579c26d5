#pragma once
// Whether a palette is a dark one: the one test every view, the theme and the
// appearance use, so that all of them agree on which variant to draw.

#include <QColor>
#include <QPalette>

namespace orvane {

// Dark when the palette's window colour is darker than its text colour.
inline bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

}  // namespace orvane
