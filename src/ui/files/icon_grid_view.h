#pragma once
// The "icons" file view: the records as a grid of icon cells in the order the
// owner gives. Only the rows in view are painted, and a cell's frame is worked
// out from its position, so the grid stays smooth over tens of thousands of
// records. Like the list it keeps no library state: selection, opening, menus
// and renaming go out through `RecordIconActions`, and the owner feeds back
// records, selection and the rename in progress.

#include "base/settings_keys.h"
#include "store/library_records.h"
#include "ui/files/record_list_view.h"

#include <QAbstractScrollArea>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;

namespace orvane {

class KeyValueStore;
class ThumbnailCache;
class ViewOptions;
struct IconCellStyle;

// The modifier keys of a click, as the selection rules read them (Control
// stands for Command).
struct ClickModifiers {
    bool shift = false;
    bool command = false;
};

// What the grid asks of its owner besides what the list asks. Unset callbacks
// do nothing; `selectionChanged` carries the lasso's selection.
struct RecordIconActions : RecordListActions {
    // Mouse-down on a cell, and a release that did not move 4 points.
    std::function<void(const RecordItem&, ClickModifiers)> press;
    std::function<void(const RecordItem&, ClickModifiers)> release;
    // Moves a single selection by rows of the record list, clamped; false when
    // there is nothing to move in.
    std::function<bool(int delta)> moveSelection;
    std::function<void()> selectAllRecords;
    std::function<void()> deselectAll;
    // The menu of the empty space, built on each call; the grid takes it.
    std::function<QMenu*()> blankAreaMenu;
};

class RecordIconView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A lasso narrower and lower than this draws nothing.
    static constexpr double kLassoThreshold = 4;

    RecordIconView(ViewOptions& options, ThumbnailCache& thumbnails, KeyValueStore& settings,
                   QWidget* parent = nullptr);
    ~RecordIconView() override;

    void setActions(RecordIconActions actions) { actions_ = std::move(actions); }
    void setRecords(std::vector<RecordItem> records);
    const std::vector<RecordItem>& records() const { return records_; }
    // Selecting exactly one record scrolls it into view.
    void setSelectedRecordIDs(const std::set<std::int64_t>& ids);
    const std::set<std::int64_t>& selectedRecordIDs() const { return selected_; }
    std::vector<RecordItem> selectedRecords() const;
    void setSearch(std::vector<std::string> terms, bool isSearching, const std::string& searchText);
    void setSearchHint(SearchHint hint);
    void setMountedVolumeUUIDs(std::unordered_set<std::string> uuids);
    void setTagColors(std::map<std::string, std::string> colors);
    void setRenamingRecordID(std::optional<std::int64_t> id);
    void requestFocus();
    // The icon side (written by the view options too) and the display mode
    // whose text size the labels take (gallery or icons).
    void setIconSize(double side);
    double iconSize() const { return iconSize_; }
    void setLabelMode(LibraryDisplayMode mode);
    void setReduceMotion(bool on);

    int columnCount() const { return columnCount_; }
    // A cell's frame in the grid's content coordinates (unscrolled).
    QRectF cellFrame(int index) const;
    // The record under a viewport point, or -1.
    int indexAt(const QPoint& viewportPoint) const;
    std::optional<QRectF> lassoRect() const { return lassoRect_; }
    QLineEdit* renameField() const { return renameField_; }
    // Brings the record's cell into view, when it is listed.
    void scrollToRecord(std::int64_t id);
    // Opens the cell's record, or every selected record when it is selected.
    void openFrom(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    IconCellStyle style() const;
    void relayout();
    void updateColumnCount();
    void updateOverlay();
    void scrollToIndex(int index);
    void placeRenameField();
    void finishRename(bool commit);
    void startDrag(int index);
    void updateLasso(const QPointF& to);
    QPointF contentPoint(const QPoint& viewportPoint) const;

    ViewOptions& options_;
    ThumbnailCache& thumbnails_;
    RecordIconActions actions_;
    std::vector<RecordItem> records_;
    std::unordered_map<std::int64_t, int> indexOf_;
    std::set<std::int64_t> selected_;
    std::vector<std::string> searchTerms_;
    bool isSearching_ = false;
    std::string searchText_;
    SearchHint hint_;
    std::unordered_set<std::string> mountedVolumeUUIDs_;
    std::map<std::string, std::string> tagColors_;
    std::optional<std::int64_t> renamingRecordID_;
    double iconSize_ = Settings::iconViewSize.fallback;
    LibraryDisplayMode labelMode_ = LibraryDisplayMode::icons;
    bool reduceMotion_ = false;

    int columnCount_ = 1;
    double cellWidth_ = 0;
    double cellHeight_ = 0;
    int hovered_ = -1;

    // The press on a cell, until it is released or becomes a drag.
    int pressedIndex_ = -1;
    QPoint pressPoint_;
    bool dragging_ = false;
    // The lasso, from its first movement to its release.
    std::optional<QPointF> lassoStart_;
    std::optional<QRectF> lassoRect_;
    std::set<std::int64_t> lassoBase_;

    QLineEdit* renameField_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* placeholder_ = nullptr;
};

}  // namespace orvane
