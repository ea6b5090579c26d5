/*
 * Draws the records as a scrolling grid of cells and turns mouse and keyboard input into calls on
 * the callbacks in `actions_`. Setters store new data, and those that affect size go through
 * `relayout`, which sets the column count, cell size and scroll range that `cellFrame`, `indexAt`
 * and `paintEvent` depend on. Cells and the lasso live in content coordinates, mouse positions in
 * viewport coordinates, and the scroll bar's value is the difference between them. Rows of
 * `records_` are found by id through `indexOf_`, so both must change together. A rename puts a
 * line edit over one cell, and `finishRename` reports its result.
 */
#include "ui/files/icon_grid_view.h"

#include "base/key_value_store.h"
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
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Keeps just Shift and Ctrl; other held modifiers are dropped here, so they have no effect on
// presses, releases or the lasso.
ClickModifiers clickModifiers(Qt::KeyboardModifiers held) {
    return {held.testFlag(Qt::ShiftModifier), held.testFlag(Qt::ControlModifier)};
}

// Ends the rename field's edit without a name on Escape.
// Escape cancels the rename field and Return commits it. Both keys end there:
// a Return the field let through would reach the grid, which would take it for
// the start of the next rename.
class RenameKeys final : public QObject {
public:
    RenameKeys(QObject* parent, std::function<void(bool commit)> finish) : QObject(parent), finish_(std::move(finish)) {}
    // Returning false lets the field handle the event as usual, so ordinary typing is untouched.
    // Returning true stops the key before `QLineEdit` sees it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        finish_(key != Qt::Key_Escape);
        return true;
    }

private:
    std::function<void(bool)> finish_;
};

}  // namespace

RecordIconView::RecordIconView(ViewOptions& options, ThumbnailCache& thumbnails, KeyValueStore& settings,
                               QWidget* parent)
    : QAbstractScrollArea(parent), options_(options), thumbnails_(thumbnails) {
    iconSize_ = readSetting(settings, Settings::iconViewSize);
    // Written as a negated comparison so that a stored NaN falls back as well as zero and negative
    // sizes.
    if (!(iconSize_ > 0)) iconSize_ = Settings::iconViewSize.fallback;
    if (parseDisplayMode(readSetting(settings, Settings::displayMode)) == LibraryDisplayMode::gallery)
        labelMode_ = LibraryDisplayMode::gallery;
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    progress_ = new QProgressBar(this);
    // An empty range makes Qt show a busy indicator instead of a percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(120);
    progress_->hide();
    placeholder_ = new QLabel(this);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    // Clicks pass through the message to the viewport, so the blank area's menu still works in an
    // empty grid.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->hide();

    // Text size, font and the item information line all feed the cell height, so a change of
    // options needs a new layout and not just a repaint.
    connect(&options_, &ViewOptions::changed, this, [this] { relayout(); });
    // A new thumbnail changes no measure, so repainting is enough. `qOverload` picks the `update`
    // that takes no arguments.
    connect(&thumbnails_, &ThumbnailCache::imageStored, viewport(), qOverload<>(&QWidget::update));
    relayout();
    updateOverlay();
    // Runs once control is back in the event loop, after the code that creates the view has
    // finished. With `this` as context the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] { setFocus(); });
}

RecordIconView::~RecordIconView() {
    // A rename still open goes with the view: the field loses the focus as the
    // window closes in QWidget's destructor, and what that would finish is gone.
    if (renameField_) renameField_->disconnect(this);
}

// Built afresh on each call from the current options, so that layout, painting, tooltips and the
// rename field work from the same measures.
IconCellStyle RecordIconView::style() const {
    IconCellStyle style;
    style.iconSize = iconSize_;
    style.labelSize = iconLabelSize(options_.textSize(labelMode_), iconSize_);
    style.monospace = options_.monospace();
    style.showItemInfo = options_.iconItemInfo();
    return style;
}

// The rename is cancelled before the list is replaced because `finishRename` looks the record up
// in the old list to pass it to `endRename`.
void RecordIconView::setRecords(std::vector<RecordItem> records) {
    // A rename goes on while its record is still listed.
    if (renamingRecordID_ && std::none_of(records.begin(), records.end(),
                                          [this](const RecordItem& r) { return r.id == *renamingRecordID_; }))
        finishRename(false);
    records_ = std::move(records);
    indexOf_.clear();
    indexOf_.reserve(records_.size());
    // `emplace` keeps the first entry, so if an id were listed twice, lookups would lead to its
    // first cell.
    for (std::size_t i = 0; i < records_.size(); ++i) indexOf_.emplace(records_[i].id, int(i));
    // Hover and press are held as indexes into the old list. Kept over a reload they could name
    // another record or lie past the end; a press in progress therefore gets no release call.
    hovered_ = -1;
    pressedIndex_ = -1;
    relayout();
    updateOverlay();
}

void RecordIconView::setSelectedRecordIDs(const std::set<std::int64_t>& ids) {
    // The lasso updates `selected_` before it reports the change, so an owner that hands the same
    // set back ends here, without a scroll or a repaint.
    if (ids == selected_) return;
    selected_ = ids;
    // Only a single selected record is brought into view; with several there is no one cell to
    // scroll to.
    if (selected_.size() == 1) scrollToRecord(*selected_.begin());
    viewport()->update();
}

void RecordIconView::scrollToRecord(std::int64_t id) {
    auto found = indexOf_.find(id);
    if (found != indexOf_.end()) scrollToIndex(found->second);
}

// Gives copies in the order of the list, not of the ids. Callers loop over the copies, so a
// callback that replaces `records_` in the middle does not disturb the loop.
std::vector<RecordItem> RecordIconView::selectedRecords() const {
    std::vector<RecordItem> chosen;
    for (const RecordItem& record : records_)
        if (selected_.contains(record.id)) chosen.push_back(record);
    return chosen;
}

void RecordIconView::setSearchHint(SearchHint hint) {
    if (hint_ == hint) return;
    hint_ = std::move(hint);
    updateOverlay();
}

void RecordIconView::setSearch(std::vector<std::string> terms, bool isSearching, const std::string& searchText) {
    searchTerms_ = std::move(terms);
    isSearching_ = isSearching;
    searchText_ = searchText;
    updateOverlay();
    viewport()->update();
}

void RecordIconView::setMountedVolumeUUIDs(std::unordered_set<std::string> uuids) {
    mountedVolumeUUIDs_ = std::move(uuids);
    viewport()->update();
}

void RecordIconView::setTagColors(std::map<std::string, std::string> colors) {
    tagColors_ = std::move(colors);
    viewport()->update();
}

void RecordIconView::setIconSize(double side) {
    // Rejects zero, negative and NaN sizes, and skips the layout when nothing changes.
    if (!(side > 0) || side == iconSize_) return;
    iconSize_ = side;
    relayout();
}

void RecordIconView::setLabelMode(LibraryDisplayMode mode) {
    // The grid knows two label modes; whatever is not gallery is treated as icons.
    labelMode_ = mode == LibraryDisplayMode::gallery ? mode : LibraryDisplayMode::icons;
    relayout();
}

void RecordIconView::setReduceMotion(bool on) {
    reduceMotion_ = on;
    viewport()->update();
}

void RecordIconView::updateColumnCount() {
    columnCount_ = iconGridColumnCount(viewport()->width(), iconSize_);
    const double minimum = iconCellMinWidth(iconSize_);
    // What is left for cells once the padding and the gaps between columns are taken off. With 7
    // columns in 800 points: 800 - 28 - 60 = 712, so each cell is about 101.7 wide.
    const double available = viewport()->width() - 2 * kIconGridPadding - (columnCount_ - 1) * kIconGridColumnSpacing;
    // In a viewport too narrow for even one cell the minimum wins, and the cell runs past the
    // right edge.
    cellWidth_ = std::max(minimum, available / columnCount_);
}

// The order matters: the columns give the number of rows, the rows and the cell height give the
// scroll range, and the rename field can be placed only when the cell frames are final.
void RecordIconView::relayout() {
    updateColumnCount();
    cellHeight_ = style().height();
    // Division rounded up: 10 records in 4 columns give (10 + 3) / 4 = 3 rows, the last one part
    // filled.
    const int rows = records_.empty() ? 0 : int((records_.size() + std::size_t(columnCount_) - 1) / std::size_t(columnCount_));
    const double content = rows == 0 ? 0 : 2 * kIconGridPadding + rows * cellHeight_ + (rows - 1) * kIconGridRowSpacing;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Rounding up keeps the last fraction of a point within reach. A new range may show or hide
    // the scroll bar, which changes the viewport's width and brings `resizeEvent` and this method
    // round again.
    bar->setRange(0, std::max(0, int(std::ceil(content)) - viewport()->height()));
    placeRenameField();
    viewport()->update();
}

// In content coordinates, with no scrolling applied. Index 9 in 4 columns is row 2, column 1. The
// column count must be at least 1, as both row and column divide by it.
QRectF RecordIconView::cellFrame(int index) const {
    const int row = index / columnCount_;
    const int column = index % columnCount_;
    return {kIconGridPadding + column * (cellWidth_ + kIconGridColumnSpacing),
            kIconGridPadding + row * (cellHeight_ + kIconGridRowSpacing), cellWidth_, cellHeight_};
}

// Only the vertical offset is added, since the grid does not scroll sideways.
QPointF RecordIconView::contentPoint(const QPoint& viewportPoint) const {
    return QPointF(viewportPoint) + QPointF(0, verticalScrollBar()->value());
}

// Gives -1 for the padding, the gaps between cells and the empty places after the last record, so
// callers can treat all of these as blank area.
int RecordIconView::indexAt(const QPoint& viewportPoint) const {
    const QPointF point = contentPoint(viewportPoint);
    const double pitchY = cellHeight_ + kIconGridRowSpacing;
    const double pitchX = cellWidth_ + kIconGridColumnSpacing;
    // Must come before the divisions: the cast to int cuts towards zero, so a point just inside
    // the padding would count as row or column 0.
    if (point.x() < kIconGridPadding || point.y() < kIconGridPadding) return -1;
    const int row = int((point.y() - kIconGridPadding) / pitchY);
    const int column = int((point.x() - kIconGridPadding) / pitchX);
    // Without this, a point right of the last column would give the index of a cell in the next
    // row.
    if (column >= columnCount_) return -1;
    const long long index = (long long)row * columnCount_ + column;
    if (index >= (long long)records_.size()) return -1;
    // The pitch includes the gap after a cell, so the frame has the last word on whether the point
    // is on the cell itself.
    return cellFrame(int(index)).contains(point) ? int(index) : -1;
}

// Scrolls as little as needed and leaves half a row gap beside the cell. With 400 points showing
// from 50 and a cell that ends at 500, the new value is 507 - 400 = 107. A cell already in full
// view moves nothing.
void RecordIconView::scrollToIndex(int index) {
    const QRectF frame = cellFrame(index);
    QScrollBar* bar = verticalScrollBar();
    const double top = bar->value();
    const double bottom = top + viewport()->height();
    if (frame.top() < top) bar->setValue(int(std::floor(frame.top() - kIconGridRowSpacing / 2)));
    else if (frame.bottom() > bottom) bar->setValue(int(std::ceil(frame.bottom() + kIconGridRowSpacing / 2)) - viewport()->height());
}

void RecordIconView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& palette = this->palette();
    painter.fillRect(viewport()->rect(), surfaceColor(palette));
    if (records_.empty()) return;
    const IconCellStyle cellStyle = style();
    const double offset = verticalScrollBar()->value();
    const double pitchY = cellHeight_ + kIconGridRowSpacing;
    // Only rows that can show are painted. With a pitch of 124, an offset of 300 and a height of
    // 400, these are rows 2 (286 / 124) to 5 (686 / 124).
    const int firstRow = std::max(0, int((offset - kIconGridPadding) / pitchY));
    const int lastRow = int((offset + viewport()->height() - kIconGridPadding) / pitchY);
    const bool hasTerms = !searchTerms_.empty();
    // From here on the painter takes content coordinates, so cell frames and the lasso are drawn
    // without further conversion.
    painter.translate(0, -offset);
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < columnCount_; ++column) {
            const long long index = (long long)row * columnCount_ + column;
            // The last row may be part filled, and `lastRow` can lie beyond the records; each such
            // row stops here at once.
            if (index >= (long long)records_.size()) break;
            const RecordItem& record = records_[std::size_t(index)];
            IconCellState state;
            state.selected = selected_.contains(record.id);
            state.hovering = hovered_ == int(index);
            state.reduceMotion = reduceMotion_;
            state.renaming = renamingRecordID_ == record.id;
            state.offline = isOffline(record, mountedVolumeUUIDs_);
            state.meaningMark = hasTerms && record.matchKind == MatchKind::meaning;
            if (hasTerms) state.highlights = highlightRanges(QString::fromStdString(record.name), searchTerms_);
            for (std::size_t t = 0; t < record.tags.size() && t < std::size_t(kMaxTagDots); ++t)
                state.tagColors.push_back(tagColorFrom(tagColors_, record.tags[t]));
            paintIconCell(painter, cellFrame(int(index)), record, cellStyle, state, thumbnails_, options_, palette);
        }
    }
    if (lassoRect_) {
        QColor fill = honeyColor();
        fill.setAlphaF(0.14f);
        QColor edge = honeyColor();
        edge.setAlphaF(0.7f);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(fill);
        // Moved in by half a point so that the one-point line falls on whole pixels and not across
        // two.
        painter.drawRect(lassoRect_->adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void RecordIconView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    updateOverlay();
}

// The cells are painted from the scroll bar's value, so a repaint is enough for them. The rename
// field is a real child widget and has to be moved by hand.
void RecordIconView::scrollContentsBy(int, int) {
    placeRenameField();
    viewport()->update();
}

void RecordIconView::mousePressEvent(QMouseEvent* event) {
    setFocus();
    // Other buttons give the grid the focus but start neither a press nor a lasso.
    if (event->button() != Qt::LeftButton) return;
    const int index = indexAt(event->position().toPoint());
    pressPoint_ = event->position().toPoint();
    dragging_ = false;
    if (index >= 0) {
        pressedIndex_ = index;
        if (actions_.press) actions_.press(records_[std::size_t(index)], clickModifiers(event->modifiers()));
        return;
    }
    // The lasso: the modifiers held now decide for the whole drag.
    pressedIndex_ = -1;
    // Kept in content coordinates, so the corner stays on the same spot of the grid if it scrolls
    // during the drag.
    lassoStart_ = contentPoint(pressPoint_);
    const ClickModifiers held = clickModifiers(QApplication::keyboardModifiers());
    // With Shift or Ctrl the lasso adds to the selection as it stood at the press; otherwise it
    // starts from nothing.
    lassoBase_ = held.shift || held.command ? selected_ : std::set<std::int64_t>{};
    if (lassoBase_.empty()) {
        if (actions_.deselectAll) actions_.deselectAll();
        // Cleared here too, so that the cells lose their tint without waiting for the owner to
        // send a new selection.
        selected_.clear();
        viewport()->update();
    }
}

void RecordIconView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Hover follows the pointer only while the left button is up, and a repaint is asked for only
    // when the cell under it changes.
    if (!(event->buttons() & Qt::LeftButton)) {
        const int index = indexAt(at);
        if (index != hovered_) {
            hovered_ = index;
            viewport()->update();
        }
        return;
    }
    if (lassoStart_) {
        updateLasso(contentPoint(at));
        return;
    }
    // The drag starts once the pointer has gone the platform's drag distance, counted as
    // horizontal plus vertical movement. `dragging_` keeps it from starting twice and keeps the
    // release from counting as a click.
    if (pressedIndex_ >= 0 && !dragging_ && (at - pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        startDrag(pressedIndex_);
    }
}

void RecordIconView::updateLasso(const QPointF& to) {
    const QRectF rect = QRectF(*lassoStart_, to).normalized();
    // A small tremble of the hand is not a lasso; one side must exceed the threshold before
    // anything is selected.
    if (rect.width() <= kLassoThreshold && rect.height() <= kLassoThreshold) return;
    lassoRect_ = rect;
    // Rebuilt from the base on each move, so a cell the rectangle has left drops out again unless
    // it was selected before the drag.
    std::set<std::int64_t> ids = lassoBase_;
    const double pitchY = cellHeight_ + kIconGridRowSpacing;
    // Limits the search to rows the rectangle can reach; `intersects` then decides for each cell,
    // so a rectangle lying in a gap takes none.
    const int firstRow = std::max(0, int((rect.top() - kIconGridPadding) / pitchY));
    const int lastRow = int((rect.bottom() - kIconGridPadding) / pitchY);
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < columnCount_; ++column) {
            const long long index = (long long)row * columnCount_ + column;
            if (index >= (long long)records_.size()) break;
            if (cellFrame(int(index)).intersects(rect)) ids.insert(records_[std::size_t(index)].id);
        }
    }
    // The owner hears only of real changes, not of each mouse move.
    if (ids != selected_) {
        selected_ = ids;
        if (actions_.selectionChanged) actions_.selectionChanged(selected_);
    }
    viewport()->update();
}

void RecordIconView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (lassoStart_) {
        // There is nothing to report at the end: `updateLasso` has passed on each change as it
        // happened.
        lassoStart_.reset();
        lassoRect_.reset();
        lassoBase_.clear();
        viewport()->update();
        return;
    }
    const QPoint moved = event->position().toPoint() - pressPoint_;
    // Counts as a click only if both axes stayed under the threshold and no drag began.
    // `setRecords` resets `pressedIndex_`, so the index still fits the list here.
    if (pressedIndex_ >= 0 && !dragging_ && std::abs(moved.x()) < kLassoThreshold &&
        std::abs(moved.y()) < kLassoThreshold && actions_.release)
        actions_.release(records_[std::size_t(pressedIndex_)], clickModifiers(event->modifiers()));
    pressedIndex_ = -1;
    dragging_ = false;
}

// Qt sends this in place of the second press, so `press` is not called again, and the release that
// follows finds no pressed index.
void RecordIconView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index >= 0) openFrom(index);
}

// A selected record opens the whole selection; one outside the selection opens alone and leaves
// the selection as it is.
void RecordIconView::openFrom(int index) {
    if (!actions_.open || index < 0 || index >= int(records_.size())) return;
    const RecordItem& record = records_[std::size_t(index)];
    if (!selected_.contains(record.id)) {
        actions_.open(record);
        return;
    }
    for (const RecordItem& chosen : selectedRecords()) actions_.open(chosen);
}

void RecordIconView::contextMenuEvent(QContextMenuEvent* event) {
    const QPoint at = viewport()->mapFrom(this, event->pos());
    const int index = indexAt(at);
    // Stays null when the matching callback is not set or gives no menu, and then nothing is
    // shown.
    QMenu* menu = nullptr;
    if (index >= 0) {
        if (actions_.recordMenu) menu = actions_.recordMenu(records_[std::size_t(index)]);
    } else if (actions_.blankAreaMenu) {
        menu = actions_.blankAreaMenu();
    }
    if (!menu) return;
    popUpContextMenu(menu, event->globalPos());
}

void RecordIconView::startDrag(int index) {
    const RecordItem& record = records_[std::size_t(index)];
    auto* drag = new QDrag(this);
    drag->setMimeData(recordMimeData({&record}));
    const QRectF frame = cellFrame(index);
    const qreal scale = devicePixelRatioF();
    // Sized in device pixels and then marked with the scale, so painting still works in points: a
    // 100 by 120 cell at scale 2 gets a 200 by 240 picture.
    QPixmap picture((frame.size() * scale).toSize());
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        // A default state, so the dragged picture carries no selection tint, hover tint or
        // highlights.
        IconCellState state;
        state.tagColors.clear();
        paintIconCell(painter, QRectF(QPointF(0, 0), frame.size()), record, style(), state, thumbnails_, options_,
                      palette());
    }
    drag->setPixmap(picture);
    drag->setHotSpot((QPointF(pressPoint_) - frame.topLeft() + QPointF(0, -verticalScrollBar()->value())).toPoint());
    // Offers copy and link, with copy as the default. Move is not offered, so a drop target is not
    // asked to take the file out of its place. The call returns when the drag ends.
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

void RecordIconView::keyPressEvent(QKeyEvent* event) {
    // While a name is edited, keys that reach the grid must not move the selection or open
    // records; they go on to the parent widget.
    if (renamingRecordID_) {
        event->ignore();
        return;
    }
    // An ignored event travels on to the parent widget, so a key the grid could not use may still
    // work there.
    auto handled = [event](bool done) {
        if (done) event->accept();
        else event->ignore();
    };
    switch (event->key()) {
    case Qt::Key_Left: handled(!records_.empty() && actions_.moveSelection && actions_.moveSelection(-1)); return;
    case Qt::Key_Right: handled(!records_.empty() && actions_.moveSelection && actions_.moveSelection(1)); return;
    case Qt::Key_Up:
        // One row up is a step of a whole row in the list: with 5 columns the selection moves by
        // -5.
        handled(!records_.empty() && actions_.moveSelection && actions_.moveSelection(-columnCount_));
        return;
    case Qt::Key_Down:
        handled(!records_.empty() && actions_.moveSelection && actions_.moveSelection(columnCount_));
        return;
    case Qt::Key_Space:
        if (actions_.quickLookSelection) actions_.quickLookSelection();
        handled(true);
        return;
    // Return opens and F2 renames, as in the desktop's file managers.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected_.empty() || !actions_.open) {
            handled(false);
            return;
        }
        for (const RecordItem& chosen : selectedRecords()) actions_.open(chosen);
        handled(true);
        return;
    case Qt::Key_F2: handled(actions_.beginRenameSelection && actions_.beginRenameSelection()); return;
    case Qt::Key_A:
        // A plain A falls through to `ignore` and is left to the parent.
        if (event->modifiers().testFlag(Qt::ControlModifier)) {
            if (actions_.selectAllRecords) actions_.selectAllRecords();
            handled(true);
            return;
        }
        break;
    default: break;
    }
    event->ignore();
}

bool RecordIconView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = indexAt(help->pos());
        if (index < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const RecordItem& record = records_[std::size_t(index)];
        const IconCellLayout layout = iconCellLayout(cellFrame(index), style());
        // The layout is in content coordinates, so the pointer's position has to be converted
        // before the two are compared.
        const QPointF point = contentPoint(help->pos());
        // The usual text, replaced in two cases. An offline drive comes before a missing file and
        // applies over the icon and the label; the missing note applies over the label only.
        QString text = iconCellTooltip(record, !searchTerms_.empty());
        const bool onLabel = layout.label.contains(point);
        if (isOffline(record, mountedVolumeUUIDs_) && (onLabel || layout.iconBlock.contains(point)))
            text = drivePhrase(record);
        else if (record.missing && onLabel)
            text = kMissingTooltip;
        QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    // No mouse move arrives once the pointer has left, so the hover tint would otherwise stay on
    // the last cell. The event still goes on to the base class.
    if (event->type() == QEvent::Leave && hovered_ >= 0) {
        hovered_ = -1;
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Opens the field for the given id, or closes it without a call to `endRename` when there is none;
// that call comes only from `finishRename`.
void RecordIconView::setRenamingRecordID(std::optional<std::int64_t> id) {
    if (renamingRecordID_ == id) return;
    if (renameField_) {
        renameField_->deleteLater();
        renameField_ = nullptr;
    }
    renamingRecordID_ = id;
    if (!id) {
        viewport()->update();
        return;
    }
    auto found = indexOf_.find(*id);
    // An id that is not listed leaves the grid with no rename, so the keyboard is not blocked by a
    // field that does not exist.
    if (found == indexOf_.end()) {
        renamingRecordID_.reset();
        return;
    }
    scrollToIndex(found->second);
    renameField_ = new QLineEdit(viewport());
    renameField_->setAlignment(Qt::AlignHCenter);
    QFont font = renameField_->font();
    font.setPointSizeF(style().labelSize);
    renameField_->setFont(font);
    renameField_->setText(QString::fromStdString(records_[std::size_t(found->second)].name));
    selectNameWithoutExtension(*renameField_);
    // The filter is a child of the field and goes with it.
    renameField_->installEventFilter(new RenameKeys(renameField_, [this](bool commit) { finishRename(commit); }));
    // The filter takes Return before the field can act on it, so this covers edits that end by
    // losing the focus, which commit the name.
    connect(renameField_, &QLineEdit::editingFinished, this, [this] { finishRename(true); });
    placeRenameField();
    renameField_->show();
    renameField_->setFocus();
    viewport()->update();
}

// Called after each layout and scroll. Does nothing when no rename is open or its record is not
// listed.
void RecordIconView::placeRenameField() {
    if (!renameField_ || !renamingRecordID_) return;
    auto found = indexOf_.find(*renamingRecordID_);
    if (found == indexOf_.end()) return;
    const IconCellLayout layout = iconCellLayout(cellFrame(found->second), style());
    // From content to viewport coordinates, because the field is a child of the viewport.
    const QRectF area = layout.label.translated(0, -verticalScrollBar()->value());
    const int height = renameField_->sizeHint().height();
    // Inset by 2 points on each side. The height is what the field itself asks for, not that of
    // the label area.
    renameField_->setGeometry(QRect(int(area.left() + 2), int(area.top()), int(area.width() - 4), height));
}

// Commit and cancel both end here, and `endRename` is told of both: an empty optional means the
// edit was cancelled, which differs from an empty name.
void RecordIconView::finishRename(bool commit) {
    if (!renamingRecordID_) return;
    const std::int64_t id = *renamingRecordID_;
    std::optional<std::string> name;
    if (commit && renameField_) name = renameField_->text().toStdString();
    // Reset before the focus moves. Losing the focus can make the field emit `editingFinished`,
    // which calls this method again; the check at the top then returns, so an Escape does not turn
    // into a commit and `endRename` runs once.
    renamingRecordID_.reset();
    if (renameField_) {
        // Ended from the keyboard: the grid takes the focus before the field
        // goes, so that hiding it does not pass the focus on to the next area.
        if (renameField_->hasFocus()) setFocus(Qt::OtherFocusReason);
        renameField_->hide();
        // Deleted later, because this may run inside the field's own key or focus handling.
        renameField_->deleteLater();
        renameField_ = nullptr;
    }
    viewport()->update();
    auto found = indexOf_.find(id);
    if (found != indexOf_.end() && actions_.endRename) actions_.endRename(records_[std::size_t(found->second)], name);
    takeFocusBackAfterRename(*this);
}

void RecordIconView::requestFocus() {
    // With nothing selected the first record is chosen, so that the keyboard has a place to start
    // from.
    if (selected_.empty() && !records_.empty() && actions_.selectSingle) actions_.selectSingle(records_.front());
    QTimer::singleShot(0, this, [this] { setFocus(); });
}

void RecordIconView::updateOverlay() {
    const bool empty = records_.empty();
    // The viewport's place within the view, since the indicator and the message are children of
    // the view and not of the viewport.
    const QRect area = viewport()->geometry();
    // The indicator and the message exclude each other, and both are hidden as soon as there are
    // records.
    progress_->setVisible(empty && isSearching_);
    if (progress_->isVisible()) progress_->move(area.center() - QPoint(progress_->width() / 2, progress_->height() / 2));
    const bool showPlaceholder = empty && !isSearching_;
    placeholder_->setVisible(showPlaceholder);
    if (!showPlaceholder) return;
    const QColor secondary = withAlpha(palette().color(QPalette::Text), 0.62);
    // An empty result of a search and an empty library get different messages; the hint is used
    // only for the former.
    if (searchTextCounts(searchText_))
        placeholder_->setText(noResultsText(searchText_, hint_, secondary));
    else
        placeholder_->setText(QStringLiteral("<div style='font-size:17pt;font-weight:600'>No Files</div>"
                                             "<div style='font-size:13pt;color:%1'>Add a folder to the library "
                                             "to index its documents.</div>")
                                  .arg(secondary.name(QColor::HexArgb)));
    placeholder_->setGeometry(area.adjusted(20, 0, -20, 0));
}

}  // namespace orvane
