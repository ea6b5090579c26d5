/*
 * Turns an IndexHealth report into a summary card and one card for each reason in the report. The
 * constructor builds the fixed part with empty labels; setHealth fills them and rebuilds the
 * reason cards from nothing on each call, taking most of its wording from the index_health_text
 * functions. The rows it makes hold a reference to the section's hooks and ask them afresh whether
 * their file exists: on hover, for a tooltip, and on a click or key press. Nothing held in a row,
 * such as its hover state, outlives the next report.
 */
#include "ui/settings/index_health_section.h"

#include "ui/settings/index_pane.h"
#include "ui/settings/pane_parts.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/theme.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane {

namespace index_health_text {

// The looks are function-local statics, built on the first call and alive until the program ends,
// so a caller may keep the returned reference, as setHealth does while it builds a card.
const BucketLook& look(HealthBucket bucket) {
    static const BucketLook unavailable{
        "drive-harddisk-symbolic", "Unavailable",
        "These stay in your library so you can still find them. Files on an external drive come back on their own "
        "when you plug the drive in; anything moved or deleted in the file manager is remembered here until it turns "
        "up again."};
    static const BucketLook blocked{
        "changes-prevent-symbolic", "Can't be opened",
        "The system is refusing Orvane permission to read these. Nothing Orvane can retry its way out of — giving "
        "your account read access to the file and its folders is what clears them."};
    static const BucketLook waiting{
        "document-open-recent-symbolic", "Waiting to be read",
        "Orvane hasn't been able to read these yet — usually a cloud file that hasn't downloaded to this computer. "
        "It keeps trying on every pass, so these normally clear themselves."};
    static const BucketLook transcribing{
        "audio-x-generic-symbolic", "Waiting to be transcribed",
        "Audio and video are transcribed in the background, after your documents are indexed."};
    static const BucketLook noText{
        "x-office-document-symbolic", "No searchable text",
        "These are still findable by name — Orvane just couldn't get any text out of them, either because the "
        "format holds none or the file has no readable text inside."};
    static const BucketLook stale{
        "dialog-question-symbolic", "Not confirmed recently",
        "These are indexed and searchable; Orvane just hasn't managed to re-confirm them in its latest sweep, so "
        "what it knows about them may be out of date. Usually means the folder they live in wasn't reachable last "
        "time round."};
    static const BucketLook excluded{
        "list-remove-symbolic", "Excluded by you",
        "You removed these from Orvane, so they're skipped even if they're still in a watched folder. Add them "
        "again any time."};
    // The figure of 2,000,000 characters is part of the wording and isn't read from a constant, so
    // a change to the reading limit needs a change here too.
    static const BucketLook partial{
        "x-office-document-symbolic", "Partly searchable",
        "These are longer than Orvane reads: their first 2,000,000 characters are searchable, and the words "
        "after them find nothing. Splitting a file into smaller ones makes all of it searchable."};
    switch (bucket) {
    case HealthBucket::partial: return partial;
    case HealthBucket::unavailable: return unavailable;
    case HealthBucket::blocked: return blocked;
    case HealthBucket::waiting: return waiting;
    case HealthBucket::transcribing: return transcribing;
    case HealthBucket::noText: return noText;
    case HealthBucket::stale: return stale;
    case HealthBucket::excluded: return excluded;
    }
    // Reached by a value that no case names. The switch has no default, so a compiler with
    // -Wswitch can point out an enumerator added without a look.
    return unavailable;
}

// Totals below 1 are dealt with first; otherwise 0 of 0 would count as equal and read as a fully
// searchable library. In a locale that groups with commas, 980 and 1204 give "980 of 1,204 files
// fully searchable".
std::string searchableSummary(int searchableCount, int totalCount) {
    const auto grouped = [](int n) { return QLocale().toString(n).toStdString(); };
    if (totalCount < 1) return "Nothing indexed yet";
    if (searchableCount == totalCount) return "All " + grouped(totalCount) + " files fully searchable";
    return grouped(searchableCount) + " of " + grouped(totalCount) + " files fully searchable";
}

// The number is the bucket's full count, not the length of the file list, which may be shorter. It
// goes through std::to_string, so 1204 appears without the separator searchableSummary would give
// it.
std::string bucketHeader(const HealthBucketReport& report) {
    return std::to_string(report.count) + (report.count == 1 ? " file" : " files") + " · " + look(report.bucket).title;
}

// Compares the files listed with the bucket's full count: 200 listed of 312 gives the line, while
// 312 of 312 gives an empty string, for which setHealth adds no label.
std::string showingLine(const HealthBucketReport& report) {
    if (static_cast<int>(report.files.size()) >= report.count) return {};
    return "Showing " + std::to_string(report.files.size()) + " of " + std::to_string(report.count) + ".";
}

}  // namespace index_health_text

namespace {

constexpr int kInset = 14;
// A cap, not a fixed height: a shorter list takes just the height it needs.
constexpr int kListHeightLimit = 170;
constexpr int kSymbolSize = 16;
const QColor kHealthyGreen(0x34, 0xa8, 0x53);

// The size is taken from the label's own font and the colour from a palette role, so captions fit
// the desktop's font and colour scheme without fixed values.
QLabel* secondaryCaption(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The icon is drawn into a pixmap in the colour passed now, so a later palette change doesn't
// recolour it until a new label is made.
QLabel* symbolLabel(const char* name, const QColor& colour) {
    auto* label = new QLabel;
    label->setPixmap(Theme::symbol(name, colour, kSymbolSize).pixmap(kSymbolSize, kSymbolSize));
    label->setFixedSize(kSymbolSize, kSymbolSize);
    return label;
}

QFont mediumCallout(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::Medium);
    return font;
}

QColor secondaryColour(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

}  // namespace

// Builds what stays the same between reports. The summary, state and last-checked labels have no
// text until setHealth is called, and the explanatory caption below them is set here once.
IndexHealthSection::IndexHealthSection(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName("libraryHealth");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* heading = new QLabel("LIBRARY HEALTH");
    QFont small = heading->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    small.setWeight(QFont::DemiBold);
    heading->setFont(small);
    heading->setForegroundRole(QPalette::PlaceholderText);
    heading->setContentsMargins(kInset, 0, kInset, 6);
    layout->addWidget(heading);

    auto* summaryCard = new settings_parts::Card;
    auto* body = new QWidget;
    auto* line = new QHBoxLayout(body);
    line->setContentsMargins(kInset, 12, kInset, 12);
    line->setSpacing(8);
    symbol_ = new QLabel;
    symbol_->setObjectName("healthSymbol");
    symbol_->setFixedSize(kSymbolSize, kSymbolSize);
    line->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    summary_ = new QLabel;
    summary_->setObjectName("healthSummary");
    summary_->setFont(mediumCallout(summary_->font()));
    column->addWidget(summary_);
    state_ = secondaryCaption({});
    state_->setObjectName("healthState");
    column->addWidget(state_);
    lastChecked_ = secondaryCaption({});
    lastChecked_->setObjectName("healthLastChecked");
    column->addWidget(lastChecked_);
    auto* stored = secondaryCaption(
        "Text read from images and PDFs, and words transcribed from audio and video, are stored as searchable text "
        "in the index — on this computer only.");
    stored->setWordWrap(true);
    column->addWidget(stored);
    line->addLayout(column, 1);
    summaryCard->addRow(body);
    layout->addWidget(summaryCard);
    // An empty widget rather than layout spacing, because setHealth changes its height with the
    // state of the library.
    summarySpace_ = new QWidget;
    layout->addWidget(summarySpace_);

    // The reason cards get a layout of their own, so setHealth can empty it without touching the
    // heading and the summary card.
    auto* buckets = new QWidget;
    buckets_ = new QVBoxLayout(buckets);
    buckets_->setContentsMargins(0, 0, 0, 0);
    buckets_->setSpacing(0);
    layout->addWidget(buckets);
}

void IndexHealthSection::setHealth(const IndexHealth& health, double now) {
    // Health is judged by the absence of buckets, not by the two counts, so the symbol and the
    // state line agree with the cards below.
    const bool healthy = health.buckets.empty();
    symbol_->setPixmap(Theme::symbol(healthy ? "emblem-ok-symbolic" : "edit-find-symbolic",
                                     healthy ? kHealthyGreen : Theme::honey(), kSymbolSize)
                           .pixmap(kSymbolSize, kSymbolSize));
    symbol_->setAccessibleName(healthy ? "Healthy" : "Some files need attention");
    summary_->setText(
        QString::fromStdString(index_health_text::searchableSummary(health.searchableCount, health.totalCount)));
    state_->setText(healthy ? "Everything in your library is fully searchable."
                            : "Everything below is still findable by name.");
    // Before a first full sweep there is no time to show, and the line is hidden rather than
    // reading "Never". With a sweep 300 seconds ago it ends "5 minutes ago."
    lastChecked_->setVisible(health.lastSweepAt.has_value());
    if (health.lastSweepAt) {
        lastChecked_->setText(QString::fromStdString("Last checked over your whole library " +
                                                     index_pane_text::lastIndexedText(health.lastSweepAt, now) + "."));
    }
    summarySpace_->setFixedHeight(healthy ? 10 : 8);

    // Taking item 0 until the layout returns null empties it of both kinds of entry, the cards and
    // the footers between them.
    while (QLayoutItem* item = buckets_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the pane at once; freed once a click on one of its rows has returned.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting the item leaves its widget
        // alone, which is why the widget is dealt with separately above.
        delete item;
    }
    for (const HealthBucketReport& report : health.buckets) {
        const auto& look = index_health_text::look(report.bucket);
        auto* card = new settings_parts::Card;
        auto* section = new QWidget;
        section->setObjectName(QString("bucket-") + QString::fromUtf8(rawValue(report.bucket).data()));
        auto* column = new QVBoxLayout(section);
        column->setContentsMargins(0, 10, 0, 0);
        column->setSpacing(0);

        auto* header = new QHBoxLayout;
        header->setContentsMargins(kInset, 0, kInset, 6);
        header->setSpacing(8);
        header->addWidget(symbolLabel(look.symbol, secondaryColour(this)));
        auto* title = new QLabel(QString::fromStdString(index_health_text::bucketHeader(report)));
        title->setObjectName("bucketHeader");
        title->setFont(mediumCallout(title->font()));
        header->addWidget(title);
        header->addStretch(1);
        column->addLayout(header);

        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // Rows keep a reference to the hooks, so they are given the member, which lives as long as
        // the section, and not a local copy.
        for (const HealthFile& file : report.files) rows->addWidget(new HealthFileRow(file, hooks_));
        auto* scroll = new QScrollArea;
        scroll->setObjectName("bucketFiles");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The list is resized to the area's width, so there is no sideways scrolling; long names
        // are elided in the middle instead.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidget(list);
        // The card's fill shows through: the area would paint its own (setWidget fills the list).
        scroll->viewport()->setAutoFillBackground(false);
        list->setAutoFillBackground(false);
        // Measured after the rows are in, since the hint depends on them. A list that asks for 108
        // pixels gets 108; one that asks for 900 gets 170 and scrolls.
        scroll->setFixedHeight(std::min(kListHeightLimit, list->sizeHint().height()));
        column->addWidget(scroll);
        column->addSpacing(8);

        if (const std::string showing = index_health_text::showingLine(report); !showing.empty()) {
            auto* more = secondaryCaption(QString::fromStdString(showing));
            more->setObjectName("bucketShowing");
            more->setContentsMargins(kInset, 0, kInset, 8);
            column->addWidget(more);
        }
        card->addRow(section);
        buckets_->addWidget(card);
        buckets_->addWidget(settings_parts::footer(look.explanation));
    }
}

// The file is copied into the row, so it doesn't depend on the report that listed it; the hooks
// are held by reference and must outlive the row.
HealthFileRow::HealthFileRow(HealthFile file, const IndexHealthSection::Hooks& hooks, QWidget* parent)
    : QWidget(parent), file_(std::move(file)), hooks_(hooks) {
    setObjectName("healthFile");
    // Focus comes by keyboard and not by clicking, so the highlight paintEvent draws doesn't
    // appear after a mouse click.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QString::fromStdString(file_.name));
    setAccessibleDescription(QString::fromStdString(file_.detail));
    setAttribute(Qt::WA_Hover, true);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(kInset, 5, kInset, 5);
    line->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    auto* name = new MiddleElidedLabel(QString::fromStdString(file_.name));
    name->setObjectName("fileName");
    // A label with selectable text would take the mouse for itself; without interaction the click
    // goes on to the row.
    name->setTextInteractionFlags(Qt::NoTextInteraction);
    // With no tooltip of its own, the label leaves the tooltip request to the row, which answers
    // it in event().
    name->setToolTip({});
    column->addWidget(name);
    auto* detail = secondaryCaption(QString::fromStdString(file_.detail));
    detail->setObjectName("fileDetail");
    column->addWidget(detail);
    line->addLayout(column, 1);
    revealSymbol_ = symbolLabel("find-location-symbolic", secondaryColour(this));
    revealSymbol_->setObjectName("revealSymbol");
    revealSymbol_->setToolTip("Show in File Manager");
    revealSymbol_->hide();
    line->addWidget(revealSymbol_);
}

// An unset exists hook counts as the file not being there, so the row then offers nothing to show.
bool HealthFileRow::fileIsThere() const { return hooks_.exists && hooks_.exists(file_.path); }

// Asks isHidden and not isVisible, because isVisible is also false while the row or a parent isn't
// on screen.
bool HealthFileRow::revealShown() const { return !revealSymbol_->isHidden(); }

void HealthFileRow::setHovering(bool hovering) {
    hovering_ = hovering;
    // The order of the test means that leaving the row asks the exists hook nothing; entering it
    // asks once.
    revealSymbol_->setVisible(hovering_ && fileIsThere());
}

void HealthFileRow::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QWidget::enterEvent(event);
}

void HealthFileRow::leaveEvent(QEvent* event) {
    setHovering(false);
    QWidget::leaveEvent(event);
}

bool HealthFileRow::event(QEvent* event) {
    // Asked afresh each time: the file may have come back or gone since the row was made.
    if (event->type() == QEvent::ToolTip) {
        // Set before the base class handles the same event, so the tooltip about to appear already
        // has the new text: the path when the file is there, else the reason it is listed.
        setToolTip(QString::fromStdString(fileIsThere() ? file_.path : file_.detail));
    }
    return QWidget::event(event);
}

void HealthFileRow::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release inside the row, so a press can be called off by dragging away. The row is
    // still used after reveal() returns, which is why setHealth frees old rows later rather than
    // at once.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) reveal();
    QWidget::mouseReleaseEvent(event);
}

void HealthFileRow::keyPressEvent(QKeyEvent* event) {
    // Return, the keypad's Enter and Space do what a click does. Other keys go to the base class,
    // which leaves them for the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        reveal();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HealthFileRow::paintEvent(QPaintEvent*) {
    // The row paints just its focus highlight; the text and icon are child widgets drawn on top of
    // it.
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor focus = palette().color(QPalette::Highlight);
    focus.setAlphaF(0.25);
    p.setPen(Qt::NoPen);
    p.setBrush(focus);
    p.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 5, 5);
}

// The file is checked again here, so one that vanished after the pointer entered the row isn't
// sent to the file manager.
void HealthFileRow::reveal() {
    if (fileIsThere() && hooks_.reveal) hooks_.reveal(file_.path);
}

}  // namespace orvane
