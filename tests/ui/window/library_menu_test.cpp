/*
 * Builds menus from the model's entries and the sidebar's, then checks the items' texts, icons,
 * shortcuts and states, and what triggering them does to the model and the system clipboard. The
 * fixture connects the real clipboard before it makes the model, so what a triggered copy writes
 * can be read back through QApplication. The tests set the selection first where the entries
 * depend on it, ask the model for entries, build a QMenu that they own, and find items by their
 * shown text.
 */
#include "ui/window/library_menu.h"

#include "library/library_fixture.h"
#include "library/sidebar_model.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "ui/sidebar/sidebar_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

using namespace orvane;

namespace {

class LibraryMenuTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        connections.writeClipboard = SystemClipboard::write;
        connections.readClipboard = SystemClipboard::read;
        // Only notes the paths and reports no new ids. It answers before returning, so no import
        // is left pending.
        connections.importPaths = [this](std::vector<std::string> paths, std::function<void(std::vector<std::int64_t>)> done) {
            imported = paths;
            done({});
        };
        a = addFile("/docs/a report.txt");
        b = addFile("/docs/b.txt");
        EXPECT_TRUE(store->tagsFacet().addTag("work", {a}));
        travel = *store->cairnsFacet().createCairn("Travel", std::nullopt);
        makeModel();
    }
    // Takes the row the model lists, or else the store's record, so a menu can be asked for
    // without first showing a scope that holds the file. The id must be in the store.
    RecordItem row(std::int64_t id) {
        for (const auto& r : model->records()) {
            if (r.id == id) return r;
        }
        return *store->scopesFacet().record(id);
    }
    // Looks through the menu's own items, not its submenus, for an exact text. A miss records a
    // failure but does not end the test, and the null result is the caller's to check.
    static QAction* find(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
        }
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }

    std::int64_t a = 0, b = 0, travel = 0;
    std::vector<std::string> imported;
};

}  // namespace

TEST_F(LibraryMenuTest, TheFileMenuShowsTheModelsEntriesAndCopiesForFileManagers) {
    model->setSelectedRecordIDs({a, b});
    // The menu is asked for one row while two are selected, and it acts on both: hence "Copy 2
    // Files" below.
    const auto entries = model->recordMenu(row(a));
    std::unique_ptr<QMenu> menu(LibraryMenu::build(entries, nullptr));
    ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QAction* action = menu->actions()[static_cast<qsizetype>(i)];
        EXPECT_EQ(action->isSeparator(), entries[i].separator) << i;
        if (!entries[i].separator) {
            EXPECT_EQ(action->text().toStdString(), entries[i].title);
        }
    }
    // A submenu that came out empty is shown disabled rather than doing nothing.
    if (QAction* openWith = find(menu.get(), "Open With"); openWith && !openWith->menu()) {
        EXPECT_FALSE(openWith->isEnabled());
    }
    QAction* addTag = find(menu.get(), "Add Tag");
    ASSERT_TRUE(addTag && addTag->menu());
    EXPECT_FALSE(find(addTag->menu(), "work")->icon().isNull());  // the tag's colour

    // Empties the clipboard so that earlier contents cannot pass for this copy.
    QApplication::clipboard()->clear();
    find(menu.get(), "Copy 2 Files")->trigger();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    // This format ends each address, the last included, with a carriage return and newline; the
    // space in the name becomes %20.
    EXPECT_EQ(mime->data("text/uri-list"), QByteArray("file:///docs/a%20report.txt\r\nfile:///docs/b.txt\r\n"));
    // Here the verb comes first, and bare newlines stand between the lines with none at the end.
    EXPECT_EQ(mime->data("x-special/gnome-copied-files"),
              QByteArray("copy\nfile:///docs/a%20report.txt\nfile:///docs/b.txt"));
}

TEST_F(LibraryMenuTest, TheColourSubmenuOfACairnRowSetsItsColour) {
    model->setSelection(SidebarItem::all());
    settle();
    RecordItem cairnRow;
    // Cairns share the record list with files under their negated id: cairn 5 would be row -5.
    cairnRow.id = -travel;
    cairnRow.name = "Travel";
    std::unique_ptr<QMenu> menu(LibraryMenu::build(model->recordMenu(cairnRow), nullptr));
    QAction* color = find(menu.get(), "Color");
    ASSERT_TRUE(color && color->menu());
    EXPECT_TRUE(find(color->menu(), "Automatic")->isChecked());
    find(color->menu(), "Red")->trigger();
    settle();
    EXPECT_EQ(model->cairn(travel)->color, std::optional<std::string>("red"));
}

// An item that does what a menu bar command does shows the command's keys;
// Move to Trash comes and goes with the same setting as the menu bar's. The
// sidebar's menus show them too.
TEST_F(LibraryMenuTest, ItemsThatAreMenuCommandsShowTheirKeys) {
    model->setSelectedRecordIDs({a});
    // Unlike find(), tells of a missing item without failing the test, which the check for an
    // absent item needs.
    const auto hasItem = [](QMenu* menu, const QString& text) {
        const auto items = menu->actions();
        return std::any_of(items.begin(), items.end(), [&](QAction* item) { return item->text() == text; });
    };
    std::unique_ptr<QMenu> menu(LibraryMenu::build(model->recordMenu(row(a)), nullptr));
    const std::pair<const char*, const char*> keyed[] = {
        {"Open", "Ctrl+O"}, {"Copy", "Ctrl+C"}, {"Print…", "Ctrl+P"}, {"Remove from Orvane", "Del"}};
    for (const auto& [title, keys] : keyed) {
        SCOPED_TRACE(title);
        QAction* item = find(menu.get(), QString::fromUtf8(title));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->shortcut(), QKeySequence(keys));
        EXPECT_TRUE(item->isShortcutVisibleInContextMenu());
        // Window-wide, the same key on this item and in the menu bar would be ambiguous to Qt, and
        // neither would run.
        EXPECT_EQ(item->shortcutContext(), Qt::WidgetShortcut);
    }
    EXPECT_TRUE(find(menu.get(), "Show in Folder")->shortcut().isEmpty());
    EXPECT_FALSE(hasItem(menu.get(), "Move to Trash"));
    settings.setValue(Settings::linkedCairnsEnabled.key, true);
    // Built anew, because the entries are worked out when asked for and an open menu keeps its old
    // ones.
    menu.reset(LibraryMenu::build(model->recordMenu(row(a)), nullptr));
    ASSERT_TRUE(hasItem(menu.get(), "Move to Trash"));
    EXPECT_EQ(find(menu.get(), "Move to Trash")->shortcut(), QKeySequence("Ctrl+Del"));

    std::unique_ptr<QMenu> add(SidebarView::buildMenu(SidebarMenus::addMenu(SidebarActions{}), nullptr));
    EXPECT_EQ(find(add.get(), "New Cairn")->shortcut(), QKeySequence("Ctrl+Shift+N"));
    EXPECT_EQ(find(add.get(), "Add Files and Folders…")->shortcut(), QKeySequence("Ctrl+Shift+A"));
}
