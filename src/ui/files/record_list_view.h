#pragma once
// The "details" file view: the records as a table with customisable columns.
// It keeps no library state of its own: its owner (the window's library view
// model, through a small adapter) feeds it records, selection, search terms and
// mounted volumes, and hears every user action through `RecordListActions`.

#include "store/library_records.h"
#include "ui/files/record_actions.h"
#include "ui/files/view_options.h"

#include <QColor>
#include <QTableView>

#include <functional>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

class QLabel;
class QMenu;
class QProgressBar;

namespace orvane {

class KeyValueStore;
class RecordTableModel;
class ThumbnailCache;

// The search text, spaces and tabs trimmed, holds two characters or more.
bool searchTextCounts(const std::string& searchText);
// What the placeholder over an empty search result says below its title: what
// narrowed the search, and the better spelling to offer.
struct SearchHint {
    std::string detail;
    std::optional<std::string> suggestion;
    bool operator==(const SearchHint&) const = default;
};
// The placeholder over an empty search result, as rich text; the hint below the
// title in `secondary`, and "Did you mean …" as a link when there is a suggestion.
QString noResultsText(const std::string& searchText, const SearchHint& hint, const QColor& secondary);

// What the list asks of its owner. Unset callbacks do nothing.
struct RecordListActions : RecordActions {
    std::function<void(const std::set<std::int64_t>&)> selectionChanged;
    std::function<void(const SortOrder&)> sortOrderChanged;
    std::function<void(const RecordItem&)> selectSingle;
};

class RecordListView : public QTableView {
    Q_OBJECT
public:
    RecordListView(ViewOptions& options, ThumbnailCache& thumbnails, KeyValueStore& settings,
                   QWidget* parent = nullptr);
    ~RecordListView() override;


    void setActions(RecordListActions actions) { actions_ = std::move(actions); }
    void setRecords(std::vector<RecordItem> records);
    void setSelectedRecordIDs(const std::set<std::int64_t>& ids);
    std::set<std::int64_t> selectedRecordIDs() const;
    // The selected records in list order.
    std::vector<RecordItem> selectedRecords() const;
    void setSearch(std::vector<std::string> terms, bool isSearching, const std::string& searchText);
    void setSearchHint(SearchHint hint);
    void setMountedVolumeUUIDs(std::unordered_set<std::string> uuids);
    void setTagColors(std::map<std::string, std::string> colors);
    // Shows the inline rename field in that record's row; none ends it.
    void setRenamingRecordID(std::optional<std::int64_t> id);
    // The window asks for keyboard focus: selects the first record when none is.
    void requestFocus();
    // Re-reads the column layout from the options.
    void applyColumnLayout();
    // Striped rows ("alternatingListRows", on when unset).
    void setAlternatingRows(bool on);

    RecordTableModel& tableModel() const { return *model_; }
    // The width the list gives the Size column before anything but the
    // narrowest window cuts a size: the longest size read whole in the rows' font.
    int sizeColumnWidth() const;
    // What a cell other than the Title draws at its column's width now.
    QString shownText(const QModelIndex& index) const;
    // The header's columns menu, as a right-click in the header shows it.
    QMenu* buildColumnsMenu();
    // Opens each selected record, as a double-click in the body does.
    void openSelection();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The header's order and visibility into the options, with the width of `resized`.
    void storeColumnLayout(std::optional<int> resized = std::nullopt);
    // Sizes the shown columns the user has not sized to the list's width, and
    // puts away those that cannot be shown whole.
    void fitColumnsToWidth();
    void updateOverlay();
    void recordMenuAt(const QPoint& position);

    ViewOptions& options_;
    ThumbnailCache& thumbnails_;
    KeyValueStore& settings_;
    RecordTableModel* model_ = nullptr;
    RecordListActions actions_;
    std::optional<std::int64_t> renamingRecordID_;
    bool applying_ = false;
    bool isSearching_ = false;
    std::string searchText_;
    SearchHint hint_;
    QProgressBar* progress_ = nullptr;
    QLabel* noResults_ = nullptr;
};

}  // namespace orvane
