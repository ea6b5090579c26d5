// The previews as a person reaches them in the application as it is wired:
// the pane beside the list, Space's floating panel, the full-screen viewer
// and the gallery.
#include "ui/shell/isolated_shell.h"

#include "base/settings_keys.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "ui/kit/elided_label.h"
#include "ui/files/gallery_view.h"
#include "ui/files/placeholder_card.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/info/info_sidebar_view.h"
#include "ui/files/view_options.h"
#include "ui/preview/full_screen_viewer.h"
#include "ui/preview/fitting_pdf_view.h"
#include "ui/preview/generic_preview.h"
#include "ui/preview/paged_preview.h"
#include "ui/preview/paged_fixtures.h"
#include "ui/preview/preview_loader.h"
#include "ui/preview/preview_pane.h"
#include "ui/preview/quick_look_panel.h"
#include "ui/shell/menu_commands.h"
#include "ui/window/file_views.h"
#include "ui/window/pane_split.h"

#include <QFontDatabase>
#include <QImage>
#include <QPdfDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>

using namespace orvane;

namespace {

using Command = MenuCommands::Command;

// The desktop's data folder (and so its Trash) in a temporary folder while the
// shell runs, so that a file can lie in the home trash.
class PreviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) savedData = old;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        app = std::make_unique<IsolatedShell>();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window()));
    }
    void TearDown() override {
        app.reset();
        if (savedData) qputenv("XDG_DATA_HOME", savedData->c_str());
        else qunsetenv("XDG_DATA_HOME");
    }

    // Imports the files and shows All Files; answers the ids by file name.
    std::map<std::string, std::int64_t> importFiles(const std::vector<std::string>& paths) {
        app->window().importItems(paths, std::nullopt);
        model().setSelection(SidebarItem::all());
        std::map<std::string, std::int64_t> ids;
        EXPECT_TRUE(settles([&] { return model().records().size() >= paths.size(); }));
        for (const RecordItem& row : model().records()) ids[row.name] = row.id;
        return ids;
    }
    std::string writeImage(const QString& name) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = app->folder() + "/" + name;
        EXPECT_TRUE(image.save(path));
        return path.toStdString();
    }
    LibraryViewModel& model() { return app->model(); }
    MainWindowView& window() { return app->window(); }
    PreviewPane& pane() { return *window().previewPane(); }

    QTemporaryDir data;
    std::optional<std::string> savedData;
    std::unique_ptr<IsolatedShell> app;
};

}  // namespace

// Selecting a row fills the pane: the header with the file's facts, the zoom
// controls (with the page layout only for paged kinds) and its preview; the
// zoom goes back to 100 only when another row follows a row.
TEST_F(PreviewWindowTest, TheSelectedFileFillsThePaneWithItsHeaderControlsAndPreview) {
    const std::string note = app->writeFile("note.txt", "minutes of the garden committee");
    const std::string photo = writeImage("photo.png");
    const std::string firmware = app->writeFile("firmware.bin", QByteArray("\x7f\x01\x02\x00\x05", 5));
    auto ids = importFiles({note, photo, firmware});
    ASSERT_EQ(ids.size(), 3u);

    // Open before anything is chosen, saying so.
    EXPECT_TRUE(window().previewSplit()->isOpen());
    EXPECT_EQ(pane().shows(), PreviewPaneRules::Shows::noSelection);
    model().setSelectedRecordIDs({ids["firmware.bin"]});
    EXPECT_TRUE(window().previewSplit()->isOpen());
    ASSERT_EQ(pane().shows(), PreviewPaneRules::Shows::preview);
    ASSERT_NE(pane().preview(), nullptr);
    EXPECT_EQ(pane().preview()->kind(), PreviewKind::generic);
    auto* generic = qobject_cast<GenericPreview*>(pane().preview());
    ASSERT_NE(generic, nullptr);
    ASSERT_TRUE(settles([&] { return generic->factsLoaded(); }));
    EXPECT_TRUE(generic->factsText().contains("bytes") || generic->factsText().contains("KB")) << generic->factsText().toStdString();
    EXPECT_TRUE(generic->datesText().startsWith("Modified "));
    EXPECT_TRUE(generic->openButton()->isEnabled());
    ASSERT_NE(pane().controls(), nullptr);
    EXPECT_FALSE(pane().controls()->isVisibleTo(&pane())) << "a binary file's facts have nothing to zoom";

    model().setSelectedRecordIDs({ids["note.txt"]});
    EXPECT_EQ(pane().preview()->kind(), PreviewKind::richText);
    auto* pages = qobject_cast<PagedPreview*>(pane().preview());
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(settles([&] { return pages->document() != nullptr; })) << "the text laid out as a page";
    EXPECT_NE(pane().controls()->twoPages(), nullptr) << "a text file is paged";
    EXPECT_TRUE(pane().controls()->isVisibleTo(&pane()));
    EXPECT_FALSE(pane().trashBadge()->isVisibleTo(&pane()));
    EXPECT_EQ(pane().folderButton()->accessibleName().toStdString(), "Show in Folder: " + app->folder().toStdString());

    // The zoom typed into its field, then another file: back to 100.
    PreviewControls* controls = pane().controls();
    controls->readout()->click();
    ASSERT_TRUE(controls->editing());
    controls->field()->setText("180%");
    QTest::keyClick(controls->field(), Qt::Key_Return);
    EXPECT_EQ(app->settings().doubleValue(Settings::previewZoom.key, 0), 180);
    EXPECT_EQ(controls->readout()->text(), "180%");
    model().setSelectedRecordIDs({ids["photo.png"]});
    EXPECT_EQ(app->settings().doubleValue(Settings::previewZoom.key, 0), 100);
    ASSERT_NE(pane().controls(), nullptr);
    EXPECT_EQ(pane().controls()->twoPages(), nullptr) << "an image is not paged";
    EXPECT_TRUE(pane().controls()->isVisibleTo(&pane())) << "an image zooms";
    EXPECT_EQ(pane().preview()->kind(), PreviewKind::image);

    // Via no selection the zoom stays where the user left it.
    pane().controls()->slider()->setValue(150);
    model().setSelectedRecordIDs({});
    model().setSelectedRecordIDs({ids["note.txt"]});
    EXPECT_EQ(app->settings().doubleValue(Settings::previewZoom.key, 0), 150);
    // Escape leaves the field without storing what was typed.
    pane().controls()->readout()->click();
    pane().controls()->field()->setText("40");
    QTest::keyClick(pane().controls()->field(), Qt::Key_Escape);
    EXPECT_FALSE(pane().controls()->editing());
    EXPECT_EQ(app->settings().doubleValue(Settings::previewZoom.key, 0), 150);

    // Two rows: the count.
    model().setSelectedRecordIDs({ids["note.txt"], ids["photo.png"]});
    ASSERT_NE(pane().card(), nullptr);
    EXPECT_EQ(pane().card()->title(), "2 documents selected");
}

// In the window's first size on a 1366 × 768 screen, with the sidebar and the
// Info pane open, a long name in a deep folder gives way in the header: the
// name, the facts and the folder stay clear of the zoom controls and inside
// the pane, shortened with "…" and whole in their tooltips; the facts' date
// reads as the gallery's and the Info pane's do.
TEST_F(PreviewWindowTest, ALongNameInANarrowPaneGivesWayToTheZoomControls) {
    const std::string name = "quarterly-budget-for-the-harbour-office-with-every-receipt-scanned.txt";
    const std::string path = app->writeFile("archive/2026/finance/receipts/scanned/" + QString::fromStdString(name), "ink");
    const auto ids = importFiles({path});
    window().resize(MainWindowView::initialSize({1366, 768}));
    model().setSelectedRecordIDs({ids.at(name)});
    ASSERT_NE(pane().controls(), nullptr);
    QCoreApplication::processEvents();
    ASSERT_TRUE(settles([&] { return pane().controls()->isVisible() && pane().header()->width() > 0; }));
    QCoreApplication::processEvents();

    QWidget* header = pane().header();
    const auto onHeader = [header](const QWidget* part) { return QRect(part->mapTo(header, QPoint(0, 0)), part->size()); };
    const QRect controls = onHeader(pane().controls());
    auto* nameLabel = header->findChild<QLabel*>("recordHeaderName");
    ASSERT_NE(nameLabel, nullptr);
    for (const QWidget* part : {static_cast<const QWidget*>(nameLabel), static_cast<const QWidget*>(pane().captionLine()),
                                static_cast<const QWidget*>(pane().folderButton())}) {
        SCOPED_TRACE(part->objectName().toStdString());
        EXPECT_FALSE(onHeader(part).intersects(controls));
        EXPECT_TRUE(header->rect().contains(onHeader(part)));
    }
    EXPECT_TRUE(header->rect().contains(controls));
    EXPECT_TRUE(nameLabel->text().contains(QChar(0x2026))) << nameLabel->text().toStdString();
    EXPECT_EQ(nameLabel->toolTip().toStdString(), name);
    EXPECT_TRUE(pane().folderButton()->text().endsWith("/scanned")) << pane().folderButton()->text().toStdString();
    const RecordItem record = *model().selectedRecord();
    const std::string modified = " \u00B7 Modified " + ViewOptions::abbreviatedDateText(record.modified);
    EXPECT_TRUE(pane().captionLine()->toolTip().toStdString().ends_with(modified)) << pane().captionLine()->toolTip().toStdString();
    // The facts go onto another line rather than cutting the date short.
    const QString shown = pane().captionLine()->text();
    EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromStdString("Modified " + ViewOptions::abbreviatedDateText(record.modified))))
        << shown.toStdString();
    EXPECT_GE(pane().captionLine()->height(), shown.count('\n') * pane().captionLine()->fontMetrics().lineSpacing() +
                                                  pane().captionLine()->fontMetrics().height());
}

// A name the header has the room for reads whole, after a file of another
// kind and in a wider window alike: the label asks for its frame's width too.
TEST_F(PreviewWindowTest, ANameWithTheRoomForItReadsWhole) {
    const std::string longer = "site survey photos.png";
    const auto ids = importFiles({app->writeFile("x.bin", QByteArray("\x7f\x01\x02\x00\x05", 5)), writeImage("tram.png"),
                                  writeImage(QString::fromStdString(longer))});
    window().resize(900, 600);
    model().setSelectedRecordIDs({ids.at("x.bin")});
    auto* nameLabel = pane().header()->findChild<QLabel*>("recordHeaderName");
    ASSERT_NE(nameLabel, nullptr);
    ASSERT_TRUE(settles([&] { return nameLabel->isVisible() && nameLabel->text() == "x.bin"; }));
    model().setSelectedRecordIDs({ids.at("tram.png")});
    EXPECT_TRUE(settles([&] { return nameLabel->text() == "tram.png"; })) << nameLabel->text().toStdString();

    window().resize(MainWindowView::initialSize({1366, 768}));
    model().setSelectedRecordIDs({ids.at(longer)});
    ASSERT_TRUE(settles([&] { return nameLabel->toolTip().toStdString() == longer && pane().controls(); }));
    const int room = pane().header()->width() - pane().controls()->width();
    ASSERT_GT(room, nameLabel->fontMetrics().horizontalAdvance(QString::fromStdString(longer)) + 80);
    EXPECT_TRUE(settles([&] { return nameLabel->text().toStdString() == longer; })) << nameLabel->text().toStdString();
}

// A recording plays in the pane with no zoom offered: nothing in the player zooms.
TEST_F(PreviewWindowTest, ARecordingsPreviewOffersNoZoom) {
    QByteArray wave("RIFF", 4);
    const auto little = [&wave](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wave.append(char((value >> (8 * i)) & 0xff));
    };
    const std::uint32_t samples = 800;
    little(36 + samples * 2, 4);
    wave.append("WAVEfmt ", 8);
    // PCM, one channel, 8,000 samples a second of 16 bits.
    for (auto [value, bytes] : std::initializer_list<std::pair<std::uint32_t, int>>{
             {16, 4}, {1, 2}, {1, 2}, {8000, 4}, {16000, 4}, {2, 2}, {16, 2}})
        little(value, bytes);
    wave.append("data", 4);
    little(samples * 2, 4);
    wave.append(QByteArray(int(samples * 2), '\0'));
    const auto ids = importFiles({app->writeFile("tone.wav", wave)});
    model().setSelectedRecordIDs({ids.at("tone.wav")});
    ASSERT_NE(pane().preview(), nullptr);
    EXPECT_EQ(pane().preview()->kind(), PreviewKind::media);
    ASSERT_NE(pane().controls(), nullptr);
    EXPECT_FALSE(pane().controls()->isVisibleTo(&pane()));
}

// An empty file's size reads alike in the preview's header, the list and the Info pane.
TEST_F(PreviewWindowTest, AnEmptyFilesSizeReadsAlikeInTheHeaderTheListAndTheInfoPane) {
    const auto ids = importFiles({app->writeFile("empty.txt", "")});
    model().setSelectedRecordIDs({ids.at("empty.txt")});
    InfoSidebarView* info = window().infoPane();
    ASSERT_TRUE(settles([&] {
        return pane().captionLine() && info->loadedFor() == std::set<std::int64_t>{ids.at("empty.txt")} &&
               !info->sections().empty();
    }));
    EXPECT_NE(pane().captionLine()->toolTip().indexOf(" \u00B7 0 bytes \u00B7 "), -1)
        << pane().captionLine()->toolTip().toStdString();
    const auto* table = window().recordList()->model();
    EXPECT_EQ(table->index(0, RecordTableModel::size).data().toString(), "0 bytes");
    std::string size;
    for (const auto& section : info->sections()) {
        for (const auto& row : section.rows) {
            if (row.label == "Size") size = row.value;
        }
    }
    EXPECT_EQ(size, "0 bytes");
}

TEST_F(PreviewWindowTest, AFileInTheTrashIsPreviewedWithABadgeAndACairnRowGetsItsCard) {
    const std::string inTrash = (data.path() + "/Trash/files/draft.txt").toStdString();
    QDir().mkpath(data.path() + "/Trash/files");
    QFile file(QString::fromStdString(inTrash));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a draft thrown away");
    file.close();
    auto ids = importFiles({inTrash});
    ASSERT_TRUE(ids.count("draft.txt"));
    model().setSelectedRecordIDs({ids["draft.txt"]});
    EXPECT_EQ(pane().shows(), PreviewPaneRules::Shows::preview);
    EXPECT_TRUE(pane().trashBadge()->isVisibleTo(&pane()));
    EXPECT_NE(pane().preview(), nullptr);

    // A Cairn row, as the list shows it inside its parent.
    const std::int64_t holder = *model().store().cairnsFacet().createCairn("Holder", std::nullopt);
    const std::int64_t trips = *model().store().cairnsFacet().createCairn("Trips", holder);
    model().setSelection(SidebarItem::cairn(holder));
    ASSERT_TRUE(settles([&] { return !model().records().empty() && model().records().front().id == -trips; }));
    model().setSelectedRecordIDs({-trips});
    EXPECT_TRUE(window().previewSplit()->isOpen());
    ASSERT_EQ(pane().shows(), PreviewPaneRules::Shows::cairn);
    EXPECT_EQ(pane().card()->title(), "Trips");
    EXPECT_EQ(pane().card()->description(), "0 items \u2014 double-click to open");
    EXPECT_EQ(pane().controls(), nullptr);
}

// Space from the list opens the panel on the selected files and closes it
// again; a Cairn-only selection does nothing; the panel follows the selection
// and its arrows move it, held at the ends.
TEST_F(PreviewWindowTest, SpaceTogglesTheQuickPreviewWhichFollowsTheSelection) {
    auto ids = importFiles({app->writeFile("a.txt", "first"), app->writeFile("b.txt", "second")});
    ASSERT_EQ(ids.size(), 2u);
    QuickLookPanel* panel = window().quickLookPanel();
    ASSERT_NE(panel, nullptr);
    RecordListView* list = window().recordList();
    ASSERT_NE(list, nullptr);

    model().setSelectedRecordIDs({ids["a.txt"]});
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_TRUE(panel->isVisible());
    ASSERT_EQ(panel->paths().size(), 1u);
    EXPECT_EQ(QFileInfo(QString::fromStdString(panel->paths().front())).fileName(), "a.txt");
    ASSERT_NE(panel->preview(), nullptr);

    // The selection moves; the panel shows it; the same selection again reloads nothing.
    model().setSelectedRecordIDs({ids["b.txt"]});
    EXPECT_EQ(QFileInfo(QString::fromStdString(panel->paths().front())).fileName(), "b.txt");
    const int reloads = panel->reloads();
    model().setSelectedRecordIDs({ids["b.txt"]});
    EXPECT_EQ(panel->reloads(), reloads);

    // Arrows in the panel: the last row stays the last, and the key is still taken.
    const std::int64_t last = model().records().back().id;
    model().setSelectedRecordIDs({last});
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(panel, &right);
    EXPECT_TRUE(right.isAccepted());
    EXPECT_EQ(model().selectedRecordIDs(), std::set<std::int64_t>{last});
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(panel, &up);
    EXPECT_EQ(model().selectedRecordIDs(), std::set<std::int64_t>{model().records().front().id});

    // Nothing selected: an empty panel stays open.
    model().setSelectedRecordIDs({});
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->paths().empty());
    ASSERT_NE(panel->card(), nullptr);

    model().setSelectedRecordIDs({ids["a.txt"]});
    list->activateWindow();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(panel->isVisible());

    // Only a Cairn row: Space neither opens nor closes anything.
    const std::int64_t holder = *model().store().cairnsFacet().createCairn("Holder", std::nullopt);
    const std::int64_t cairn = *model().store().cairnsFacet().createCairn("Empty", holder);
    model().setSelection(SidebarItem::cairn(holder));
    ASSERT_TRUE(settles([&] { return model().records().size() == 1u; }));
    model().setSelectedRecordIDs({-cairn});
    model().quickLookSelection();
    EXPECT_FALSE(panel->isVisible());
}

// With the pointer resting on a document's pages, the quick preview panel and
// the gallery still walk the selection one record per arrow and Space still
// closes the panel; the pages keep Page Down.
TEST_F(PreviewWindowTest, ArrowsWalkTheSelectionWhileThePointerRestsOnThePages) {
    const QString pdf = test::writePdf(app->folder() + "/a-orchard.pdf",
                                       {{{100, "The orchard's first page."}}, {{100, "The orchard's second page."}}});
    auto ids = importFiles({pdf.toStdString(), app->writeFile("b-note.txt", "after the orchard")});
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(model().records().front().name, "a-orchard.pdf");
    const std::int64_t first = model().records().front().id;
    const std::int64_t second = model().records().back().id;
    // The page view under the pointer, as it is once its document is loaded.
    auto pagesUnderPointer = [&](QWidget* preview) -> FittingPdfView* {
        auto* pages = qobject_cast<PagedPreview*>(preview);
        if (!pages || !settles([&] { return pages->document() && pages->document()->pageCount() == 2; })) return nullptr;
        pages->view()->setPointerInside(true);
        return pages->view();
    };

    model().setSelectedRecordIDs({first});
    window().recordList()->setFocus();
    QTest::keyClick(window().recordList(), Qt::Key_Space);
    QuickLookPanel* panel = window().quickLookPanel();
    ASSERT_TRUE(panel->isVisible());
    // The panel has the keyboard, as it has on the desktop once shown.
    QApplication::setActiveWindow(panel);
    panel->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), panel);
    FittingPdfView* quick = pagesUnderPointer(panel->preview());
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->focusPolicy(), Qt::NoFocus) << "a click on the pages leaves the keys with the panel";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    EXPECT_EQ(quick->currentPage(), 1) << "Page Down still turns the page";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(model().selectedRecordIDs(), std::set<std::int64_t>{second});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(model().selectedRecordIDs(), std::set<std::int64_t>{first});
    ASSERT_NE(pagesUnderPointer(panel->preview()), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(panel->isVisible()) << "Space closes the panel over the pages too";

    QApplication::setActiveWindow(&window());
    QTest::keyClick(&window(), Qt::Key_4, Qt::ControlModifier);
    GalleryView* gallery = window().fileViews()->gallery();
    ASSERT_NE(gallery, nullptr);
    model().setSelectedRecordIDs({first});
    FittingPdfView* large = pagesUnderPointer(gallery->preview());
    ASSERT_NE(large, nullptr);
    gallery->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), gallery);
    QTest::keyClick(gallery, Qt::Key_Right);
    EXPECT_EQ(model().selectedRecordIDs(), std::set<std::int64_t>{second});
}

// An archive's preview lists the files in it, as the index read them.
TEST_F(PreviewWindowTest, AnArchiveListsItsFilesInItsPreview) {
    const QString zip = app->folder() + "/holiday.zip";
    ASSERT_TRUE(test::writeZip(zip, {{"itinerary.txt", "day one"}, {"photos/beach.jpg", "not really"}}));
    auto ids = importFiles({zip.toStdString()});
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(settles([&] { return model().store().filesFacet().content(ids["holiday.zip"]).has_value(); }));
    model().setSelectedRecordIDs({ids["holiday.zip"]});
    auto* generic = qobject_cast<GenericPreview*>(pane().preview());
    ASSERT_NE(generic, nullptr);
    ASSERT_NE(generic->listing(), nullptr);
    ASSERT_TRUE(settles([&] { return generic->listing()->count() == 2; }));
    EXPECT_TRUE(generic->listing()->isVisibleTo(generic));
    EXPECT_EQ(generic->listing()->item(0)->text(), "itinerary.txt");
    EXPECT_EQ(generic->listing()->item(1)->text(), "photos/beach.jpg");
}

// The menu command opens the selected file full screen; the keys step files,
// choose the spread and close; a selection with no present file opens nothing.
TEST_F(PreviewWindowTest, TheFullScreenViewerOpensOnTheSelectionAndTakesItsKeys) {
    auto ids = importFiles({writeImage("one.png"), writeImage("two.png"), app->writeFile("three.txt", "third")});
    ASSERT_EQ(ids.size(), 3u);
    QAction* command = app->shell().commands().action(Command::fullScreenPreview);
    model().setSelectedRecordIDs({});
    EXPECT_FALSE(command->isEnabled());

    const std::int64_t first = model().records().front().id;
    model().setSelectedRecordIDs({first});
    ASSERT_TRUE(settles([&] { return command->isEnabled(); }));
    command->trigger();
    FullScreenViewer* viewer = window().fullScreenViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->isOpen());
    EXPECT_EQ(viewer->shownId(), first);
    ASSERT_NE(viewer->preview(), nullptr);
    EXPECT_TRUE(viewer->caption()->text().contains(QString::fromStdString(model().records().front().name)));

    // Down steps to the next file; Up on the first holds; "2" keeps the spread for later.
    EXPECT_TRUE(viewer->handleKey(Qt::Key_Down, {}));
    EXPECT_EQ(viewer->shownId(), model().records()[1].id);
    EXPECT_TRUE(viewer->handleKey(Qt::Key_Up, {}));
    EXPECT_TRUE(viewer->handleKey(Qt::Key_Up, {}));
    EXPECT_EQ(viewer->shownId(), first);
    EXPECT_TRUE(viewer->handleKey(Qt::Key_2, "2"));
    EXPECT_TRUE(viewer->twoUp());
    // An image is not paged: Page Down is taken and does nothing.
    EXPECT_TRUE(viewer->handleKey(Qt::Key_PageDown, {}));
    EXPECT_EQ(viewer->shownId(), first);
    QTest::keyClick(viewer, Qt::Key_Escape);
    EXPECT_FALSE(viewer->isOpen());
    EXPECT_TRUE(viewer->twoUp());

    // Opening again reuses the window; the command closes it too.
    command->trigger();
    EXPECT_EQ(window().fullScreenViewer(), viewer);
    EXPECT_TRUE(viewer->isOpen());
    window().toggleFullScreenPreview();
    EXPECT_FALSE(viewer->isOpen());
}

// A PDF found by a search: its pages in the pane with the search's words
// highlighted, and the same pages in the quick preview and full screen.
TEST_F(PreviewWindowTest, APdfSearchHitIsShownAsPagesWithItsWordsInEveryPreview) {
    const QString pdf = test::writePdf(app->folder() + "/harvest.pdf",
                                       {{{100, "The harvest began in the lower orchard."}},
                                        {{300, "A second harvest followed in October."}}});
    auto ids = importFiles({pdf.toStdString()});
    ASSERT_EQ(ids.size(), 1u);
    model().setSearchText("harvest");
    ASSERT_TRUE(settles([&] { return !model().isSearching() && model().records().size() == 1u; }));
    model().setSelectedRecordIDs({model().records().front().id});
    auto* pages = qobject_cast<PagedPreview*>(pane().preview());
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(settles([&] { return pages->document() && !pages->searching() && !pages->view()->matches().empty(); }));
    EXPECT_EQ(pages->document()->pageCount(), 2);
    EXPECT_EQ(pages->view()->matches().size(), 2u);
    EXPECT_EQ(pages->view()->matchLabel()->text(), "1 of 2");
    pane().controls()->twoPages()->click();
    EXPECT_EQ(pages->view()->visiblePageCount(), 2);

    window().recordList()->setFocus();
    QTest::keyClick(window().recordList(), Qt::Key_Space);
    QuickLookPanel* panel = window().quickLookPanel();
    ASSERT_TRUE(panel->isVisible());
    auto* quick = qobject_cast<PagedPreview*>(panel->preview());
    ASSERT_NE(quick, nullptr);
    ASSERT_TRUE(settles([&] { return quick->document() != nullptr; }));
    panel->hide();

    window().toggleFullScreenPreview();
    FullScreenViewer* viewer = window().fullScreenViewer();
    ASSERT_TRUE(viewer && viewer->isOpen());
    auto* full = qobject_cast<PagedPreview*>(viewer->preview());
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(settles([&] { return full->document() != nullptr; }));
    // Its Right Arrow turns the page; Down steps files, never pages.
    EXPECT_FALSE(viewer->handleKey(Qt::Key_Right, {})) << "the viewer leaves Right to the pages";
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    full->view()->setPointerInside(true);
    EXPECT_TRUE(full->view()->handleKey(&right));
    EXPECT_EQ(full->view()->currentPage(), 1);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    EXPECT_FALSE(full->view()->handleKey(&down));
    viewer->closeViewer();
}

// A font chosen in the settings lays the text shown as pages out again in it.
TEST_F(PreviewWindowTest, ChangingThePreviewFontLaysTheShownTextOutAgainInIt) {
    if (!QFontDatabase::families().contains("DejaVu Serif")) GTEST_SKIP() << "DejaVu Serif is not installed here";
    std::string lines;
    for (int i = 0; i < 60; ++i) lines += "Line " + std::to_string(i) + " of the harbour ledger\n";
    auto ids = importFiles({app->writeFile("ledger.txt", QByteArray::fromStdString(lines))});
    model().setSelectedRecordIDs({ids["ledger.txt"]});
    auto* pages = qobject_cast<PagedPreview*>(pane().preview());
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(settles([&] { return pages->document() && !pages->isLoading(); }));
    const int before = pages->document()->pageCount();

    model().settings().setValue(Settings::previewFontName.key, std::string("DejaVu Serif"));
    model().settings().setValue(Settings::previewFontSize.key, 30.0);
    // The same preview, its text laid out again: at 30 points it needs more pages.
    ASSERT_TRUE(settles([&] { return pages->document() && !pages->isLoading() && pages->document()->pageCount() > before; }))
        << "still " << (pages->document() ? pages->document()->pageCount() : 0) << " pages";
    EXPECT_EQ(pane().preview(), pages);
    EXPECT_TRUE(pages->document()->getAllText(0).text().contains("harbour ledger"));
}

TEST_F(PreviewWindowTest, ACairnOnlySelectionOpensNoFullScreenViewer) {
    auto ids = importFiles({app->writeFile("gone.txt", "soon gone")});
    ASSERT_EQ(ids.size(), 1u);
    // Only a Cairn row selected: the command opens nothing.
    const std::int64_t holder = *model().store().cairnsFacet().createCairn("Holder", std::nullopt);
    const std::int64_t cairn = *model().store().cairnsFacet().createCairn("Only", holder);
    model().setSelection(SidebarItem::cairn(holder));
    ASSERT_TRUE(settles([&] { return model().records().size() == 1u; }));
    model().setSelectedRecordIDs({-cairn});
    window().toggleFullScreenPreview();
    EXPECT_TRUE(!window().fullScreenViewer() || !window().fullScreenViewer()->isOpen());
}

// Ctrl+4 shows the gallery: the selected file large with its caption above
// the filmstrip of every row, and the placeholders when none or several are selected.
TEST_F(PreviewWindowTest, TheGalleryShowsTheSelectionLargeAboveItsFilmstrip) {
    auto ids = importFiles({app->writeFile("alpha.txt", "first"), writeImage("beta.png"),
                            app->writeFile("gamma.txt", "third")});
    ASSERT_EQ(ids.size(), 3u);
    model().setSelectedRecordIDs({});
    QTest::keyClick(&window(), Qt::Key_4, Qt::ControlModifier);
    GalleryView* gallery = window().fileViews()->gallery();
    ASSERT_NE(gallery, nullptr);
    EXPECT_FALSE(window().previewSplit()->isOpen()) << "the gallery is its own preview";
    // Shown with nothing selected, it selects the first row.
    ASSERT_TRUE(settles([&] { return model().selectedRecordIDs().size() == 1u; }));
    EXPECT_EQ(gallery->area(), GalleryRules::Area::record);
    EXPECT_EQ(gallery->filmstrip()->records().size(), 3u);
    ASSERT_NE(gallery->preview(), nullptr);
    EXPECT_EQ(gallery->nameLabel()->text().toStdString(), model().records().front().name);
    EXPECT_TRUE(gallery->infoLabel()->text().contains("Modified"));

    gallery->setFocus();
    QTest::keyClick(gallery, Qt::Key_Right);
    EXPECT_EQ(*model().selectedRecordIDs().begin(), model().records()[1].id);
    QTest::keyClick(gallery, Qt::Key_A);  // without Ctrl: passed on
    EXPECT_EQ(model().selectedRecordIDs().size(), 1u);
    QTest::keyClick(gallery, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(model().selectedRecordIDs().size(), 3u);
    EXPECT_EQ(gallery->area(), GalleryRules::Area::severalSelected);
    ASSERT_NE(gallery->card(), nullptr);
    EXPECT_EQ(gallery->card()->title(), "3 documents selected");
    model().setSelectedRecordIDs({});
    EXPECT_EQ(gallery->area(), GalleryRules::Area::noSelection);

    // F2 renames in the caption; Escape leaves the name as it was.
    model().setSelectedRecordIDs({ids["alpha.txt"]});
    gallery->setFocus();
    QTest::keyClick(gallery, Qt::Key_F2);
    ASSERT_TRUE(gallery->renameField()->isVisibleTo(gallery));
    EXPECT_EQ(gallery->renameField()->selectedText(), "alpha");
    QTest::keyClick(gallery->renameField(), Qt::Key_Escape);
    EXPECT_FALSE(model().renamingRecordID());

    // A search that finds nothing.
    model().setSearchText("zzzqqq");
    ASSERT_TRUE(settles([&] { return !model().isSearching() && model().records().empty(); }));
    EXPECT_EQ(gallery->area(), GalleryRules::Area::noResults);
    EXPECT_TRUE(gallery->card()->title().contains("zzzqqq"));
}

// A load asked for after another drops the first one's result, and a loader
// that is gone shows nothing: a late read never replaces a newer file.
TEST(PreviewLoader, OnlyTheNewestLoadOfALivingPreviewShowsItsResult) {
    std::vector<int> shown;
    auto loader = std::make_unique<PreviewLoader>(nullptr, std::chrono::milliseconds(0));
    loader->load<int>([] { return 1; }, [&](int value) { shown.push_back(value); });
    loader->load<int>([] { return 2; }, [&](int value) { shown.push_back(value); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loader->isLoading(); }, kSettleMillis));
    EXPECT_EQ(shown, std::vector<int>{2});

    bool lateShown = false;
    std::atomic<bool> release{false};
    loader->load<int>(
        [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 3;
        },
        [&](int) { lateShown = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return QThreadPool::globalInstance()->activeThreadCount() > 0; }, kSettleMillis));
    loader.reset();
    release = true;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(lateShown);
}

// A file another computer listed without dates: the header reads a dash for
// its modification date, never the first of January 1970.
TEST(GenericPreviewDates, ADateNobodyKnowsIsADashAndNever1970) {
    EXPECT_EQ(GenericPreview::datesLine(0, 0).toStdString(), "Modified \u2014");
    const QString known = GenericPreview::datesLine(1.7e9, 1.6e9);
    EXPECT_TRUE(known.startsWith("Modified ") && known.contains(" \u00B7 Created ")) << known.toStdString();
    EXPECT_FALSE(known.contains("\u2014") || known.contains("1970")) << known.toStdString();
}
