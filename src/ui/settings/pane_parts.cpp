#include "ui/settings/pane_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane::settings_parts {

namespace {
constexpr int kRowInsetH = 14;
constexpr int kRowInsetV = 10;
}  // namespace

Card::Card(QWidget* parent) : QFrame(parent), rows_(new QVBoxLayout(this)) {
    setObjectName("settingsCard");
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet("#settingsCard { border: 1px solid palette(mid); border-radius: 8px; background: palette(base); }");
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

void Card::addRow(QWidget* row) {
    if (rows_->count() > 0) {
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet("color: palette(midlight);");
        rows_->addWidget(divider);
    }
    rows_->addWidget(row);
}

QVBoxLayout* Card::addColumn(int spacing) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kRowInsetH, 12, kRowInsetH, 12);
    column->setSpacing(spacing);
    addRow(body);
    return column;
}

void Card::clear() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the pane at once; freed once a click on it has returned.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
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

QLabel* footer(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setContentsMargins(kRowInsetH, 2, kRowInsetH, 10);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* scrolling(QWidget* pane) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(pane);
    area->setBackgroundRole(QPalette::Window);
    pane->setAutoFillBackground(false);
    return area;
}

}  // namespace orvane::settings_parts
