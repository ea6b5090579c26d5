#pragma once
// The "columns" file view: side by side, one column for the sidebar scope and
// one more for every opened Cairn or folder, each followed by a divider that
// resizes it (a double-click fits it to its names). What the columns list and
// how clicks and keys move is `ColumnBrowserModel`'s; this view draws it, keeps
// the column widths for as long as it lives, and sends menus, renames, opening
// and drags to its owner.

#include "library/column_browser_model.h"
#include "ui/files/record_actions.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class QMenu;

namespace orvane {

class BrowserColumn;
class ThumbnailCache;
class ViewOptions;

struct ColumnViewActions : RecordActions {
    ColumnBrowserActions selection;
    // The window's selected records, in its order.
    std::function<std::vector<RecordItem>()> selectedRecords;
};

class ColumnView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr double kDefaultWidth = 250;
    static constexpr double kMinWidth = 140;
    static constexpr double kMaxWidth = 700;
    static constexpr double kFitExtra = 92;
    static constexpr int kDividerGrab = 9;
    static constexpr int kDividerDragDistance = 10;

    ColumnView(ViewOptions& options, ThumbnailCache& thumbnails, QWidget* parent = nullptr);
    ~ColumnView() override;

    void setActions(ColumnViewActions actions);
    ColumnBrowserModel& model() { return model_; }
    // The owner changed what the browser reads (records, Cairns, counts, store).
    void refresh();
    void setRoot(ColumnRoot root);
    void setSearchText(std::string text);
    void setSelectedRecordIDs(const std::set<std::int64_t>& ids);
    void setRenamingRecordID(std::optional<std::int64_t> id);
    void setMountedVolumeUUIDs(std::unordered_set<std::string> uuids);
    void setTagColors(std::map<std::string, std::string> colors);
    void requestFocus();

    double width(int depth) const;
    void setColumnWidth(int depth, double width);
    // The width a fit gives for the widest name, or none for nothing to fit.
    static std::optional<double> fittedWidth(double widestName);
    void fitColumn(int depth);
    QWidget* dividerHandle(int depth) const;
    BrowserColumn* column(int depth) const;
    int columnCount() const { return int(columns_.size()); }
    // Opens the selected files, as a double-click does; false when no file was
    // selected (a Cairn row opens nothing).
    bool openSelection();

    // Read by the columns while they paint.
    ViewOptions& options() const { return options_; }
    ThumbnailCache& thumbnails() const { return thumbnails_; }
    const std::set<std::int64_t>& selectedRecordIDs() const { return selected_; }
    const std::unordered_set<std::string>& mountedVolumeUUIDs() const { return mounted_; }
    const std::map<std::string, std::string>& tagColors() const { return tagColors_; }
    const std::optional<std::int64_t>& renamingRecordID() const { return renaming_; }
    const ColumnViewActions& actions() const { return actions_; }
    // After a click or key changed the model.
    void modelChanged();
    // Places the columns, dividers and rename field.
    void layoutColumns();
    // A divider drag: the width when it began, none between drags.
    std::optional<double> dividerDragStart;
    std::optional<std::string> hoveredRowID;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void rebuildColumns();
    void finishRename(bool commit);

    ViewOptions& options_;
    ThumbnailCache& thumbnails_;
    ColumnViewActions actions_;
    ColumnBrowserModel model_;
    std::map<int, double> columnWidths_;
    std::set<std::int64_t> selected_;
    std::unordered_set<std::string> mounted_;
    std::map<std::string, std::string> tagColors_;
    std::optional<std::int64_t> renaming_;
    QWidget* strip_ = nullptr;
    std::vector<BrowserColumn*> columns_;
    std::vector<QWidget*> dividers_;
    std::vector<ColumnNode> shownStack_;
    QPointer<QLineEdit> renameField_;  // gone with its column
};

// One column: its rows painted as they come into view.
class BrowserColumn : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kVerticalPadding = 4;

    BrowserColumn(ColumnView& browser, int depth, QWidget* parent);
    int depth() const { return depth_; }
    void setEntries(std::vector<ColumnEntry> entries);
    const std::vector<ColumnEntry>& entries() const { return entries_; }
    int rowHeight() const;
    // In viewport coordinates.
    QRect rowRect(int index) const;
    int rowAt(const QPoint& viewportPoint) const;
    void scrollToRow(int index);
    bool rowSelected(const ColumnEntry& entry) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateRange();
    void paintRow(QPainter& painter, const ColumnEntry& entry, const QRect& rect);

    ColumnView& browser_;
    int depth_;
    std::vector<ColumnEntry> entries_;
    int pressedRow_ = -1;
    QPoint pressPoint_;

    friend class ColumnView;
};

}  // namespace orvane
