/*
 * Shows a snapshot of the window's state in one row and reports clicks back through callbacks. The
 * constructor builds every widget once; setContent() then stores the snapshot, fills in the texts,
 * decides what is visible and ends in restyle(), which colours everything from the palette and the
 * stored content. Texts that may grow long are StatusText labels, which shorten themselves to the
 * width the layout gives them. The toggles do not change state on their own: their icons follow
 * the next content.
 */
#include "ui/window/status_bar.h"

#include "library/window_texts.h"
#include "ui/kit/key_hints.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace orvane {

namespace {

enum class Third { leading, bottom, trailing };

// A window outline with one third filled: which pane the toggle shows.
QIcon paneIcon(Third third, const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The fill areas follow from this frame: inner is 18 by 12 at (7, 10), so the leading third is
    // 6 wide, the trailing one starts at 19, and the bottom one is 4 high and starts at 18.
    const QRectF frame(3, 6, 26, 20);
    p.setPen(QPen(colour, 2.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const QRectF inner = frame.adjusted(4, 4, -4, -4);
    switch (third) {
    case Third::leading: p.drawRoundedRect(QRectF(inner.left(), inner.top(), inner.width() / 3, inner.height()), 1.5, 1.5); break;
    case Third::bottom:
        p.drawRoundedRect(QRectF(inner.left(), inner.bottom() - inner.height() / 3, inner.width(), inner.height() / 3),
                          1.5, 1.5);
        break;
    case Third::trailing:
        p.drawRoundedRect(QRectF(inner.right() - inner.width() / 3, inner.top(), inner.width() / 3, inner.height()),
                          1.5, 1.5);
        break;
    }
    return QIcon(pixmap);
}

constexpr QChar kEllipsis = u'\u2026';

// The longest run of whole words from the start of `text` that fits `width`
// with an ellipsis after it: the text itself when it fits, empty when not even
// the ellipsis does.
QString elideAtWord(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    // Tries each space from the right: \"a b c\" gives \"a b…\", then \"a…\". Stopping at 0 also
    // keeps `end - 1` from becoming -1, which lastIndexOf() would take as the last character and
    // so start over.
    for (qsizetype end = text.lastIndexOf(' '); end > 0; end = text.lastIndexOf(' ', end - 1)) {
        const QString shorter = text.left(end).trimmed() + kEllipsis;
        // With leading spaces the trimmed run can be empty, leaving a bare ellipsis; that case is
        // left to the last line.
        if (!shorter.startsWith(kEllipsis) && metrics.horizontalAdvance(shorter) <= width) return shorter;
    }
    return metrics.horizontalAdvance(kEllipsis) <= width ? QString(kEllipsis) : QString();
}

QToolButton* toggle(QWidget* parent, const char* name, const char* pane, const QString& help) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(pane);
    button->setAutoRaise(true);
    // The icon is drawn at 32 pixels and shown at 16, which leaves detail for screens with a
    // higher pixel density.
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(20, 20);
    button->setToolTip(help);
    return button;
}

}  // namespace

// A status text that gives way when the bar is short of room: it drops whole
// words from its end behind an ellipsis, and never shows a word cut in two.
class StatusText : public QLabel {
public:
    StatusText(const char* name, QWidget* parent) : QLabel(parent) { setObjectName(name); }
    // updateGeometry() tells the layout about the new wish, and refit() fits the text to the
    // present width at once. If the layout then changes the width, resizeEvent() fits it again.
    void setFullText(const QString& text) {
        full_ = text;
        updateGeometry();
        refit();
    }
    // Measured on the full text and not the shown one: otherwise a shortened label would ask only
    // for its shortened width and never grow back when room returns.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }
    // A minimum width of 0 lets the layout squeeze this label, where a plain QLabel insists on its
    // whole text.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // A new font changes both the width wished for and what fits. restyle() sets the font
        // after setContent() has set the text, so the first fit is corrected here.
        if (event->type() == QEvent::FontChange) {
            updateGeometry();
            refit();
        }
    }

private:
    // Always starts from full_, so words dropped at a narrow width come back at a wider one.
    void refit() { setText(elideAtWord(full_, fontMetrics(), width())); }
    QString full_;
};

StatusBar::StatusBar(QWidget* parent, Parts parts) : QWidget(parent), parts_(parts) {
    setObjectName(parts == Parts::all ? "statusBar" : "syncStatusBar");
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);
    auto* toggles = new QHBoxLayout;
    toggles->setSpacing(2);
    sidebarToggle_ = toggle(this, "sidebarToggle", "Sidebar", KeyHints::withKeys("Show or hide the sidebar", CommandId::showSidebar));
    previewToggle_ = toggle(this, "previewToggle", "Preview Pane",
                            KeyHints::withKeys("Show or hide the preview pane", CommandId::showPreviewPane));
    infoToggle_ = toggle(this, "infoToggle", "Info Pane", KeyHints::withKeys("Show or hide the Info pane", CommandId::showInfoPane));
    for (auto* button : {sidebarToggle_, previewToggle_, infoToggle_}) toggles->addWidget(button);
    row->addLayout(toggles);
    // The callback is looked up at the click, so setActions() may come after construction, and an
    // action left unset makes the button do nothing.
    connect(sidebarToggle_, &QToolButton::clicked, this, [this] { if (actions_.toggleSidebar) actions_.toggleSidebar(); });
    connect(previewToggle_, &QToolButton::clicked, this, [this] { if (actions_.togglePreviewPane) actions_.togglePreviewPane(); });
    connect(infoToggle_, &QToolButton::clicked, this, [this] { if (actions_.toggleInfoSidebar) actions_.toggleInfoSidebar(); });

    // The two counts are plain labels and keep their full width; when room is short, the
    // StatusText labels give way.
    count_ = new QLabel(this);
    count_->setObjectName("recordCount");
    row->addWidget(count_);
    breakdownSeparator_ = separator();
    row->addWidget(breakdownSeparator_);
    breakdown_ = new StatusText("searchBreakdown", this);
    breakdown_->setToolTip(StatusTexts::kBreakdownHelp);
    row->addWidget(breakdown_);
    offerSeparator_ = separator();
    row->addWidget(offerSeparator_);
    searchAll_ = new QPushButton("Search All Files", this);
    searchAll_->setObjectName("searchAllFiles");
    searchAll_->setFlat(true);
    searchAll_->setCursor(Qt::PointingHandCursor);
    connect(searchAll_, &QPushButton::clicked, this, [this] { if (actions_.searchAllFiles) actions_.searchAllFiles(); });
    row->addWidget(searchAll_);
    // Not kept in a member because setContent() has no need to switch it by itself: the counts on
    // both sides of it are shown together.
    row->addWidget(separator());
    selected_ = new QLabel(this);
    selected_->setObjectName("selectedCount");
    row->addWidget(selected_);
    durationSeparator_ = separator();
    row->addWidget(durationSeparator_);
    duration_ = new StatusText("selectionDuration", this);
    duration_->setToolTip("Total duration of the selected media files");
    row->addWidget(duration_);
    indexingSeparator_ = separator();
    row->addWidget(indexingSeparator_);
    spinner_ = new QProgressBar(this);
    // An empty range makes the progress bar a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setObjectName("statusIndexingSpinner");
    spinner_->setAccessibleName("Indexing");
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(28, 6);
    row->addWidget(spinner_);
    indexing_ = new StatusText("indexingText", this);
    row->addWidget(indexing_);
    syncSeparator_ = separator();
    row->addWidget(syncSeparator_);
    syncProblem_ = new StatusText("syncProblem", this);
    row->addWidget(syncProblem_);
    syncSettings_ = new QPushButton("Sync Settings…", this);
    syncSettings_->setObjectName("openSyncSettings");
    syncSettings_->setAccessibleName("Open Sync Settings");
    syncSettings_->setFlat(true);
    syncSettings_->setCursor(Qt::PointingHandCursor);
    connect(syncSettings_, &QPushButton::clicked, this, [this] { if (actions_.openSyncSettings) actions_.openSyncSettings(); });
    row->addWidget(syncSettings_);
    // Takes the spare width, so that the items stay together at the left.
    row->addStretch(1);
    restyle();
    // Applies the default content, so that optional items are hidden and the choice of parts takes
    // effect before the owner sends anything. All widgets must exist by now.
    setContent(content_);
}

QLabel* StatusBar::separator() {
    auto* label = new QLabel("\u00B7", this);
    // restyle() finds the separators by this property and paints them fainter than the other
    // labels.
    label->setProperty("tertiary", true);
    return label;
}

void StatusBar::setContent(const Content& content) {
    content_ = content;
    count_->setText(QString::fromStdString(StatusTexts::recordCount(content.recordCount)));
    selected_->setText(QString::fromStdString(StatusTexts::selectedCount(content.selectedCount)));
    // An absent text is set as empty and hidden together with its separator, so that no stray dot
    // remains in the row. The other optional items follow the same rule.
    breakdown_->setFullText(QString::fromStdString(content.breakdown.value_or("")));
    breakdown_->setVisible(content.breakdown.has_value());
    breakdownSeparator_->setVisible(content.breakdown.has_value());
    searchAll_->setVisible(content.offerSearchAllFiles);
    offerSeparator_->setVisible(content.offerSearchAllFiles);
    searchAll_->setToolTip(QString::fromStdString(StatusTexts::searchAllFilesHelp(content.scopeTitle)));
    duration_->setFullText(QString::fromStdString(content.duration.value_or("")));
    duration_->setVisible(content.duration.has_value());
    durationSeparator_->setVisible(content.duration.has_value());
    // A long sentence (why, and what to do) is cut to the bar's width and read whole in the tooltip.
    indexing_->setFullText(QString::fromStdString(content.indexing.value_or("")));
    indexing_->setToolTip(QString::fromStdString(content.indexing.value_or("")));
    for (QWidget* w : std::initializer_list<QWidget*>{indexing_, indexingSeparator_}) {
        w->setVisible(content.indexing.has_value());
    }
    // The text can stand without the spinner, but the spinner never without the text.
    spinner_->setVisible(content.indexing.has_value() && content.indexingRunning);
    const QString sync = QString::fromStdString(content.syncProblem.value_or(""));
    // Without a longer sentence the tooltip repeats the short line, which may itself be shortened
    // in the bar.
    const QString detail = content.syncProblemDetail.empty() ? sync : QString::fromStdString(content.syncProblemDetail);
    syncProblem_->setFullText(sync);
    syncProblem_->setToolTip(detail);
    // The visible text may have lost words, so the accessible name is given the full line.
    syncProblem_->setAccessibleName(sync);
    syncProblem_->setAccessibleDescription(detail);
    for (QWidget* w : std::initializer_list<QWidget*>{syncSeparator_, syncProblem_, syncSettings_}) {
        w->setVisible(content.syncProblem.has_value());
    }
    previewToggle_->setEnabled(!content.gallery);
    // Must come after the visibility calls above, which would otherwise turn items back on. It
    // covers all direct children, including the separator that has no member, and leaves only the
    // sync problem and its button, both hidden when there is no problem.
    if (parts_ == Parts::syncOnly) {
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            w->setVisible((w == syncProblem_ || w == syncSettings_) && content.syncProblem.has_value());
        }
    }
    // The toggle icons depend on the content just stored, so they are drawn again here.
    restyle();
}

void StatusBar::restyle() {
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    QColor tertiary = secondary;
    tertiary.setAlphaF(0.55f);
    const QColor honey = Theme::honey();
    sidebarToggle_->setIcon(paneIcon(Third::leading, content_.showSidebar ? honey : secondary));
    previewToggle_->setIcon(
        paneIcon(Third::bottom, content_.showPreviewPane && !content_.gallery ? honey : secondary));
    infoToggle_->setIcon(paneIcon(Third::trailing, content_.showInfoSidebar ? honey : secondary));
    QFont small = font();
    small.setPointSizeF(8.5);
    // Finds the StatusText labels too, as they derive from QLabel. A label without the property
    // reads as false and gets the secondary colour.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setFont(small);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, label->property("tertiary").toBool() ? tertiary : secondary);
        label->setPalette(p);
    }
    for (QPushButton* link : {searchAll_, syncSettings_}) {
        link->setFont(small);
        // The link colour is written into the style sheet as a fixed value, so a palette change
        // has to come through here again.
        link->setStyleSheet(QString("QPushButton { border: none; padding: 0; color: %1; }")
                                .arg(palette().color(QPalette::Link).name()));
    }
}

void StatusBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only the palette matters here: the changes restyle() makes go to the children and do not
    // bring this event back to the bar.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The canvas colour is looked up at each paint, so a switch between dark and light needs
    // nothing stored.
    p.fillRect(rect(), Theme::colors(Theme::isDark(palette())).canvas);
}

}  // namespace orvane
