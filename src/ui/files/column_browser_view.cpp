/*
 * Shows the model's columns side by side on one strip that scrolls sideways, and turns clicks,
 * keys and drags into calls on the model or the owner's actions. After such a call `modelChanged`
 * compares the model's stack with the one last shown, rebuilds the columns if they differ and
 * repaints them. Each column paints from its own copy of the entries, which `rebuildColumns` hands
 * out, while selection, hover and rename state sit in the browser and are shared. `layoutColumns`
 * places columns, dividers and the rename field, so whatever moves one of them has to end there.
 */
#include "ui/files/column_browser_view.h"

#include "store/cairn_rows.h"
#include "ui/kit/context_menu.h"
#include "ui/files/icon_cell.h"
#include "ui/files/record_icon.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/files/view_options.h"
#include "ui/sidebar/inline_rename_field.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr LibraryDisplayMode kMode = LibraryDisplayMode::columns;
// Across a row the paddings add up: the icon starts at 4 + 8 = 12 and the name at 12 + 16 + 6 =
// 34. `layoutColumns` repeats this sum for the rename field, so a new item before the name has to
// be added in both places.
constexpr int kRowOuterPadding = 4;
constexpr int kRowInnerPaddingX = 8;
constexpr int kRowInnerPaddingY = 4;
constexpr int kRowSpacing = 6;
constexpr int kIconWidth = 16;
constexpr double kHoverOpacity = 0.08;
constexpr double kTagTintOpacity = 0.28;

// Relies on an entry holding either a record or a container: once `record()` is null,
// `container()` is dereferenced unchecked.
QString nameOf(const ColumnEntry& entry) {
    if (const RecordItem* record = entry.record()) return QString::fromStdString(record->name);
    return QString::fromStdString(entry.container()->name);
}

// Whether the row edits the name of `recordID`: a file row of that record, or
// the container row of a Cairn whose item it is.
bool renamesRow(const ColumnEntry& entry, std::int64_t recordID) {
    if (const RecordItem* record = entry.record()) return record->id == recordID;
    // Cairns share the record id space by being negated: the row of Cairn 7 matches record id -7.
    // A container without a Cairn id matches nothing.
    const std::int64_t* cairn = entry.container()->node.cairnId();
    return cairn && -*cairn == recordID;
}

void paintFolder(QPainter& painter, const QRectF& square, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // In a 16-pixel square the body is 14 wide and 9.6 high. The tab takes the first 38 per cent
    // of the top edge, then the outline slopes down about 1.5 pixels to the rest of it.
    const QRectF body = square.adjusted(1, square.height() * 0.28, -1, -square.height() * 0.12);
    QPainterPath path;
    path.moveTo(body.left(), body.top());
    path.lineTo(body.left() + body.width() * 0.38, body.top());
    path.lineTo(body.left() + body.width() * 0.48, body.top() + body.height() * 0.16);
    path.lineTo(body.right(), body.top() + body.height() * 0.16);
    path.lineTo(body.right(), body.bottom());
    path.lineTo(body.left(), body.bottom());
    path.closeSubpath();
    painter.setPen(QPen(colour, 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

void paintChevron(QPainter& painter, const QRectF& area, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = area.center();
    painter.drawPolyline(QPolygonF{{c.x() - 1.5, c.y() - 3.5}, {c.x() + 2, c.y()}, {c.x() - 1.5, c.y() + 3.5}});
    painter.restore();
}

// The divider's grab area: draws the 1-point line in its middle.
class DividerHandle final : public QWidget {
public:
    DividerHandle(ColumnView& browser, int depth, QWidget* parent) : QWidget(parent), browser_(browser), depth_(depth) {
        setCursor(Qt::SizeHorCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.15f);
        painter.fillRect(QRect(width() / 2, 0, 1, height()), line);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // Global, because the handle itself moves as the column is resized; a position relative to
        // the handle would shift under a pointer that stands still.
        pressX_ = event->globalPosition().x();
        dragging_ = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressX_) return;
        const double translation = event->globalPosition().x() - *pressX_;
        // The threshold holds back the start alone. Once `dragging_` is set, small distances count
        // too, so a drag can be taken back to within a pixel of the starting width.
        if (!dragging_ && std::abs(translation) < ColumnView::kDividerDragDistance) return;
        dragging_ = true;
        // Each move works from the width at the start plus the whole distance, so clamping does
        // not add up. From 250, a move of -200 gives 50, clamped to 140; coming back to -50 gives
        // 200 again.
        if (!browser_.dividerDragStart) browser_.dividerDragStart = browser_.width(depth_);
        browser_.setColumnWidth(depth_, *browser_.dividerDragStart + translation);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        pressX_.reset();
        dragging_ = false;
        browser_.dividerDragStart.reset();
    }
    // The second press of a double-click arrives here and not in `mousePressEvent`, so `pressX_`
    // stays empty and moving before the release does not disturb the fitted width.
    void mouseDoubleClickEvent(QMouseEvent*) override { browser_.fitColumn(depth_); }

private:
    ColumnView& browser_;
    int depth_;
    // Where the left press began, on the screen; empty between drags, which makes `mouseMoveEvent`
    // do nothing.
    std::optional<double> pressX_;
    bool dragging_ = false;
};

}  // namespace

// ---- One column ----

BrowserColumn::BrowserColumn(ColumnView& browser, int depth, QWidget* parent)
    : QAbstractScrollArea(parent), browser_(browser), depth_(depth) {
    setFrameShape(QFrame::NoFrame);
    // Keys belong to the browser, which moves between columns; a column that took the focus would
    // keep them from it.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, moves arrive only while a button is held, and the hover highlight would
    // not follow the pointer.
    viewport()->setMouseTracking(true);
}

void BrowserColumn::setEntries(std::vector<ColumnEntry> entries) {
    entries_ = std::move(entries);
    // A press can itself cause a rebuild that lands here, so its row index survives while it is
    // still in range. Otherwise it is dropped, as `mouseMoveEvent` uses it to index the entries.
    if (pressedRow_ >= int(entries_.size())) pressedRow_ = -1;
    updateRange();
    viewport()->update();
}

// The taller of icon and text, rounded up, plus 4 above and below: a font 17.3 high gives 18 + 8 =
// 26. The result is a whole number, so rows meet without gaps and `rowAt` can undo `rowRect` by
// integer division.
int BrowserColumn::rowHeight() const {
    const QFontMetricsF metrics(browser_.options().rowFont(kMode));
    return int(std::ceil(std::max<double>(kIconWidth, metrics.height()))) + 2 * kRowInnerPaddingY;
}

// With rows of 24 and the column scrolled by 10, row 2 starts at 4 + 48 - 10 = 42. The index is
// not checked against the entries.
QRect BrowserColumn::rowRect(int index) const {
    return QRect(0, kVerticalPadding + index * rowHeight() - verticalScrollBar()->value(), viewport()->width(),
                 rowHeight());
}

int BrowserColumn::rowAt(const QPoint& point) const {
    const int y = point.y() + verticalScrollBar()->value() - kVerticalPadding;
    // Tested before dividing, because integer division rounds towards zero: a point in the top
    // padding, say -3 / 24, would otherwise count as row 0.
    if (y < 0) return -1;
    const int index = y / rowHeight();
    return index < int(entries_.size()) ? index : -1;
}

void BrowserColumn::scrollToRow(int index) {
    const QRect rect = rowRect(index);
    QScrollBar* bar = verticalScrollBar();
    // Scrolls by the least that shows the whole row, and not at all if it is in view. In a
    // viewport 100 high, a row of 24 at 90 ends at pixel 113, so the bar moves by 14 and the row
    // then ends at 99, the last visible pixel.
    if (rect.top() < 0) bar->setValue(bar->value() + rect.top());
    else if (rect.bottom() > viewport()->height()) bar->setValue(bar->value() + rect.bottom() - viewport()->height() + 1);
}

// Has to run again whenever the entries, the row font or the viewport height change. Ten rows of
// 24 make 248 with the padding, so a viewport of 200 scrolls from 0 to 48; content that fits gets
// an empty range.
void BrowserColumn::updateRange() {
    const int content = 2 * kVerticalPadding + int(entries_.size()) * rowHeight();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(rowHeight());
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void BrowserColumn::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

void BrowserColumn::scrollContentsBy(int, int) {
    // The rename field is placed from `rowRect`, which depends on the scroll position, so it has
    // to be laid out again to stay on its row.
    browser_.layoutColumns();
    viewport()->update();
}

// File rows go by the selected record ids alone. A container is lit if its negated Cairn id is
// among them, or else if it is what the model has selected at this depth, as a folder has no
// record id to be found by.
bool BrowserColumn::rowSelected(const ColumnEntry& entry) const {
    const std::optional<std::string> chosen = browser_.model().selection(depth_);
    if (const RecordItem* record = entry.record()) return browser_.selectedRecordIDs().contains(record->id);
    const std::int64_t* cairn = entry.container()->node.cairnId();
    if (cairn && browser_.selectedRecordIDs().contains(-*cairn)) return true;
    return chosen == entry.id();
}

void BrowserColumn::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), surfaceColor(palette()));
    if (entries_.empty()) {
        QFont caption = font();
        caption.setPointSizeF(std::max(9.0, caption.pointSizeF() - 1));
        painter.setFont(caption);
        painter.setPen(withAlpha(palette().color(QPalette::Text), 0.38));
        painter.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("Empty"));
        return;
    }
    const int height = rowHeight();
    // Limits painting to the rows in view. Scrolled to 100 in a viewport of 200 with rows of 24,
    // this gives rows 4 to 12. The lower bound leaves out the top padding, so it may take in a row
    // just past the edge but does not miss a visible one.
    const int first = std::max(0, (verticalScrollBar()->value() - kVerticalPadding) / height);
    const int last = std::min<int>(int(entries_.size()) - 1,
                                   (verticalScrollBar()->value() + viewport()->height()) / height);
    for (int i = first; i <= last; ++i) paintRow(painter, entries_[std::size_t(i)], rowRect(i));
}

void BrowserColumn::paintRow(QPainter& painter, const ColumnEntry& entry, const QRect& rect) {
    const bool selected = rowSelected(entry);
    const bool hovered = browser_.hoveredRowID == entry.id();
    const RecordItem* record = entry.record();
    const QRectF highlight = QRectF(rect).adjusted(kRowOuterPadding, 0, -kRowOuterPadding, 0);
    // Stays invalid when the row needs no background. Selection wins over hover and hover over the
    // tag tint, which takes its colour from the first tag only.
    QColor fill;
    if (selected) fill = honeyColor();
    else if (hovered) fill = withAlpha(honeyColor(), kHoverOpacity);
    else if (record && !record->tags.empty())
        fill = withAlpha(tagColorFrom(browser_.tagColors(), record->tags.front()), kTagTintOpacity);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(highlight, 4, 4);
    }
    const QColor text = palette().color(QPalette::Text);
    const QColor primary = selected ? QColor(Qt::black) : text;
    const QColor secondary = selected ? QColor(Qt::black) : withAlpha(text, 0.62);
    ViewOptions& options = browser_.options();
    const double textSize = options.textSize(kMode);
    double x = highlight.left() + kRowInnerPaddingX;
    double right = highlight.right() - kRowInnerPaddingX;
    const QRectF iconSquare(x, rect.center().y() - kIconWidth / 2.0 + 0.5, kIconWidth, kIconWidth);
    QFont font = options.rowFont(kMode);
    QColor nameColour = primary;
    QString mark;  // a trailing mark drawn after the name
    QColor markColour;
    bool trash = false;

    if (const auto* container = entry.container()) {
        if (container->icon.starts_with("hexagon")) {
            paintCairnGlyph(painter, iconSquare, container->icon == "hexagon.fill", honeyColor(), selected);
        } else {
            paintFolder(painter, iconSquare, selected ? QColor(Qt::black) : honeyColor());
        }
        const double chevron = 9;
        paintChevron(painter, QRectF(right - chevron, rect.top(), chevron, rect.height()),
                     selected ? withAlpha(QColor(Qt::black), 0.8) : withAlpha(text, 0.38));
        // `right` limits the text drawn below, so a container's name is shortened before it
        // reaches the chevron.
        right -= chevron + kRowSpacing;
    } else {
        paintRecordIcon(painter, iconSquare, *record, browser_.thumbnails(), options, selected);
        // The states exclude one another in this order: an unreachable drive hides the remote
        // mark, and either hides the red italics of a missing file. `viewportEvent` tests them in
        // the same order, so that the tooltip explains what is drawn.
        if (isOffline(*record, browser_.mountedVolumeUUIDs())) {
            nameColour = secondary;
            mark = QStringLiteral("\u2297");  // a drive that cannot be reached
            markColour = selected ? QColor(Qt::black) : QColor(0xFF9500);
        } else if (record->remoteDevice) {
            nameColour = secondary;
            mark = QStringLiteral("\u21C4");
            markColour = selected ? QColor(Qt::black) : honeyColor();
        } else if (record->missing) {
            font.setItalic(true);
            nameColour = withAlpha(QColor(Qt::red), 0.85);
        }
        trash = record->isInTrash();
    }
    x += kIconWidth + kRowSpacing;
    // The row being renamed draws no name, mark or badge, since the edit field lies over that
    // space.
    const bool renaming = browser_.renamingRecordID() && renamesRow(entry, *browser_.renamingRecordID());
    if (!renaming) {
        QFont markFont = options.rowFont(kMode, -3);
        const double badge = textSize + 2;
        // Room for the mark and badge is set aside before the name is shortened, so they still fit
        // behind a long one. At a text size of 13 a trash badge is 15 wide and reserves 6 + 15 =
        // 21.
        double trailing = 0;
        if (!mark.isEmpty()) trailing += kRowSpacing + QFontMetricsF(markFont).horizontalAdvance(mark);
        if (trash) trailing += kRowSpacing + badge;
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        // In a very narrow column the space left can fall below zero, so it is held at 0.
        const QString name = metrics.elidedText(nameOf(entry), Qt::ElideRight, std::max(0.0, right - x - trailing));
        painter.setPen(nameColour);
        painter.drawText(QRectF(x, rect.top(), right - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
        x += metrics.horizontalAdvance(name);
        if (!mark.isEmpty()) {
            x += kRowSpacing;
            painter.setFont(markFont);
            painter.setPen(markColour);
            painter.drawText(QRectF(x, rect.top(), right - x, rect.height()), Qt::AlignVCenter | Qt::AlignLeft, mark);
            x += QFontMetricsF(markFont).horizontalAdvance(mark);
        }
        if (trash) {
            x += kRowSpacing;
            paintTrashBadge(painter, QRectF(x, rect.center().y() - badge / 2, badge, badge));
        }
    }
    painter.restore();
}

void BrowserColumn::mousePressEvent(QMouseEvent* event) {
    // Comes before the button test, so that a press with another button also brings the keys to
    // the browser.
    browser_.setFocus();
    if (event->button() != Qt::LeftButton) return;
    const int row = rowAt(event->position().toPoint());
    pressPoint_ = event->position().toPoint();
    pressedRow_ = row;
    ColumnBrowserModel& model = browser_.model();
    if (row < 0) {
        model.clickEmptySpace(depth_);
    } else {
        // A copy, which stays valid should a selection callback lead back to `setEntries` and
        // replace the list.
        const ColumnEntry entry = entries_[std::size_t(row)];
        const Qt::KeyboardModifiers held = event->modifiers();
        if (entry.record())
            model.selectFile(entry, depth_, held.testFlag(Qt::ShiftModifier), held.testFlag(Qt::ControlModifier));
        else
            model.select(entry, depth_);
    }
    browser_.modelChanged();
}

void BrowserColumn::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // With the left button up, a move only updates the hover. The hovered id is shared by all
    // columns, and repainting is skipped while the pointer stays on the same row.
    if (!(event->buttons() & Qt::LeftButton)) {
        const int row = rowAt(at);
        std::optional<std::string> hovered;
        if (row >= 0) hovered = entries_[std::size_t(row)].id();
        if (hovered != browser_.hoveredRowID) {
            browser_.hoveredRowID = hovered;
            viewport()->update();
        }
        return;
    }
    if (pressedRow_ < 0 || pressedRow_ >= int(entries_.size()) ||
        (at - pressPoint_).manhattanLength() < QApplication::startDragDistance())
        return;
    // The row that was pressed, not the one now under the pointer, which may have moved on before
    // the drag distance was reached. It is copied because `modelChanged` below can replace the
    // entries.
    const ColumnEntry entry = entries_[std::size_t(pressedRow_)];
    // Cleared before the drag runs, so that further moves of the same press do not start another.
    pressedRow_ = -1;
    const RecordItem* record = entry.record();
    if (!record) return;  // containers are not dragged from here
    const RecordItem dragged = *record;
    // Dragging a row outside the selection selects it first; dragging a selected one leaves the
    // selection as it is. In both cases the drag carries the pressed record alone.
    if (!browser_.selectedRecordIDs().contains(dragged.id)) {
        browser_.model().select(entry, depth_);
        browser_.modelChanged();
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(recordMimeData({&dragged}));
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

void BrowserColumn::mouseReleaseEvent(QMouseEvent*) { pressedRow_ = -1; }

void BrowserColumn::mouseDoubleClickEvent(QMouseEvent* event) {
    // Opens the window's selection rather than the row under the pointer; the first click of the
    // pair has already gone through `mousePressEvent`.
    if (event->button() == Qt::LeftButton) browser_.openSelection();
}

void BrowserColumn::contextMenuEvent(QContextMenuEvent* event) {
    const int row = rowAt(viewport()->mapFrom(this, event->pos()));
    const ColumnViewActions& actions = browser_.actions();
    if (row < 0 || !actions.recordMenu) return;
    const ColumnEntry& entry = entries_[std::size_t(row)];
    QMenu* menu = nullptr;
    if (const RecordItem* record = entry.record()) {
        menu = actions.recordMenu(*record);
    } else if (const std::int64_t* id = entry.container()->node.cairnId()) {
        // A Cairn has no record of its own, so the model makes an item for it and the row shares
        // the files' menu action.
        if (const Cairn* cairn = browser_.model().cairn(*id)) menu = actions.recordMenu(browser_.model().cairnItem(*cairn));
    }
    if (!menu) return;  // a folder, or a Cairn that is gone
    popUpContextMenu(menu, event->globalPos());
}

bool BrowserColumn::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = rowAt(help->pos());
        const RecordItem* record = row >= 0 ? entries_[std::size_t(row)].record() : nullptr;
        QString text;
        if (record) {
            if (isOffline(*record, browser_.mountedVolumeUUIDs()))
                text = drivePhrase(*record);
            else if (record->remoteDevice)
                text = remoteDevicePhrase(*record);
            else if (record->missing)
                text = kMissingTooltip;
        }
        // Hides a tip left from another row when this one has nothing to explain.
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    // No more moves arrive once the pointer is outside, so without this the last row would stay
    // highlighted.
    if (event->type() == QEvent::Leave && browser_.hoveredRowID) {
        browser_.hoveredRowID.reset();
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- The browser ----

ColumnView::ColumnView(ViewOptions& options, ThumbnailCache& thumbnails, QWidget* parent)
    : QScrollArea(parent), options_(options), thumbnails_(thumbnails) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // `layoutColumns` sets the strip's size from the column widths; a resizable widget would be
    // stretched by the scroll area instead.
    setWidgetResizable(false);
    strip_ = new QWidget;
    strip_->setAutoFillBackground(false);
    setWidget(strip_);
    connect(&options_, &ViewOptions::changed, this, [this] {
        // A new text size changes the row height, so the scroll ranges are renewed before anything
        // is placed by them.
        for (BrowserColumn* column : columns_) column->updateRange();
        layoutColumns();
        viewport()->update();
    });
    connect(&thumbnails_, &ThumbnailCache::imageStored, this, [this] {
        for (BrowserColumn* column : columns_) column->viewport()->update();
    });
    rebuildColumns();
    QTimer::singleShot(0, this, [this] { setFocus(); });
}

ColumnView::~ColumnView() {
    // As in the icon view: a rename still open goes with the view, unfinished.
    if (renameField_) {
        // The field is destroyed by the base class after this view's own members are gone. Losing
        // focus then could emit `editingFinished` into `finishRename`, so the connection is cut
        // first.
        renameField_->disconnect(this);
        renameField_->removeEventFilter(this);
    }
}

void ColumnView::setActions(ColumnViewActions actions) {
    actions_ = std::move(actions);
    model_.setActions(actions_.selection);
}

// Widths belong to a depth, not to what is open there: the second column keeps its width when
// another folder is opened in it, and also after it was closed and opened again.
double ColumnView::width(int depth) const {
    auto found = columnWidths_.find(depth);
    return found == columnWidths_.end() ? kDefaultWidth : found->second;
}

void ColumnView::setColumnWidth(int depth, double width) {
    columnWidths_[depth] = std::clamp(width, kMinWidth, kMaxWidth);
    layoutColumns();
}

std::optional<double> ColumnView::fittedWidth(double widestName) {
    // Written as a negation so that NaN also counts as nothing to fit. A widest name of 100 gives
    // 192, while one of 30 gives 122, raised to the minimum of 140.
    if (!(widestName > 0)) return std::nullopt;
    return std::clamp(widestName + kFitExtra, kMinWidth, kMaxWidth);
}

void ColumnView::fitColumn(int depth) {
    const QFontMetricsF metrics(options_.rowFont(kMode));
    double widest = 0;
    for (const ColumnEntry& entry : model_.entries(depth)) widest = std::max(widest, metrics.horizontalAdvance(nameOf(entry)));
    if (auto fitted = fittedWidth(widest)) setColumnWidth(depth, *fitted);
}

QWidget* ColumnView::dividerHandle(int depth) const {
    return depth >= 0 && depth < int(dividers_.size()) ? dividers_[std::size_t(depth)] : nullptr;
}

BrowserColumn* ColumnView::column(int depth) const {
    return depth >= 0 && depth < int(columns_.size()) ? columns_[std::size_t(depth)] : nullptr;
}

void ColumnView::refresh() {
    rebuildColumns();
}

void ColumnView::setRoot(ColumnRoot root) {
    model_.setRoot(std::move(root));
    rebuildColumns();
}

void ColumnView::setSearchText(std::string text) {
    model_.setSearchText(std::move(text));
    rebuildColumns();
}

void ColumnView::setSelectedRecordIDs(const std::set<std::int64_t>& ids) {
    // The one place where `selected_` changes. A click goes to the model, and file rows light up
    // once the owner hands the resulting ids back here.
    selected_ = ids;
    model_.selectedRecordIDsChanged(ids);
    for (BrowserColumn* column : columns_) column->viewport()->update();
}

void ColumnView::setMountedVolumeUUIDs(std::unordered_set<std::string> uuids) {
    mounted_ = std::move(uuids);
    for (BrowserColumn* column : columns_) column->viewport()->update();
}

void ColumnView::setTagColors(std::map<std::string, std::string> colors) {
    tagColors_ = std::move(colors);
    for (BrowserColumn* column : columns_) column->viewport()->update();
}

void ColumnView::requestFocus() {
    model_.focusRequested();
    modelChanged();
    QTimer::singleShot(0, this, [this] { setFocus(); });
}

void ColumnView::modelChanged() {
    // Compares only which containers are open. Changed contents under the same stack are not
    // noticed here; the owner reports those through `refresh`.
    if (model_.stack() != shownStack_) {
        rebuildColumns();
        // A newly opened column comes into view.
        QTimer::singleShot(0, this, [this] { horizontalScrollBar()->setValue(horizontalScrollBar()->maximum()); });
    }
    // Looked up after the rebuild, since the target's column may only just have been created. A
    // target whose column or entry is not shown is passed over.
    if (const auto& target = model_.scrollTarget()) {
        if (BrowserColumn* shown = column(target->depth)) {
            const auto& listed = shown->entries();
            auto at = std::find_if(listed.begin(), listed.end(), [&](const ColumnEntry& e) { return e.id() == target->entryID; });
            if (at != listed.end()) shown->scrollToRow(int(at - listed.begin()));
        }
    }
    for (BrowserColumn* shown : columns_) shown->viewport()->update();
}

void ColumnView::rebuildColumns() {
    shownStack_ = model_.stack();
    const int count = model_.columnCount();
    // Columns and dividers are added and removed in pairs, because `layoutColumns` indexes both
    // lists by the same depth. Columns that remain are reused and so keep their scroll position,
    // as far as the new range allows.
    while (int(columns_.size()) > count) {
        delete columns_.back();
        columns_.pop_back();
        delete dividers_.back();
        dividers_.pop_back();
    }
    while (int(columns_.size()) < count) {
        const int depth = int(columns_.size());
        auto* shown = new BrowserColumn(*this, depth, strip_);
        shown->show();
        columns_.push_back(shown);
        auto* divider = new DividerHandle(*this, depth, strip_);
        divider->show();
        dividers_.push_back(divider);
    }
    for (int depth = 0; depth < count; ++depth) columns_[std::size_t(depth)]->setEntries(model_.entries(depth));
    layoutColumns();
    // A rename field is a child of its column and disappears with it. If that happened while a
    // rename was under way, it is opened again in a column that now lists the row, starting from
    // the listed name.
    if (renaming_ && !renameField_) setRenamingRecordID(renaming_);
}

void ColumnView::layoutColumns() {
    const int height = viewport()->height();
    int x = 0;
    for (std::size_t depth = 0; depth < columns_.size(); ++depth) {
        // For a first column of 250, the divider covers 246 to 254 and the next column starts at
        // 251. The line in the middle of the divider thus falls on pixel 250, the gap between
        // them.
        const int w = int(std::lround(width(int(depth))));
        columns_[depth]->setGeometry(x, 0, w, height);
        x += w;
        dividers_[depth]->setGeometry(x - kDividerGrab / 2, 0, kDividerGrab, height);
        // The grab area overlaps the columns on both sides and would be covered by a column
        // created after it.
        dividers_[depth]->raise();
        x += 1;
    }
    strip_->resize(std::max(x, viewport()->width()), height);
    if (renameField_ && renaming_) {
        for (BrowserColumn* shown : columns_) {
            const auto& listed = shown->entries();
            auto at = std::find_if(listed.begin(), listed.end(),
                                   [&](const ColumnEntry& e) { return renamesRow(e, *renaming_); });
            // The same row may be listed in more than one column, so only the one whose viewport
            // holds the field may place it.
            if (at == listed.end() || renameField_->parent() != shown->viewport()) continue;
            const QRect row = shown->rowRect(int(at - listed.begin()));
            // Comes to 31, which is 3 to the left of where `paintRow` starts the name.
            const int left = kRowOuterPadding + kRowInnerPaddingX + kIconWidth + kRowSpacing - 3;
            renameField_->setGeometry(left, row.top() + 1, row.width() - left - kRowOuterPadding - 2, row.height() - 2);
        }
    }
}

void ColumnView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutColumns();
}

void ColumnView::setRenamingRecordID(std::optional<std::int64_t> id) {
    if (renameField_) {
        // Replacing an open field ends its edit without a word to the owner: with signals blocked,
        // losing focus cannot commit it. Deletion is put off in case the call came from one of the
        // field's own events.
        renameField_->blockSignals(true);
        renameField_->deleteLater();
        renameField_ = nullptr;
    }
    // Kept even when no column lists the row; `rebuildColumns` then tries again each time it runs.
    renaming_ = id;
    if (!id) {
        for (BrowserColumn* shown : columns_) shown->viewport()->update();
        return;
    }
    // The deepest column listing the row edits it.
    for (auto shown = columns_.rbegin(); shown != columns_.rend(); ++shown) {
        const auto& listed = (*shown)->entries();
        auto at = std::find_if(listed.begin(), listed.end(), [&](const ColumnEntry& e) { return renamesRow(e, *id); });
        if (at == listed.end()) continue;
        (*shown)->scrollToRow(int(at - listed.begin()));
        // A child of the viewport, so that it is clipped to the column and deleted with it.
        renameField_ = new QLineEdit((*shown)->viewport());
        QFont font = renameField_->font();
        font.setPointSizeF(options_.textSize(kMode));
        renameField_->setFont(font);
        renameField_->setText(nameOf(*at));
        selectNameWithoutExtension(*renameField_);
        // The event filter takes Return first, so this mostly serves the loss of focus, which
        // keeps the typed name.
        connect(renameField_, &QLineEdit::editingFinished, this, [this] { finishRename(true); });
        renameField_->installEventFilter(this);
        // Needs both `renaming_` and the field to be set, and comes before `show` so that the
        // field does not appear in the wrong place.
        layoutColumns();
        renameField_->show();
        renameField_->setFocus();
        break;
    }
    for (BrowserColumn* shown : columns_) shown->viewport()->update();
}

void ColumnView::finishRename(bool commit) {
    // Lets only the first of several endings through: `renaming_` is cleared below before the
    // focus moves, so a call made on the way returns here.
    if (!renaming_ || !renameField_) return;
    const std::int64_t id = *renaming_;
    // Stays empty when the edit is cancelled. The owner's `endRename` is called in that case too
    // and tells the two apart by this.
    std::optional<std::string> name;
    if (commit) name = renameField_->text().toStdString();
    renaming_.reset();
    renameField_->blockSignals(true);
    // Ended from the keyboard: the browser takes the focus before the field
    // goes, so that hiding it does not pass the focus on to the next area.
    if (renameField_->hasFocus()) setFocus(Qt::OtherFocusReason);
    renameField_->hide();
    renameField_->deleteLater();
    renameField_ = nullptr;
    // The record as listed, or the Cairn item of a Cairn row.
    std::optional<RecordItem> record;
    // Copies the record, as `endRename` may lead to a rebuild that replaces the entries. The
    // search runs on through deeper columns, so the last match is used.
    for (BrowserColumn* shown : columns_)
        for (const ColumnEntry& entry : shown->entries())
            if (entry.record() && entry.record()->id == id) record = *entry.record();
    // A negative id stands for a Cairn: -7 looks up Cairn 7. If neither a record nor a Cairn is
    // found, the rename ends without calling the owner.
    if (!record && id < 0)
        if (const Cairn* cairn = model_.cairn(-id)) record = model_.cairnItem(*cairn);
    if (record && actions_.endRename) actions_.endRename(*record, name);
    for (BrowserColumn* shown : columns_) shown->viewport()->update();
    takeFocusBackAfterRename(*this);
}

bool ColumnView::eventFilter(QObject* watched, QEvent* event) {
    // Both keys end in the field: a Return let through would reach the browser,
    // which would take it for the start of the next rename.
    if (watched == renameField_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            finishRename(key != Qt::Key_Escape);
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

bool ColumnView::openSelection() {
    if (!actions_.open || !actions_.selectedRecords) return false;
    bool opened = false;
    for (const RecordItem& record : actions_.selectedRecords()) {
        // Negative ids are Cairn items, which are not opened as files. With nothing else selected
        // the result is false, and Return then goes on to `moveRight`.
        if (record.id < 0) continue;
        actions_.open(record);
        opened = true;
    }
    return opened;
}

void ColumnView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) openSelection();
}

void ColumnView::keyPressEvent(QKeyEvent* event) {
    // Keys the edit field does not use travel up to this view; they are passed on so that they
    // cannot move the selection during a rename.
    if (renaming_) {
        event->ignore();
        return;
    }
    bool handled = false;
    switch (event->key()) {
    case Qt::Key_Down: handled = model_.moveVertical(1); break;
    case Qt::Key_Up: handled = model_.moveVertical(-1); break;
    case Qt::Key_Right: handled = model_.moveRight(); break;
    case Qt::Key_Left: handled = model_.moveLeft(); break;
    case Qt::Key_Space:
        if (actions_.quickLookSelection) actions_.quickLookSelection();
        handled = true;
        break;
    // Return opens (a Cairn row opens its column) and F2 renames, as in the
    // desktop's file managers.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!openSelection()) handled = model_.moveRight();
        else handled = true;
        break;
    case Qt::Key_F2: handled = actions_.beginRenameSelection && actions_.beginRenameSelection(); break;
    case Qt::Key_A:
        if (event->modifiers().testFlag(Qt::ControlModifier)) {
            model_.selectAllInActiveColumn();
            handled = true;
        }
        break;
    default: break;
    }
    // Keys without an effect go to the parent widget and not to `QScrollArea`, whose own arrow
    // handling would scroll the strip. The columns are brought up to date only after a handled
    // key.
    if (!handled) {
        event->ignore();
        return;
    }
    event->accept();
    modelChanged();
}

}  // namespace orvane
