/*
 * Assembles the widgets the panes are laid out from, with the shared insets and colours in one
 * place. A card keeps its content only in its vertical layout: addRow and addColumn append to it
 * and clear empties it, so the layout's count alone tells whether a divider is due. Card and
 * Divider work out their colours from the palette while painting and store none. followSettings is
 * separate from the widgets and carries a changed key over to the owner's thread.
 */
#include "ui/settings/pane_parts.h"

#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

namespace orvane::settings_parts {

namespace {
constexpr int kRowInsetH = 14;
constexpr int kRowInsetV = 10;
constexpr qreal kCardRadius = 10;
constexpr qreal kCardFillOpacity = 0.05;
constexpr int kDividerIndent = 14;
}  // namespace

Card::Card(QWidget* parent) : QFrame(parent), rows_(new QVBoxLayout(this)) {
    setObjectName("settingsCard");
    setFrameShape(QFrame::NoFrame);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

QColor Card::fill(const QPalette& palette) {
    const bool dark = Theme::isDark(palette);
    if (dark) return Theme::colors(true).surface;
    QColor tint = palette.color(QPalette::WindowText);
    tint.setAlphaF(kCardFillOpacity);
    return tint;
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(fill(palette()));
    p.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(Theme::isDark(palette()) ? 0.16 : 0.12);
    p.fillRect(QRect(kDividerIndent, 0, width() - kDividerIndent, 1), line);
}

void Card::addRow(QWidget* row) {
    // An empty card gets no divider, so none stands above the first row; three rows make five
    // layout items.
    if (rows_->count() > 0) rows_->addWidget(new Divider);
    rows_->addWidget(row);
}

// The returned layout belongs to the new body widget, so a caller must not use it after clear(),
// which lets that widget go.
QVBoxLayout* Card::addColumn(int spacing) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kRowInsetH, 12, kRowInsetH, 12);
    column->setSpacing(spacing);
    addRow(body);
    return column;
}

void Card::clear() {
    // takeAt returns null once the layout is empty. Dividers go as well, which brings the count
    // back to 0 for the next addRow.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the pane at once; freed once a click on it has returned.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the item over to the caller; deleting it leaves its widget alone.
        delete item;
    }
}

QWidget* row(const QString& title, QWidget* control) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowInsetH, kRowInsetV, kRowInsetH, kRowInsetV);
    layout->addWidget(new QLabel(title));
    layout->addStretch(1);
    control->setAccessibleName(title);
    layout->addWidget(control);
    return row;
}

void styleSegments(QWidget* segments) {
    segments->setStyleSheet("QToolButton { padding: 3px 9px; border: 1px solid palette(mid); background: palette(button); }"
                            "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text);"
                            " border-color: palette(highlight); }"
                            "QToolButton:focus { border-color: palette(highlight); }");
}

QLabel* footer(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setContentsMargins(kRowInsetH, 6, kRowInsetH, 12);
    QFont font = label->font();
    // Relative to the inherited size: 10 pt becomes 9 pt.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

SettingsNotice followSettings(QObject* owner, KeyValueStore& settings,
                              std::function<void(const std::string& key)> changed) {
    // Shared, so that a queued call keeps the function alive by itself.
    auto call = std::make_shared<std::function<void(const std::string&)>>(std::move(changed));
    return SettingsNotice(settings, [owner, call](std::string_view key) {
        if (QThread::currentThread() == owner->thread()) {
            (*call)(std::string(key));
            return;
        }
        // The key is copied because the view need not outlive this call.
        QMetaObject::invokeMethod(owner, [call, key = std::string(key)] { (*call)(key); }, Qt::QueuedConnection);
    });
}

QWidget* scrolling(QWidget* pane) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(pane);
    area->setBackgroundRole(QPalette::Window);
    // Has to follow setWidget, which turns the pane's background filling on.
    pane->setAutoFillBackground(false);
    return area;
}

}  // namespace orvane::settings_parts
