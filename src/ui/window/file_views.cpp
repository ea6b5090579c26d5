/*
 * Hosts one file view at a time (a table, columns, a gallery or an icon grid) and keeps it in step
 * with the library view model. setMode() swaps the view: makeView() builds the new one, wires its
 * callbacks to the model and its selection, and feedAll() hands over the state. From then on
 * modelChanged() passes on just what a changed property touches, and settingChanged() does the
 * same for settings. Of list_, grid_, columns_ and gallery_ only the one for the current mode is
 * set, so the methods test these pointers instead of the mode. Until the first setMode() there is
 * no view and model changes are ignored.
 */
#include "ui/window/file_views.h"

#include "base/settings_keys.h"
#include "ui/window/library_menu.h"

#include "base/key_value_store.h"
#include "library/sidebar_model.h"
#include "store/favorite_rows.h"
#include "store/index_store.h"
#include "store/index_store_scopes.h"
#include "ui/files/column_browser_view.h"
#include "ui/files/gallery_view.h"
#include "ui/files/icon_grid_view.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/files/view_options_popover.h"
#include "ui/preview/preview_dispatch.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QUrl>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QTimer>

namespace orvane {

namespace {

using Property = LibraryViewModel::Property;

// The cross-fade between the old and the new view.
constexpr int kCrossFadeMillis = 160;

// The fields are filled by position, shift first and command second, so this order has to follow
// the one in LibrarySelection::Modifiers.
LibrarySelection::Modifiers modifiers(ClickModifiers held) { return {held.shift, held.command}; }

// begin and end come from two separate calls, so this relies on mountedVolumeUUIDs() handing out a
// reference to one and the same container.
std::unordered_set<std::string> mountedSet(const LibraryViewModel& model) {
    return {model.mountedVolumeUUIDs().begin(), model.mountedVolumeUUIDs().end()};
}

// The overrides are static, shared by all view models, which is why no model is passed in. The
// copy changes the container to the ordered map the views take.
std::map<std::string, std::string> tagColors() {
    const auto& colours = LibraryViewModel::tagColorOverrides();
    return {colours.begin(), colours.end()};
}

SearchHint searchHint(const LibraryViewModel& model) {
    return {model.search().noResultsDetail(), model.search().suggestion()};
}

// The list and the grid take the same state of the model.
template <class View>
void feedRecordView(View& view, const LibraryViewModel& model) {
    // Records go in before the selection and the renamed record, since those are ids that refer to
    // the records. modelChanged() keeps the same order.
    view.setRecords(model.records());
    view.setSelectedRecordIDs(model.selectedRecordIDs());
    view.setSearch(model.searchTerms(), model.isSearching(), model.searchText());
    view.setSearchHint(searchHint(model));
    view.setMountedVolumeUUIDs(mountedSet(model));
    view.setTagColors(tagColors());
    view.setRenamingRecordID(model.renamingRecordID());
}

}  // namespace

// Chooses what the first column lists. Nothing selected and All both give the default root, a
// folder or Cairn becomes the root node itself, and a favourite is unwrapped first: a favourite of
// the folder "/a" gives the same root as selecting "/a" directly.
ColumnRoot columnRootFor(const std::optional<SidebarItem>& selection) {
    if (!selection) return {};
    const auto& value = selection->value;
    if (std::holds_alternative<SidebarItem::All>(value)) return {};
    if (const auto* folder = std::get_if<SidebarItem::Folder>(&value)) return {ColumnNode::folder(folder->path)};
    if (const auto* cairn = std::get_if<SidebarItem::Cairn>(&value)) return {ColumnNode::cairn(cairn->id)};
    if (const auto* favorite = std::get_if<SidebarItem::Favorite>(&value)) {
        if (const auto* f = std::get_if<FavoriteRef::Folder>(&favorite->ref.value)) return {ColumnNode::folder(f->path)};
        if (const auto* c = std::get_if<FavoriteRef::Cairn>(&favorite->ref.value)) return {ColumnNode::cairn(c->id)};
    }
    // Reached by the remaining kinds of item, and by a favourite that is neither a folder nor a
    // Cairn, which drops out of the block above without returning.
    return {ColumnRoot::Records{}};
}

// Makes no view yet; the owner has to call setMode() first. The references to options, thumbnails
// and settings are kept, so those objects must outlive this widget.
FileViews::FileViews(std::shared_ptr<LibraryViewModel> model, ViewOptions& options, ThumbnailCache& thumbnails,
                     KeyValueStore& settings, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), options_(options), thumbnails_(thumbnails), settings_(settings) {
    auto* layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With StackAll the layout raises the new current widget but does not hide the previous one,
    // so setMode() has to hide the leaving view itself.
    layout->setStackingMode(QStackedLayout::StackAll);
    // Each handler acts only when its view is the one on show. For the stripes and the linked
    // Cairns a change made in another mode is not lost, because feedAll() and feedColumns() read
    // the stored setting again when the view is next built.
    notices_
        .on(Settings::alternatingListRows,
            [this](bool striped) {
                if (list_) list_->setAlternatingRows(striped);
            })
        .on(Settings::iconViewSize,
            [this](double size) {
                if (grid_) grid_->setIconSize(size);
            })
        .on(Settings::linkedCairnsEnabled, [this] {
            // Takes no value, as feedColumns() reads the setting itself.
            if (columns_) feedColumns();
        });
}

FileViews::~FileViews() = default;

// The flag is kept as well as passed on: makeView() gives it to a grid built later, and setMode()
// skips the cross-fade while it is on.
void FileViews::setReduceMotion(bool on) {
    reduceMotion_ = on;
    if (grid_) grid_->setReduceMotion(on);
}

void FileViews::setMode(LibraryDisplayMode mode) {
    // made_ lets the first call through even when the requested mode equals the initial value of
    // mode_; without it no view would be built in that case.
    if (made_ && mode == mode_) return;
    mode_ = mode;
    QWidget* leaving = current_;
    QWidget* focus = QApplication::focusWidget();
    // Must be worked out before makeView(), because changing the stack's current widget takes the
    // focus from the old view. The ancestor test covers focus on a child of the view, such as an
    // edit field.
    const bool hadFocus = leaving && focus && (leaving == focus || leaving->isAncestorOf(focus));
    makeView();
    if (leaving) {
        // Runs after makeView() so that the picture lies above the new view, and before hide() so
        // that it shows the old view as it last stood.
        if (isVisible() && !reduceMotion_) crossFade(leaving);
        leaving->hide();
        // Deletion waits for the event loop, so a mode change started from one of the old view's
        // own callbacks does not destroy the view under it.
        leaving->deleteLater();
    }
    if (hadFocus) current_->setFocus();
    // After the layout has given the new view its size.
    QTimer::singleShot(0, current_, [this] { revealSelection(); });
}

// The callbacks common to the list, the columns and the grid. Callers assign the result to the
// RecordActions base of their own, larger set and then fill in the rest.
RecordActions FileViews::recordActions() {
    // The views live in this widget, which holds the model.
    LibraryViewModel* model = model_.get();
    RecordActions actions;
    actions.open = [model](const RecordItem& record) { model->open(record); };
    actions.quickLookSelection = [model] { model->quickLookSelection(); };
    actions.beginRenameSelection = [model] { return model->beginRenameSelection(); };
    actions.endRename = [model](const RecordItem& record, std::optional<std::string> name) {
        model->endRename(record, name);
    };
    // Captures this and not the model alone, since the menu is parented to whichever view is
    // current when it opens.
    actions.recordMenu = [this](const RecordItem& record) { return recordMenu(record); };
    actions.acceptSuggestion = [model] { model->search().acceptSuggestion(); };
    return actions;
}

// The lambdas capture the selection object that the model hands out, not the local reference, so
// they stay valid after this method returns for as long as the model lives.
RecordListActions FileViews::listActions() {
    LibrarySelection& selection = model_->fileSelection();
    LibraryViewModel* model = model_.get();
    RecordListActions actions;
    static_cast<RecordActions&>(actions) = recordActions();
    actions.selectionChanged = [&selection](const std::set<std::int64_t>& ids) { selection.setIds(ids); };
    actions.sortOrderChanged = [model](const SortOrder& order) { model->setSortOrder(order); };
    actions.selectSingle = [&selection](const RecordItem& record) { selection.selectSingle(record); };
    return actions;
}

// Clears the four typed pointers first, so that exactly one is set afterwards. The old view is not
// deleted here; setMode() still holds it as the leaving one.
void FileViews::makeView() {
    made_ = true;
    list_ = nullptr;
    grid_ = nullptr;
    columns_ = nullptr;
    gallery_ = nullptr;
    LibraryViewModel* model = model_.get();
    // For the callbacks that are handed on to the column library and the preview factory: they
    // hold no share in the model and so cannot keep it alive.
    std::weak_ptr<LibraryViewModel> weak = model_;
    switch (mode_) {
    case LibraryDisplayMode::details: {
        list_ = new RecordListView(options_, thumbnails_, settings_, this);
        list_->setActions(listActions());
        current_ = list_;
        break;
    }
    case LibraryDisplayMode::columns: {
        columns_ = new ColumnView(options_, thumbnails_, this);
        ColumnViewActions actions;
        static_cast<RecordActions&>(actions) = recordActions();
        LibrarySelection& selection = model->fileSelection();
        actions.selection.selectSingle = [&selection](const RecordItem& record) { selection.selectSingle(record); };
        actions.selection.toggleSelection = [&selection](const RecordItem& record) { selection.toggle(record); };
        actions.selection.selectRange = [&selection](const std::vector<RecordItem>& records) {
            selection.selectRange(records);
        };
        actions.selection.selectAll = [&selection](const std::vector<RecordItem>& records) {
            selection.selectAll(records);
        };
        actions.selection.deselectAll = [&selection] { selection.deselectAll(); };
        actions.selectedRecords = [&selection] { return selection.records(); };
        columns_->setActions(std::move(actions));
        // The browser reads the files of a scope straight from the store, by name.
        columns_->model().library().scopeRecords = [weak](const LibraryScope& scope) -> std::vector<RecordItem> {
            // Once the model is gone the scope simply reads as empty.
            const auto alive = weak.lock();
            return alive ? alive->store().scopesFacet().records(scope, std::nullopt, false) : std::vector<RecordItem>{};
        };
        current_ = columns_;
        break;
    }
    case LibraryDisplayMode::gallery: {
        ThumbnailCache* thumbnails = &thumbnails_;
        KeyValueStore* settings = &settings_;
        auto makePreview = [weak, thumbnails, settings](const RecordItem& record, const std::vector<std::string>& terms,
                                                        QWidget* parent) -> QWidget* {
            // Zoom starts from the setting's fallback and not from a stored value, while the
            // two-up setting is read on each call, so a change to it shows in the next preview
            // made.
            PreviewRequest request{record, Settings::previewZoom.fallback, readSetting(*settings, Settings::previewTwoUp),
                                   terms, true, PageKeys::pageKeysOnly};
            return PreviewDispatch::makePreview(request, PreviewServices{weak, thumbnails}, parent);
        };
        // The gallery gets the model itself and reads from it, which is why feedAll() has no
        // branch for it and modelChanged() forwards the property unprocessed.
        gallery_ = new GalleryView(model_, options_, thumbnails_, std::move(makePreview),
                                   [this](const RecordItem& record) { return recordMenu(record); }, this);
        current_ = gallery_;
        break;
    }
    case LibraryDisplayMode::icons: {
        grid_ = new RecordIconView(options_, thumbnails_, settings_, this);
        grid_->setLabelMode(LibraryDisplayMode::icons);
        grid_->setReduceMotion(reduceMotion_);
        RecordIconActions actions;
        static_cast<RecordListActions&>(actions) = listActions();
        LibrarySelection& selection = model->fileSelection();
        // Press and release reach the selection as separate steps, each with the modifiers held at
        // that moment.
        actions.press = [&selection](const RecordItem& record, ClickModifiers held) {
            selection.gridPress(record, modifiers(held));
        };
        actions.release = [&selection](const RecordItem& record, ClickModifiers held) {
            selection.gridSelect(record, LibrarySelection::ClickPhase::release, modifiers(held));
        };
        actions.moveSelection = [&selection](int delta) { return selection.move(delta); };
        actions.selectAllRecords = [&selection] { selection.selectAllRecords(); };
        actions.deselectAll = [&selection] { selection.deselectAll(); };
        actions.blankAreaMenu = [this] { return blankAreaMenu(); };
        grid_->setActions(std::move(actions));
        current_ = grid_;
        break;
    }
    }
    current_->setObjectName("fileView");
    // Lets eventFilter() see Copy and Paste before the view handles them.
    current_->installEventFilter(this);
    auto* stack = static_cast<QStackedLayout*>(layout());
    stack->addWidget(current_);
    stack->setCurrentWidget(current_);
    // Has to come last: it feeds through the typed pointers set in the switch.
    feedAll();
}

void FileViews::feedAll() {
    const LibraryViewModel& model = *model_;
    if (list_) {
        list_->setAlternatingRows(readSetting(settings_, Settings::alternatingListRows));
        feedRecordView(*list_, model);
    }
    if (grid_) feedRecordView(*grid_, model);
    if (columns_) {
        // Root and search text are set on the browser's model before feedColumns(), whose
        // refresh() then takes them up together with the library data. The selected ids follow
        // after that refresh.
        columns_->model().setRoot(columnRootFor(model.selection()));
        // Remembered so that a later notice carrying an equal selection does not reset the open
        // columns.
        shownSelection_ = model.selection();
        columns_->model().setSearchText(model.searchText());
        feedColumns();
        columns_->setSelectedRecordIDs(model.selectedRecordIDs());
        columns_->setMountedVolumeUUIDs(mountedSet(model));
        columns_->setTagColors(tagColors());
        columns_->setRenamingRecordID(model.renamingRecordID());
    }
}

// Fills the plain fields of the browser's library; the closing refresh() makes the browser take
// them up, so a field assigned after it would wait for the next refresh.
void FileViews::feedColumns() {
    const LibraryViewModel& model = *model_;
    ColumnBrowserLibrary& library = columns_->model().library();
    library.records = model.records();
    library.cairns = model.cairns();
    library.cairnCounts = model.cairnCounts();
    library.cairnsWithContent = model.cairnsWithContent();
    library.folderTree = model.folderTree();
    library.renamingRecordID = model.renamingRecordID();
    library.linkedCairnsEnabled = readSetting(settings_, Settings::linkedCairnsEnabled);
    columns_->refresh();
}

void FileViews::modelChanged(Property property) {
    if (!made_) return;
    const LibraryViewModel& model = *model_;
    // Comes before the early return for everything, because feedAll() does not reach the gallery.
    if (gallery_) gallery_->modelChanged(property);
    const bool all = property == Property::everything;
    if (all) {
        feedAll();
        return;
    }
    switch (property) {
    // Falls through to send the selection again against the new records. The reveal below is still
    // limited to a change of the selection itself, so a reload of records does not scroll the
    // list.
    case Property::records:
        if (list_) list_->setRecords(model.records());
        if (grid_) grid_->setRecords(model.records());
        if (columns_) feedColumns();
        [[fallthrough]];
    case Property::selectedRecordIDs:
        if (list_) list_->setSelectedRecordIDs(model.selectedRecordIDs());
        if (grid_) grid_->setSelectedRecordIDs(model.selectedRecordIDs());
        if (columns_) columns_->setSelectedRecordIDs(model.selectedRecordIDs());
        // Once the panes a selection shows (the preview) have taken their room.
        if (property == Property::selectedRecordIDs) {
            QMetaObject::invokeMethod(this, &FileViews::revealHiddenSelection, Qt::QueuedConnection);
        }
        break;
    // The cases cascade from wide to narrow: a new search text updates the columns, then the
    // search state and the hint of the list or grid; new terms skip the columns; a filter or scope
    // change renews the hint alone.
    case Property::searchText:
        if (columns_) columns_->setSearchText(model.searchText());
        [[fallthrough]];
    case Property::searchTerms:
    case Property::isSearching:
        if (list_) list_->setSearch(model.searchTerms(), model.isSearching(), model.searchText());
        if (grid_) grid_->setSearch(model.searchTerms(), model.isSearching(), model.searchText());
        [[fallthrough]];
    case Property::kindFilter:
    case Property::dateFilter:
    case Property::searchScope:
        if (list_) list_->setSearchHint(searchHint(model));
        if (grid_) grid_->setSearchHint(searchHint(model));
        break;
    case Property::selection:
        // The browser starts again at column 0 for another scope; an equal
        // assignment keeps the columns open.
        if (columns_ && shownSelection_ != model.selection()) columns_->setRoot(columnRootFor(model.selection()));
        // Updated in every mode, not just for the columns.
        shownSelection_ = model.selection();
        break;
    case Property::mountedVolumeUUIDs:
        if (list_) list_->setMountedVolumeUUIDs(mountedSet(model));
        if (grid_) grid_->setMountedVolumeUUIDs(mountedSet(model));
        if (columns_) columns_->setMountedVolumeUUIDs(mountedSet(model));
        break;
    case Property::tags:
        if (list_) list_->setTagColors(tagColors());
        if (grid_) grid_->setTagColors(tagColors());
        if (columns_) columns_->setTagColors(tagColors());
        break;
    case Property::renamingRecordID:
        if (list_) list_->setRenamingRecordID(model.renamingRecordID());
        if (grid_) grid_->setRenamingRecordID(model.renamingRecordID());
        if (columns_) {
            // The id is kept in two places, the library that feedColumns() fills and the view, and
            // both must change together.
            columns_->model().library().renamingRecordID = model.renamingRecordID();
            columns_->setRenamingRecordID(model.renamingRecordID());
        }
        break;
    // Of the views fed here only the columns show Cairns and folders, so the list and the grid
    // have nothing to update.
    case Property::cairns:
    case Property::cairnCounts:
    case Property::cairnsWithContent:
    case Property::folderTree:
        if (columns_) feedColumns();
        break;
    case Property::fileViewFocusRequest:
        if (list_) list_->requestFocus();
        if (grid_) grid_->requestFocus();
        if (columns_) columns_->requestFocus();
        break;
    default: break;
    }
}

// The shared options take the change first, so the handlers that then run on the view find them up
// to date.
void FileViews::settingChanged(std::string_view key) {
    options_.settingChanged(key);
    notices_.changed(key);
}

// Scrolls to the selected record that comes first in the model's order, not to the lowest id: with
// records 7, 3, 9 and the ids 9 and 3 selected, it goes to 3. Nothing happens when no selected
// record is among the records. Only the list and the grid are scrolled.
void FileViews::revealSelection() {
    const auto& ids = model_->selectedRecordIDs();
    if (ids.empty()) return;
    const auto& records = model_->records();
    const auto first = std::find_if(records.begin(), records.end(), [&](const RecordItem& r) { return ids.count(r.id); });
    if (first == records.end()) return;
    if (list_) {
        const int row = list_->tableModel().rowOf(first->id);
        // The table lays its rows out late: without this its scroll range may still be empty.
        list_->doItemsLayout();
        if (row >= 0) list_->scrollTo(list_->tableModel().index(row, 0));
    }
    if (grid_) grid_->scrollToRecord(first->id);
}

void FileViews::revealHiddenSelection() {
    // The call is queued, so the mode may have changed since it was posted; without a list there
    // is nothing to check.
    if (!list_ || current_ != list_) return;
    // Rows laid out late would all read as shown.
    list_->doItemsLayout();
    const QRect shown = list_->viewport()->rect();
    // One selected row that is even partly in sight is enough to leave the scroll position alone.
    // With rows 2 and 90 selected and row 2 showing, the list stays put; with both out of sight it
    // scrolls to the first.
    for (const auto id : model_->selectedRecordIDs()) {
        const int row = list_->tableModel().rowOf(id);
        if (row >= 0 && list_->visualRect(list_->tableModel().index(row, 0)).intersects(shown)) return;
    }
    revealSelection();
}

// The menu belongs to the current view and is destroyed with it; before the first setMode() this
// widget stands in as the parent.
QMenu* FileViews::recordMenu(const RecordItem& record) {
    return LibraryMenu::build(model_->recordMenu(record), current_ ? current_ : this);
}

QMenu* FileViews::blankAreaMenu() { return LibraryMenu::build(model_->blankAreaMenu(), current_ ? current_ : this); }

// Leaves out records with a negative id, missing files and empty paths. The result may therefore
// be shorter than the selection, or empty.
std::vector<std::string> FileViews::shareablePaths() const {
    std::vector<std::string> paths;
    for (const RecordItem& record : model_->selectedRecords())
        if (record.id >= 0 && !record.missing && !record.path.empty()) paths.push_back(record.path);
    return paths;
}

void FileViews::copy() { model_->copySelectionToClipboard(); }

void FileViews::paste() { model_->pasteFromClipboard(); }

void FileViews::selectAll() {
    // In the columns, "all" means the files of the active column; in the other modes it means the
    // model's records.
    if (columns_ && current_ == columns_) {
        columns_->model().selectAllInActiveColumn();
    } else {
        model_->selectAllRecords();
    }
}

bool FileViews::eventFilter(QObject* watched, QEvent* event) {
    // Copy and Paste of the window, before the views' own (a table copies the
    // text of its current cell). Not while a name is being edited.
    if (watched == current_ && !model_->renamingRecordID() &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool copying = key->matches(QKeySequence::Copy);
        const bool pasting = key->matches(QKeySequence::Paste);
        if (copying || pasting) {
            // One keystroke can arrive twice, first as ShortcutOverride and then as KeyPress, so
            // the work is done for the second alone. Accepting the first asks Qt to deliver the
            // key to the view instead of firing a window shortcut; returning true for the second
            // keeps the view's own copy or paste from running too.
            if (event->type() == QEvent::KeyPress) copying ? copy() : paste();
            event->accept();
            return event->type() == QEvent::KeyPress;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The label is a plain child placed by hand, not part of the stacked layout, so it neither becomes
// the current view nor gets resized with it.
void FileViews::crossFade(QWidget* leaving) {
    // The old view's last picture fades out over the new view.
    auto* picture = new QLabel(this);
    picture->setPixmap(leaving->grab());
    picture->setGeometry(leaving->geometry());
    // Clicks made during the fade go through to the new view below.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsOpacityEffect(picture);
    picture->setGraphicsEffect(effect);
    picture->show();
    picture->raise();
    // The effect and the animation are children of the label, so deleting the label when the fade
    // finishes frees all three.
    auto* fade = new QPropertyAnimation(effect, "opacity", picture);
    fade->setDuration(kCrossFadeMillis);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // Most of the fade happens early: halfway, at 80 ms, the eased progress is 1 - 0.5^3 = 0.875,
    // so the opacity is already down to 0.125.
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
    fade->start();
}

}  // namespace orvane
