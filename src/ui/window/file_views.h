#pragma once
// The file area's view: the list, the icon grid, the column browser or the gallery, by the
// display mode. One view at a time is alive; a change of mode replaces it
// (cross-fading unless motion is reduced), and the new view starts from the
// window's library view model: its records, its selection scrolled into view,
// the rename in progress. Every click, key, rename, menu and drag of the views
// goes to that model, which decides.

#include "library/library_menus.h"
#include "library/library_view_model.h"
#include "ui/files/view_options.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QMenu;

namespace orvane {

class ColumnView;
class GalleryView;
class KeyValueStore;
class RecordIconView;
class RecordListView;
struct RecordActions;
struct RecordListActions;
class ThumbnailCache;
struct ColumnRoot;

// What column 0 of the browser shows for a sidebar selection.
ColumnRoot columnRootFor(const std::optional<SidebarItem>& selection);

class FileViews : public QWidget {
    Q_OBJECT
public:
    FileViews(std::shared_ptr<LibraryViewModel> model, ViewOptions& options, ThumbnailCache& thumbnails,
              KeyValueStore& settings, QWidget* parent = nullptr);
    ~FileViews() override;

    // Shows the view of the mode; the same mode again keeps the view as it is.
    void setMode(LibraryDisplayMode mode);
    LibraryDisplayMode mode() const { return mode_; }
    // Reduced motion switches without the cross-fade.
    void setReduceMotion(bool on);

    // The view on show; the others are null.
    QWidget* current() const { return current_; }
    RecordListView* list() const { return list_; }
    RecordIconView* grid() const { return grid_; }
    ColumnView* columns() const { return columns_; }
    GalleryView* gallery() const { return gallery_; }

    // The model announced a change.
    void modelChanged(LibraryViewModel::Property property);
    // A setting the views read changed elsewhere (the view options, the View menu).
    void settingChanged(std::string_view key);
    // Scrolls the first selected record into view.
    void revealSelection();
    // Reveals the selection in the list when none of its rows shows: a
    // selection made elsewhere (a source in an answer, a staged scene) is
    // brought into view, while a click, a range or Select All stays put.
    void revealHiddenSelection();

    // The selected files that can be handed on, in the model's order: files
    // (not Cairn rows) that are not marked missing.
    std::vector<std::string> shareablePaths() const;

    // The menus the views show, built from the model's at the moment of the click.
    QMenu* recordMenu(const RecordItem& record);
    QMenu* blankAreaMenu();

public slots:
    // Edit > Copy, Paste and Select All with the keyboard focus in a view:
    // the selected files onto the clipboard, the clipboard's files into the
    // Cairn shown, every row of the view (of the active column in columns).
    void copy();
    void paste();
    void selectAll();

public:

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeView();
    // What every view asks about a record, and the list's and grid's share on top.
    RecordActions recordActions();
    RecordListActions listActions();
    void feedAll();
    void feedColumns();
    void crossFade(QWidget* leaving);

    std::shared_ptr<LibraryViewModel> model_;
    ViewOptions& options_;
    ThumbnailCache& thumbnails_;
    KeyValueStore& settings_;
    LibraryDisplayMode mode_ = LibraryDisplayMode::details;
    bool made_ = false;
    bool reduceMotion_ = false;
    QWidget* current_ = nullptr;
    std::optional<SidebarItem> shownSelection_;
    RecordListView* list_ = nullptr;
    RecordIconView* grid_ = nullptr;
    ColumnView* columns_ = nullptr;
    GalleryView* gallery_ = nullptr;
};

}  // namespace orvane
