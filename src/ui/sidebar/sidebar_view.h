#pragma once
// The left column of the library window: the wordmark, the list of fixed rows
// and ordered sections, and the "+" bar. Every row comes from the sidebar model
// over the view model's published values; choosing a row sets the view model's
// selection. Rows rename in place, Cairn and tag rows take dropped records
// ("application/x-orvane-record-ids": one "cairn-<id>" or decimal file id per
// line), file URLs import into the selected Cairn, and every row, header and the
// empty space offer their menus.

#include "library/sidebar_model.h"

#include <QModelIndex>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QPainter;
class QRectF;
class QTreeView;
class QStandardItemModel;
class QMenu;

namespace orvane {

class InlineRenameField;
class KeyValueStore;
class SidebarList;

// A sidebar colour as drawn: presets in the appearance's shade, the accent
// from the palette, honey by default.
QColor sidebarColor(const SidebarColor& color, const QPalette& palette);
// A row glyph ("tray", "tray.full", "hexagon", "tag", "sparkles", …; a page for
// any other name), drawn in simple strokes to fill `box`; the Overview's tiles
// draw the same glyphs.
void paintSidebarSymbol(QPainter& p, const std::string& name, const QRectF& box, const QColor& color);

class SidebarView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRecordMimeType = "application/x-orvane-record-ids";

    // The model and settings must outlive the view. Operations left empty in
    // `actions` do nothing, except Rename, Get Info, moving sections, deleting a
    // saved search and choosing a colour, which the view provides itself.
    SidebarView(std::shared_ptr<LibraryViewModel> model, KeyValueStore& settings, SidebarActions actions,
                QWidget* parent = nullptr);
    ~SidebarView() override;

    // Reads the settings again and rebuilds the list (after the settings window
    // changed one of them).
    void reloadSettings();
    // Shows the name field on the row of the Cairn or tag.
    void beginRenameCairn(std::int64_t id);
    void beginRenameTag(const std::string& name);
    bool isRenaming() const;

    // The menu of the row at `index`, of a header, or (an invalid index) of the empty space.
    SidebarMenu menuAt(const QModelIndex& index) const;
    static QMenu* buildMenu(const SidebarMenu& items, QWidget* parent);
    // The one colour panel of the process, beside `window`; every colour it
    // reports goes to the latest handler.
    static void chooseColor(QWidget* window, std::function<void(std::uint32_t rgb)> handler);

    QTreeView* list() const;
    // The operations, with the view's own filled in.
    const SidebarActions& actions() const { return actions_; }
    // The model index of the row that selects `item`; invalid when no row does.
    QModelIndex indexOf(const std::optional<SidebarItem>& item) const;
    InlineRenameField* renameField() const { return renameField_; }

signals:
    // A drag of file URLs is over the sidebar (the window draws its drop glow).
    void importTargetedChanged(bool targeted);

private:
    friend class SidebarList;
    friend class SidebarDelegate;

    void rebuild();
    void applySelection(const QModelIndex& index, bool again);
    const SidebarRow* rowAt(const QModelIndex& index) const;
    bool dropRecords(const QModelIndex& index, const std::vector<std::string>& texts);
    // The sibling index a drop at `y` (viewport coordinates) inserts at, when it
    // falls in the gap at the top or bottom of a Cairn row; none otherwise.
    std::optional<int> cairnInsertionAt(const QModelIndex& index, int y) const;
    bool insertCairns(int at, const std::vector<std::string>& texts);
    bool acceptsRecords(const QModelIndex& index) const;
    void importPaths(const std::vector<std::string>& paths);
    void endRename(std::optional<QString> text);
    void beginRename(const QModelIndex& index);
    // The name field on the Cairn or tag the view model has just made.
    void renameWhatTheModelEdits();
    bool focusFileViewAllowed() const;
    // The row shows its name field.
    bool isEditing(const SidebarRow& row) const;

    std::shared_ptr<LibraryViewModel> model_;
    KeyValueStore& settingsStore_;
    SidebarActions actions_;
    SidebarSettings settings_;
    SidebarData data_;
    std::vector<SidebarSection> sections_;
    std::uint64_t observer_ = 0;

    SidebarList* list_ = nullptr;
    QStandardItemModel* items_ = nullptr;
    bool syncing_ = false;
    bool rebuildPending_ = false;
    QModelIndex dropTarget_;
    std::optional<int> insertionLine_;  // y of the insertion line while a Cairn hovers a gap

    std::optional<std::int64_t> editingCairn_;
    std::optional<std::string> editingTag_;
    InlineRenameField* renameField_ = nullptr;
};

}  // namespace orvane
