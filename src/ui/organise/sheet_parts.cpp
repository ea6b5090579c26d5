/*
 * Supplies widget styling shared by the organising dialogs; colours are looked up at the time of
 * the call, so a later theme change needs a new call.
 */
#include "ui/organise/sheet_parts.h"

#include "ui/kit/theme.h"

#include <QFrame>
#include <QPushButton>

namespace orvane::sheet_parts {

QFrame* hairline(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    // A plain QFrame line is painted in the WindowText colour, so that role carries the separator
    // colour.
    p.setColor(QPalette::WindowText, Theme::colors(Theme::isDark(parent->palette())).hairline);
    line->setPalette(p);
    return line;
}

void makeProminent(QPushButton* button) {
    const bool dark = Theme::isDark(button->palette());
    // The fill stays honey in both themes; only the disabled look depends on this.
    button->setStyleSheet(QString("QPushButton { background: %1; color: black; border-radius: 5px; padding: 4px 16px; } "
                                  "QPushButton:disabled { background: %2; color: %3; }")
                              .arg(Theme::honey().name(), Theme::colors(dark).well.name(),
                                   button->palette().color(QPalette::PlaceholderText).name()));
}

}  // namespace orvane::sheet_parts
