/*
 * Stacks a honeycomb, a title and a line of advice in a centred column, and fits the honeycomb to
 * the widget's height on every resize.
 */
#include "ui/overview/empty_library_view.h"

#include "library/overview_layout.h"
#include "ui/kit/honeycomb.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace orvane {

EmptyLibraryView::EmptyLibraryView(QWidget* parent) : QWidget(parent) {
    setObjectName("emptyLibrary");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // This stretch and the equal one after the advice share the spare height, which keeps the
    // column in the middle.
    layout->addStretch(1);
    honeycomb_ = new HoneycombView(HoneycombView::kLargeBloom, this);
    honeycomb_->setAccessibleName(QString());
    layout->addWidget(honeycomb_, 0, Qt::AlignHCenter);
    auto* title = new QLabel("No Files", this);
    QFont font = title->font();
    font.setPixelSize(22);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(6);
    auto* advice = new QLabel("Add a folder to the library to index its documents.", this);
    QFont small = advice->font();
    small.setPixelSize(13);
    advice->setFont(small);
    advice->setAlignment(Qt::AlignCenter);
    advice->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(advice);
    layout->addStretch(1);
}

void EmptyLibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int h = static_cast<int>(std::lround(emptyLibraryHoneycombHeight(height())));
    // The width follows the rounded height at 15 to 11, so a height of 220 gives a width of 300.
    honeycomb_->setFixedSize(static_cast<int>(std::lround(h * 15.0 / 11.0)), h);
    // In a space too low for a honeycomb only the text stays.
    honeycomb_->setVisible(h > 0);
}

}  // namespace orvane
