// The Overview as the application makes it: the board the library window
// opens on, its tiles and where they lead, customising and dragging, and the
// offer of the stronger search model.
#include "ui/overview/overview_view.h"

#include "app/app_state.h"
#include "base/settings_keys.h"
#include "base/temporary_files.h"
#include "library/overview_layout.h"
#include "ml/hub_client.h"
#include "search/tiny_wordnet.h"
#include "search/word_vectors.h"
#include "ui/overview/empty_library_view.h"
#include "ui/overview/overview_board.h"
#include "ui/overview/search_upgrade_offer.h"
#include "ui/shell/isolated_shell.h"
#include "ui/shell/menu_commands.h"
#include "ui/shell/settings_window.h"
#include "ui/shell/user_defaults.h"
#include "ui/kit/honeycomb.h"
#include "ui/files/record_list_view.h"
#include "ui/window/main_window_view.h"
#include "ui/window/search_field.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvane;

namespace {

using T = OverviewTile;

OverviewView& overviewOf(IsolatedShell& app) {
    auto* view = qobject_cast<OverviewView*>(app.window().overview());
    if (!view) throw std::runtime_error("the window has no overview");
    return *view;
}

QPoint centreOf(OverviewBoard& board, T tile) { return board.tileWidget(tile)->geometry().center(); }

// A press, moves in steps as a hand makes them, and a release on the board.
void dragOnBoard(OverviewBoard& board, QPoint from, QPoint to) {
    QTest::mousePress(&board, Qt::LeftButton, {}, from);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        const QPoint at = from + (to - from) * i / kSteps;
        QMouseEvent move(QEvent::MouseMove, at, board.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&board, &move);
    }
    QTest::mouseRelease(&board, Qt::LeftButton, {}, to);
}

std::string storedLayout(IsolatedShell& app) { return app.shell().settings().stringValue(OverviewLayout::kKey, ""); }

// The window opens on the board; its tiles lead to their scopes and to the
// Index settings, Ctrl+0 comes back, and the figures follow the library.
TEST(Overview, TheWindowOpensOnTheBoardAndEachTileLeadsToItsPlace) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    OverviewView& overview = overviewOf(app);
    LibraryViewModel& model = app.model();
    EXPECT_FALSE(model.selection().has_value());
    ASSERT_TRUE(settles([&] { return overview.isVisible(); }));

    window.importItems({app.writeFile("museum.txt", "opening hours of the museum"),
                        app.writeFile("tickets.txt", "train tickets to the coast")},
                       std::nullopt);
    auto* count = overview.findChild<QLabel*>("overviewHeroCount");
    ASSERT_TRUE(settles([&] { return model.totalCount() == 2 && count->isVisible(); }));
    EXPECT_TRUE(count->text().contains(" files,<br>one search box")) << count->text().toStdString();
    OverviewBoard& board = *overview.board();
    ASSERT_TRUE(settles([&] { return board.tileWidget(T::recent)->isVisible(); })) << "two files were just added";

    // With no tag the Tags tile leads nowhere; the Cairns tile to the first Cairn.
    QTest::mouseClick(board.tileWidget(T::tags), Qt::LeftButton);
    EXPECT_FALSE(model.selection().has_value());
    ASSERT_FALSE(model.cairns().empty());
    QTest::mouseClick(board.tileWidget(T::cairns), Qt::LeftButton);
    EXPECT_EQ(model.selection(), SidebarItem::cairn(model.cairns().front().id));
    model.setSelection(std::nullopt);

    QTest::mouseClick(board.tileWidget(T::files), Qt::LeftButton);
    EXPECT_EQ(model.selection(), SidebarItem::all());
    ASSERT_TRUE(settles([&] { return !overview.isVisible(); }));
    app.shell().commands().action(MenuCommands::Command::overview)->trigger();
    EXPECT_FALSE(model.selection().has_value());
    ASSERT_TRUE(settles([&] { return overview.isVisible(); }));

    QTest::mouseClick(board.tileWidget(T::inbox), Qt::LeftButton);
    EXPECT_EQ(model.selection(), SidebarItem::inbox());
    model.setSelection(std::nullopt);

    // A row of the recently added card selects its file among All Files.
    const std::int64_t newest = model.recentlyAdded().front().id;
    QWidget* recent = board.tileWidget(T::recent);
    ASSERT_TRUE(settles([&] { return recent->isVisible(); }));
    const int firstRow = OverviewBoard::kTileInset + 16 + 23 + 4 + 15;
    QTest::mouseClick(recent, Qt::LeftButton, {}, QPoint(recent->width() / 2, firstRow));
    EXPECT_EQ(model.selection(), SidebarItem::all());
    ASSERT_TRUE(settles([&] { return model.selectedRecordIDs() == std::set<std::int64_t>{newest}; }));
    model.setSelection(std::nullopt);

    // The Index tile opens Settings at its Index pane.
    ASSERT_TRUE(settles([&] { return board.tileWidget(T::index)->isVisible(); }));
    QTest::mouseClick(board.tileWidget(T::index), Qt::LeftButton);
    ASSERT_TRUE(settles([&] { return app.shell().settingsWindow() && app.shell().settingsWindow()->isVisible(); }));
    EXPECT_EQ(app.shell().settingsWindow()->selectedPane(), SettingsWindow::Pane::index);
    app.shell().settingsWindow()->close();
}

// The hero says how far search reaches with the program's own embedder: by
// words alone without word vectors, and by English words' meanings with them.
TEST(Overview, TheHeroSaysWhetherTheBuiltInSearchKnowsWhatWordsMean) {
    const orvane::testing::TinyWordNet wordnet;
    const PrivateFolder folder("orvane-overview-vectors-");
    const std::string file = (std::filesystem::path(folder.path()) / WordVectors::kFileName).string();
    const auto vectors = WordVectors::build(wordnet.path());
    ASSERT_TRUE(vectors && vectors->save(file));
    for (const auto& [value, sentence] : {std::pair<std::string, const char*>{"", "searchable by its words. The search"},
                                          {file, "in English, by their meaning"}}) {
        ::setenv("ORVANE_WORD_VECTORS", value.c_str(), 1);
        IsolatedShell app;
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app.window()));
        OverviewView& overview = overviewOf(app);
        app.window().importItems({app.writeFile("museum.txt", "opening hours of the museum")}, std::nullopt);
        auto* about = overview.findChild<QLabel*>("overviewHeroAbout");
        ASSERT_TRUE(about);
        EXPECT_TRUE(settles([&] { return about->isVisible() && about->text().contains(sentence); }))
            << about->text().toStdString();
    }
    ::unsetenv("ORVANE_WORD_VECTORS");
}

// On the Overview the keys reach only what it shows: Down from the search
// field, then more Downs and Return, never select or open a row of the file
// list hidden behind the board.
TEST(Overview, KeysNeverReachTheFileListHiddenBehindTheBoard) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    LibraryViewModel& model = app.model();
    window.importItems({app.writeFile("museum.txt", "opening hours of the museum"),
                        app.writeFile("tickets.txt", "train tickets to the coast")},
                       std::nullopt);
    ASSERT_TRUE(settles([&] { return model.totalCount() == 2 && !model.records().empty(); }));
    ASSERT_FALSE(model.selection().has_value());

    window.searchField()->setFocus();
    QTest::keyClick(window.searchField(), Qt::Key_Down);
    QCoreApplication::processEvents();
    for (int i = 0; i < 12; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_TRUE(model.selectedRecordIDs().empty()) << "a hidden row was selected";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.recordList()->hasFocus());
    EXPECT_TRUE(model.selectedRecordIDs().empty());
    EXPECT_FALSE(model.selection().has_value()) << "still on the Overview";
}

// Customising: a tap opens nothing, the remove button hides a tile, the tray
// puts it back last, and a drag stores the order step by step.
TEST(Overview, CustomisingHidesShowsAndDragsTilesAndStoresTheLayout) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    OverviewView& overview = overviewOf(app);
    OverviewBoard& board = *overview.board();
    ASSERT_TRUE(settles([&] { return board.tileWidget(T::files)->isVisible(); }));
    auto* customise = overview.findChild<QToolButton*>("overviewCustomize");
    EXPECT_EQ(customise->text(), "Customize");
    QTest::mouseClick(customise, Qt::LeftButton);
    ASSERT_TRUE(overview.editing());
    EXPECT_EQ(customise->text(), "Done");
    EXPECT_EQ(customise->toolTip(), "Finish customizing");
    auto* heading = overview.findChild<QLabel*>("overviewTrayHeading");
    EXPECT_EQ(heading->text(), "EVERYTHING'S ON THE BOARD");

    // A tap on a card while customising leads nowhere.
    QTest::mouseClick(&board, Qt::LeftButton, {}, centreOf(board, T::files));
    EXPECT_FALSE(app.model().selection().has_value());
    EXPECT_EQ(storedLayout(app), "") << "nothing is stored by looking or tapping";

    // Removing: a click on the button, not a drag.
    QToolButton* remove = board.removeButton(T::cairns);
    ASSERT_TRUE(remove->isVisible());
    EXPECT_EQ(remove->toolTip(), "Remove this tile");
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(storedLayout(app), "files:1,cairns:0,tags:1,inbox:1,index:1,searchable:1,recent:1");
    EXPECT_FALSE(board.tileWidget(T::cairns)->isVisible());
    EXPECT_EQ(heading->text(), "TAP TO ADD");
    auto* chip = overview.findChild<QPushButton*>("overviewTrayChip_cairns");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), "Cairns");
    ASSERT_TRUE(settles([&] { return chip->isVisible() && chip->height() > 0; }));
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(storedLayout(app), "files:1,tags:1,inbox:1,index:1,searchable:1,recent:1,cairns:1");

    // A drag from a gap between cards moves nothing, even across cards.
    const QRect files = board.tileWidget(T::files)->geometry();
    const QRect tags = board.tileWidget(T::tags)->geometry();
    const QPoint gap((files.right() + tags.left()) / 2, files.center().y());
    ASSERT_FALSE(tileAt(board.tileFrames(), gap.x(), gap.y()).has_value());
    const std::string before = storedLayout(app);
    dragOnBoard(board, gap, centreOf(board, T::index) + QPoint(20, 0));
    EXPECT_EQ(storedLayout(app), before);
    EXPECT_FALSE(board.draggingTile().has_value());

    // Files dragged onto the right half of tags goes behind it.
    dragOnBoard(board, centreOf(board, T::files), tags.center() + QPoint(tags.width() / 4, 0));
    EXPECT_EQ(OverviewLayout::visibleTiles(OverviewLayout::parse(storedLayout(app))).front(), T::tags);
    EXPECT_EQ(OverviewLayout::visibleTiles(OverviewLayout::parse(storedLayout(app)))[1], T::files);

    // Leaving the board ends customising; the layout stays.
    app.model().setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return !overview.isVisible(); }));
    EXPECT_FALSE(overview.editing());
    app.model().setSelection(std::nullopt);
    ASSERT_TRUE(settles([&] { return overview.isVisible(); }));
    EXPECT_FALSE(overview.editing());
    EXPECT_FALSE(board.removeButton(T::files)->isVisible());
    EXPECT_EQ(customise->text(), "Customize");
}

// The offer asks once a library has files; "Not Now" puts it away for good,
// and an approved download that cannot come says so instead of spinning.
TEST(Overview, TheSearchOfferAsksOnceAndSaysWhyADownloadDidNotCome) {
    // A hub that refuses at once: nothing here reaches the network.
    IsolatedShell app([](KeyValueStore& stored) { stored.setValue(HubClient::kEndpointKey, "http://127.0.0.1:9"); });
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    OverviewView& overview = overviewOf(app);
    SearchUpgradeOffer& offer = *overview.offer();
    EXPECT_EQ(offer.card(), SearchOfferCard::hidden) << "an empty library is not asked";

    window.importItems({app.writeFile("harbour.txt", "boats in the harbour")}, std::nullopt);
    ASSERT_TRUE(settles([&] { return offer.card() == SearchOfferCard::offer && offer.isVisible(); }));
    EXPECT_TRUE(offer.findChild<QLabel*>("searchUpgradeText")->text().contains("about 515 MB"));
    QTest::mouseClick(offer.findChild<QPushButton*>("searchUpgradeNotNow"), Qt::LeftButton);
    EXPECT_EQ(offer.card(), SearchOfferCard::hidden);
    EXPECT_EQ(app.shell().settings().value(Settings::searchUpgradeApproved.key), KeyValue(false));

    // Asked again only once the answer is gone.
    app.shell().settings().removeValue(Settings::searchUpgradeApproved.key);
    app.model().setSelection(SidebarItem::all());
    app.model().setSelection(std::nullopt);
    ASSERT_TRUE(settles([&] { return offer.card() == SearchOfferCard::offer; }));
    QTest::mouseClick(offer.findChild<QPushButton*>("searchUpgradeImprove"), Qt::LeftButton);
    EXPECT_EQ(app.shell().settings().value(Settings::searchUpgradeApproved.key), KeyValue(true));
    ASSERT_TRUE(settles([&] { return offer.card() == SearchOfferCard::failed; }));
    auto* failure = offer.findChild<QLabel*>("searchUpgradeFailure");
    EXPECT_EQ(failure->text().toStdString(), E5Loader::kDownloadFailed);
    EXPECT_TRUE(offer.findChild<QPushButton*>("searchUpgradeTryAgain")->isVisible());
}

TEST(EmptyLibraryView, TheHoneycombGivesWayToTheTextInALowSpace) {
    EmptyLibraryView view;
    view.resize(500, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.honeycomb()->isVisible());
    for (QLabel* label : view.findChildren<QLabel*>()) EXPECT_TRUE(label->isVisible()) << label->text().toStdString();
    view.resize(500, 600);
    ASSERT_TRUE(settles([&] { return view.honeycomb()->isVisible(); }));
    EXPECT_EQ(view.honeycomb()->size(), QSize(300, 220));
}

TEST(HoneycombView, DrawsOnlyWhileShownAndStandsStillUnderReducedMotion) {
    HoneycombView view(HoneycombView::kSmallBloom);
    view.resize(26, 26);
    EXPECT_FALSE(view.animating());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(view.animating());
    view.setReduceMotion(true);
    EXPECT_FALSE(view.animating());
    view.hide();
    view.setReduceMotion(false);
    EXPECT_FALSE(view.animating()) << "hidden, it draws nothing";

    // A still picture is the first pose, whenever it was made.
    const auto still = [](const QSize& size) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        HoneycombView::draw(p, QSizeF(size), 0, HoneycombView::kLargeBloom);
        return image;
    };
    EXPECT_EQ(still(QSize(120, 100)), still(QSize(120, 100)));
    // An empty canvas draws nothing and a wide one is sized by its height.
    QImage none(QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    none.fill(Qt::transparent);
    QPainter p(&none);
    HoneycombView::draw(p, QSizeF(0, 0), 1.5, 3);
    p.end();
    EXPECT_EQ(none.pixel(0, 0), 0u);
    const QImage wide = still(QSize(400, 100));
    EXPECT_GT(qAlpha(wide.pixel(200, 50)), 200) << "the centre cell stands in the middle";
    EXPECT_EQ(qAlpha(wide.pixel(20, 50)), 0) << "the cluster keeps to the height";
}

}  // namespace
