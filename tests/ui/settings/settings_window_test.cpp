// The settings window: which panes a search shows and which stays selected,
// the pane it opens at, the Sync pane that only its name reaches, its size
// and its saved frame.

#include "ui/settings/settings_panes.h"
#include "ui/shell/settings_window.h"

#include "base/key_value_store.h"
#include "platform/login_item.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using P = SettingsPane;

// Checks the settings window from its rules outwards. The first two tests call plain functions:
// one picks the panes that match a search, the other decides which pane is selected once the list
// has changed. The later tests run the real window through a small fixture, where typing in the
// search field filters the list and the selection follows those same rules. The pane to open at is
// passed through a static member, which the window takes and clears when it is shown, and the
// frame travels through the settings store from one window to the next.
TEST(SettingsPanes, ASearchShowsThePanesWhoseTitleOrAKeywordHoldsTheWholeText) {
    const std::vector<P> all = listedSettingsPanes();
    struct Case {
        const char* text;
        std::vector<P> shown;
    };
    // The text is trimmed, compared without regard to case and sought as one piece. So "all files"
    // finds the Sidebar pane, while "files all" finds nothing although both words occur there.
    // Text made of blanks counts as no search and shows the full list.
    const Case cases[] = {
        {"", all},
        {"  \t ", all},
        {"\u00a0\u2003", all},  // other space separators are blanks too
        {"cairn", {P::sidebar, P::advanced}},
        {"LOGIN", {P::general}},
        {"  login\t", {P::general}},
        {"sync", {P::advanced}},  // the Sync pane is never listed
        {"icloud", {}},
        {"all files", {P::sidebar}},
        {"files all", {}},
        {"Ask", {P::askOrvane}},
        {"size", {P::appearance, P::sidebar, P::index}},
        {"index", {P::index}},
        {"\nindex", {}},  // a line break is not trimmed
        {"zzz", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(visibleSettingsPanes(c.text), c.shown) << '"' << c.text << '"';
    EXPECT_EQ(all.size(), 8u);
    EXPECT_EQ(std::find(all.begin(), all.end(), P::sync), all.end());
    EXPECT_EQ(settingsPaneFromRawValue("sync"), P::sync);
    // Raw names are matched exactly, capitals included, unlike the text of a search.
    EXPECT_FALSE(settingsPaneFromRawValue("Sync"));
    EXPECT_EQ(settingsPaneFromRawValue("askOrvane"), P::askOrvane);
    EXPECT_FALSE(settingsPaneFromRawValue("Advanced"));
}

TEST(SettingsPanes, ASelectionStillShownStaysAndOtherwiseTheFirstShownTakesIt) {
    // Index stays selected although Appearance comes first in the list; the first pane is taken
    // when the old selection is gone or there was none. With nothing shown there is nothing to
    // select.
    EXPECT_EQ(reselectedSettingsPane(P::index, {P::appearance, P::index}), P::index);
    EXPECT_EQ(reselectedSettingsPane(P::about, {P::sidebar, P::advanced}), P::sidebar);
    EXPECT_EQ(reselectedSettingsPane(std::nullopt, {P::general}), P::general);
    EXPECT_EQ(reselectedSettingsPane(P::general, {}), std::nullopt);
}

// A settings window with the store and login entry it works on. The order of the members matters:
// `login` is built from `dir`, and the window uses `settings` and `login`, so it is declared last
// and destroyed first.
struct Window {
    QTemporaryDir dir;
    MemoryKeyValueStore settings;
    LoginItem login{dir.filePath("autostart/orvane.desktop").toStdString(), "/usr/bin/orvane"};
    std::unique_ptr<SettingsWindow> window;

    Window() { make(); }
    // Replaces the window but keeps the store, as closing and reopening the settings would. The
    // old window goes first, so two never share the store. References to the old window or its
    // widgets are invalid after this call.
    void make() {
        window.reset();
        SettingsWindow::Services services;
        services.updateHotKey = [this](const HotKeyChoice& choice) { choice.store(settings); };
        services.hotKeyUnavailableReason = [] { return std::optional<std::string>(); };
        services.libraries = [] { return std::optional<std::vector<AboutPane::Library>>(); };
        window = std::make_unique<SettingsWindow>(settings, login, std::move(services));
    }
    // Looked up at each call, so it follows the window through make(). The child must exist, as
    // the pointer is not checked.
    QLineEdit& search() { return *window->findChild<QLineEdit*>("settingsSearch"); }
    QListWidget& list() { return *window->findChild<QListWidget*>("paneList"); }
    QString shownTitle() { return window->findChild<QLabel*>("paneTitle")->text(); }
    // The titles of the rows in view. A search hides rows and does not remove them, so row numbers
    // stay the same whatever is typed.
    std::vector<QString> listed() {
        std::vector<QString> rows;
        for (int row = 0; row < list().count(); ++row)
            if (!list().item(row)->isHidden()) rows.push_back(list().item(row)->text());
        return rows;
    }
};

TEST(SettingsWindow, SearchingFiltersTheListKeepsAShownSelectionAndSaysWhenNothingMatches) {
    Window w;
    SettingsWindow& window = *w.window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Orvane Settings");
    EXPECT_EQ(w.listed().size(), 8u);
    EXPECT_EQ(window.selectedPane(), P::general);

    w.list().setCurrentRow(3);  // Index, by the user
    EXPECT_EQ(window.selectedPane(), P::index);
    // "ind" is part of "index", so the selected pane is still listed and keeps the selection.
    w.search().setText("ind");
    EXPECT_EQ(window.selectedPane(), P::index);
    w.search().setText("   ");
    EXPECT_EQ(w.listed().size(), 8u);
    EXPECT_EQ(window.selectedPane(), P::index);
    w.search().setText("cairn");
    EXPECT_EQ(w.listed(), (std::vector<QString>{"Sidebar", "Advanced"}));
    // Index does not match "cairn", so the selection passes to the first pane that does.
    EXPECT_EQ(window.selectedPane(), P::sidebar);
    EXPECT_EQ(w.list().currentItem()->text(), "Sidebar");

    auto* none = window.findChild<QLabel*>("noResults");
    EXPECT_FALSE(none->isVisible());
    w.search().setText("files all");
    EXPECT_TRUE(w.listed().empty());
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(none->text(), "No Results");
    EXPECT_EQ(window.selectedPane(), std::nullopt);
    EXPECT_EQ(w.shownTitle(), "General");  // shown while nothing is selected
    w.search().clear();
    // Sidebar was selected before the search that found nothing, but a lost selection is not
    // remembered: from no selection, the first listed pane takes over.
    EXPECT_EQ(window.selectedPane(), P::general);
    EXPECT_FALSE(none->isVisible());

    // Down from the search field goes on into the list.
    w.search().setFocus();
    QTest::keyClick(&w.search(), Qt::Key_Down);
    EXPECT_TRUE(w.list().hasFocus());

    // Escape clears a typed search first, then closes the window, from any part of it.
    w.search().setFocus();
    w.search().setText("cairn");
    QTest::keyClick(&w.search(), Qt::Key_Escape);
    EXPECT_TRUE(w.search().text().isEmpty());
    EXPECT_TRUE(window.isVisible());
    QTest::keyClick(&w.search(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    // The second Escape closed the window, so it is shown again to try the key from the list,
    // where no search is left to clear.
    window.show();
    w.list().setFocus();
    QTest::keyClick(&w.list(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST(SettingsWindow, OpensAtThePendingPaneAndOnlyItsNameReachesSync) {
    Window w;
    SettingsWindow::pendingPane = P::about;
    // Built anew after the pane was set, to show that building a window does not use it up.
    w.make();
    EXPECT_EQ(w.window->selectedPane(), P::general);  // taken when the window comes on screen
    w.window->show();
    EXPECT_EQ(w.window->selectedPane(), P::about);
    // Cleared once taken, so the next showing does not jump to the same pane again.
    EXPECT_FALSE(SettingsWindow::pendingPane.has_value());
    EXPECT_EQ(w.shownTitle(), "About");

    w.window->hide();
    // The same window takes a new pending pane when it is shown again, without being rebuilt.
    SettingsWindow::pendingPane = P::sync;
    w.window->show();
    EXPECT_EQ(w.window->selectedPane(), P::sync);
    EXPECT_EQ(w.shownTitle(), "Sync");
    EXPECT_EQ(w.list().currentItem(), nullptr);  // no row stands for it
    EXPECT_TRUE(w.list().selectedItems().isEmpty());
    w.search().setText("sync");  // a search never offers it
    EXPECT_EQ(w.listed(), std::vector<QString>{"Advanced"});
    // Sync is never among the listed panes, so any search moves the selection off it; here
    // Advanced is the one match.
    EXPECT_EQ(w.window->selectedPane(), P::advanced);
}

TEST(SettingsWindow, KeepsItsWidthGrowsTallerAndRemembersItsFrame) {
    Window w;
    SettingsWindow& window = *w.window;
    EXPECT_EQ(window.size(), QSize(SettingsWindow::kDefaultWidth, SettingsWindow::kDefaultHeight));
    // Equal limits fix the width at 680, while the height may grow from 470 upwards.
    EXPECT_EQ(window.minimumWidth(), 680);
    EXPECT_EQ(window.maximumWidth(), 680);
    EXPECT_EQ(window.minimumHeight(), 470);
    EXPECT_GT(window.maximumHeight(), 2000);
    EXPECT_EQ(window.findChild<QWidget*>("paneColumn")->minimumWidth(), SettingsWindow::kPaneColumnWidth);
    EXPECT_EQ(window.findChild<QWidget*>("paneColumn")->maximumWidth(), SettingsWindow::kPaneColumnWidth);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Above the minimum of 470 and different from the height the window had, so finding 640 again
    // shows that it was restored.
    window.resize(680, 640);
    window.close();
    ASSERT_TRUE(w.settings.contains(SettingsWindow::kFrameKey));
    w.make();
    // Read through the fixture, because `window` still refers to the window that make() destroyed.
    EXPECT_EQ(w.window->height(), 640);
}

}  // namespace
}  // namespace orvane
