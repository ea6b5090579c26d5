/*
 * Drives a real sidebar over a library store with synthetic drags, keys and menu actions, then
 * checks what it asked for. The fixture hands the view a recording library, so most requests end
 * in vectors that the tests compare, and reach the model only when a test sets passOn. Tests fill
 * the store first and then call makeView(), as the model and the view are built there. Changes
 * made through the model are followed by settle() before the view is read. The rename field and
 * the comb painting are also tested alone, and one test saves pictures on request.
 */
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_tags.h"
#include "ui/sidebar/cairn_comb.h"
#include "ui/sidebar/inline_rename_field.h"
#include "ui/sidebar/sidebar_view.h"

#include "library/library_fixture.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleFactory>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <tuple>

namespace orvane {
namespace {

// Writes one record per line, each ended by a newline, so {"12", "cairn-7"} becomes
// "12\ncairn-7\n". The caller owns the result; drop() takes it over and deletes it.
QMimeData* records(const std::vector<std::string>& texts) {
    auto* mime = new QMimeData;
    QByteArray data;
    for (const auto& t : texts) data += QByteArray::fromStdString(t) + '\n';
    mime->setData(SidebarView::kRecordMimeType, data);
    return mime;
}

class SidebarViewTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Set before any view exists, because makeView() passes the actions to the view's
        // constructor.
        actions.library = &library;
    }
    void TearDown() override {
        // The view goes before the base class tears down, since it was built on the base's model
        // and settings.
        view.reset();
        LibraryTest::TearDown();
    }
    // Call this after filling the store and setting the actions. The view is shown at a fixed size
    // because drops and pictures depend on where its rows lie.
    void makeView() {
        makeModel();
        view = std::make_unique<SidebarView>(model, settings, actions);
        view->resize(260, 640);
        view->show();
        settle();
    }
    // Drops the mime data on the row; true when the drop was accepted.
    // `offset`: from the row's centre, in pixels.
    bool drop(const SidebarItem& onto, QMimeData* mime, int offset = 0) {
        const QModelIndex index = view->indexOf(onto);
        EXPECT_TRUE(index.isValid());
        const QPoint at = view->list()->visualRect(index).center() + QPoint(0, offset);
        // Makes sure the offset did not leave the row; otherwise the drop would land on a
        // neighbour and the test would judge the wrong one.
        EXPECT_EQ(view->list()->indexAt(at), index) << at.x() << "," << at.y();
        QWidget* viewport = view->list()->viewport();
        const auto actions = Qt::CopyAction | Qt::MoveAction;
        // Enter, move and drop follow the order of a real drag and go to the viewport, where an
        // item view receives its drag events. sendEvent() returns only after handling, so the
        // stack events and the mime data live long enough.
        QDragEnterEvent enter(at, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent event(at, actions, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        // The mime data is used up here, so each drop needs a fresh one.
        delete mime;
        return event.isAccepted();
    }

    // What the sidebar asked of the library, and, once `passOn` is set, done to the model too.
    struct Library : SidebarLibrary {
        SidebarViewTest& test;
        explicit Library(SidebarViewTest& t) : test(t) {}
        // Refuses only a Cairn dropped onto itself, yet records that attempt too. The answer
        // decides whether the drop counts as accepted.
        bool nestCairn(std::int64_t cairn, std::int64_t under) override {
            test.nests.emplace_back(cairn, under);
            return cairn != under;
        }
        void addFiles(const std::vector<std::int64_t>& ids, std::int64_t cairn) override { test.added.emplace_back(ids, cairn); }
        void addTag(const std::string& tag, const std::vector<std::int64_t>& ids) override { test.tagged.emplace_back(tag, ids); }
        void insertCairn(std::int64_t id, std::optional<std::int64_t> parent, int index) override {
            test.inserts.emplace_back(id, parent, index);
        }
        // Every name is recorded, with nullopt for a cancelled edit, but it reaches the model only
        // with passOn set. Tests that leave it off see the view's request alone, and the store
        // keeps the old name.
        void commitCairnName(const Cairn& c, const std::optional<std::string>& name) override {
            test.renames.emplace_back(c.id, name);
            if (test.passOn) test.model->commitCairnName(c, name);
        }
        // Tag names are not recorded; a test sees them only through the model.
        void commitTagName(const std::string& tag, const std::optional<std::string>& name) override {
            if (test.passOn) test.model->commitTagName(tag, name);
        }
    };

    SidebarActions actions;
    Library library{*this};
    bool passOn = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> nests;
    std::vector<std::pair<std::vector<std::int64_t>, std::int64_t>> added;
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> tagged;
    // The Cairn, its new parent (nullopt for the top level) and its index there.
    std::vector<std::tuple<std::int64_t, std::optional<std::int64_t>, int>> inserts;
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> renames;
    std::unique_ptr<SidebarView> view;
};

TEST_F(SidebarViewTest, RecordDropsNestCairnsAddFilesAndTag) {
    const auto three = *store->cairnsFacet().createCairn("Three", std::nullopt);
    const auto seven = *store->cairnsFacet().createCairn("Seven", std::nullopt);
    EXPECT_TRUE(store->tagsFacet().createTag("work"));
    makeView();
    // The prefix marks a Cairn; a bare number is a file id.
    const std::string token = "cairn-" + std::to_string(seven);

    // When a drag holds both kinds, the Cairn is nested and file 12 is left out, which is why
    // nothing shows up in added.
    EXPECT_TRUE(drop(SidebarItem::cairn(three), records({"12", token})));
    EXPECT_EQ(nests, (std::vector<std::pair<std::int64_t, std::int64_t>>{{seven, three}}));
    EXPECT_TRUE(added.empty());

    // "cairn-x" holds no number and is skipped, so the drag counts as one of files and 12 is
    // added.
    EXPECT_TRUE(drop(SidebarItem::cairn(three), records({"cairn-x", "12"})));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].first, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(added[0].second, three);

    // A refused nest (onto itself) is not accepted.
    EXPECT_FALSE(drop(SidebarItem::cairn(seven), records({token})));
    EXPECT_FALSE(drop(SidebarItem::cairn(three), records({"hello"})));

    // Tag rows take file ids only.
    EXPECT_FALSE(drop(SidebarItem::tag("work"), records({token})));
    // A leading plus sign is read as part of the number, so "+12" is file 12.
    EXPECT_TRUE(drop(SidebarItem::tag("work"), records({"+12"})));
    ASSERT_EQ(tagged.size(), 1u);
    EXPECT_EQ(tagged[0].second, (std::vector<std::int64_t>{12}));
    // Other rows take no records; plain text is not our type.
    EXPECT_FALSE(drop(SidebarItem::inbox(), records({"12"})));
    auto* text = new QMimeData;
    text->setText("12");
    EXPECT_FALSE(drop(SidebarItem::tag("work"), text));
    EXPECT_EQ(tagged.size(), 1u);
}

TEST_F(SidebarViewTest, CairnsDroppedInTheGapsBetweenRowsMoveToTheTopLevel) {
    const auto one = *store->cairnsFacet().createCairn("One", std::nullopt);
    const auto two = *store->cairnsFacet().createCairn("Two", std::nullopt);
    makeView();
    // One pixel short of half the height keeps the point inside the row but at its very edge. With
    // a row of 28 px that is 13 px from the centre, where a drop means the gap and not the row.
    const int edge = view->list()->visualRect(view->indexOf(SidebarItem::cairn(two))).height() / 2 - 1;
    // The store may hold Cairns of its own ahead of these; count from the row of One.
    const int base = [&] {
        int i = 0;
        for (const auto& c : model->cairns()) {
            if (c.id == one) return i;
            ++i;
        }
        return -1;
    }();
    // Just above Two and just below One are the same gap. With One at base, both drops insert at
    // base + 1. Only the Cairn moves: the file and the unreadable token are ignored.
    EXPECT_TRUE(drop(SidebarItem::cairn(two), records({"cairn-99", "12", "cairn-x"}), -edge));
    EXPECT_TRUE(drop(SidebarItem::cairn(one), records({"cairn-98"}), edge));
    EXPECT_FALSE(drop(SidebarItem::cairn(one), records({"12"}), edge));  // a file between rows: nothing
    using I = std::tuple<std::int64_t, std::optional<std::int64_t>, int>;
    EXPECT_EQ(inserts, (std::vector<I>{{99, std::nullopt, base + 1}, {98, std::nullopt, base + 1}}));
    EXPECT_TRUE(nests.empty());
    EXPECT_TRUE(added.empty());
}

TEST_F(SidebarViewTest, FileUrlsImportIntoTheSelectedCairn) {
    const auto box = *store->cairnsFacet().createCairn("Box", std::nullopt);
    std::vector<std::pair<std::vector<std::string>, std::optional<std::int64_t>>> imports;
    // Assigned before makeView(), which hands the actions to the view.
    actions.importPaths = [&](const std::vector<std::string>& paths, std::optional<std::int64_t> cairn) {
        imports.emplace_back(paths, cairn);
    };
    makeView();
    model->setSelection(SidebarItem::inbox());
    settle();
    // Makes new mime data for each drop, as drop() deletes what it is given.
    auto urls = [] {
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile("/home/ada/a.pdf")});
        return mime;
    };
    EXPECT_TRUE(drop(SidebarItem::inbox(), urls()));
    model->setSelection(SidebarItem::cairn(box));
    settle();
    // Into the selected Cairn, whichever row is under the pointer.
    EXPECT_TRUE(drop(SidebarItem::inbox(), urls()));
    ASSERT_EQ(imports.size(), 2u);
    // With the Inbox selected there is no Cairn to import into, so none is named.
    EXPECT_EQ(imports[0].second, std::nullopt);
    EXPECT_EQ(imports[1].second, box);
    EXPECT_EQ(imports[1].first, (std::vector<std::string>{"/home/ada/a.pdf"}));
}

TEST_F(SidebarViewTest, ChoosingRowsSetsTheScope) {
    EXPECT_TRUE(store->tagsFacet().createTag("work"));
    makeView();
    view->list()->setCurrentIndex(view->indexOf(SidebarItem::tag("work")));
    settle();
    EXPECT_EQ(describe(scopeOf(model->selection())), "tag(work)");
    view->list()->setCurrentIndex(view->indexOf(std::nullopt));  // Overview
    settle();
    EXPECT_EQ(model->selection(), std::nullopt);
    // A selection made elsewhere moves the highlight.
    model->setSelection(SidebarItem::all());
    settle();
    EXPECT_EQ(view->list()->currentIndex(), view->indexOf(SidebarItem::all()));
}

// Down and Up walk every row that can be chosen, each highlighted and chosen
// as it becomes the current one, over the section headers and hint rows.
TEST_F(SidebarViewTest, ArrowsWalkTheRowsThatCanBeChosenOverTheHeaders) {
    ASSERT_TRUE(store->tagsFacet().createTag("work"));
    ASSERT_TRUE(store->cairnsFacet().createCairn("Trips", std::nullopt));
    makeView();
    QTreeView* list = view->list();
    std::vector<QModelIndex> choosable;
    std::vector<QString> skipped;
    // indexBelow() follows the rows as shown, children of open sections included, and gives an
    // invalid index after the last one.
    for (QModelIndex i = list->model()->index(0, 0); i.isValid(); i = list->indexBelow(i)) {
        if (i.flags() & Qt::ItemIsSelectable) choosable.push_back(i);
        else skipped.push_back(i.data().toString());
    }
    ASSERT_GE(choosable.size(), 4u);
    ASSERT_TRUE(std::count(skipped.begin(), skipped.end(), "Cairns") == 1) << "the Cairns header is in the list";
    std::vector<QString> titles;
    // Titles are kept in place of indexes, because a model index may go stale if the list changes
    // while the keys are handled.
    for (const QModelIndex& i : choosable) titles.push_back(i.data().toString());

    list->setCurrentIndex(choosable.front());
    list->setFocus();
    auto shown = [&] {
        const QModelIndex current = list->currentIndex();
        EXPECT_TRUE(list->selectionModel()->isSelected(current)) << "the current row is highlighted";
        return current.data().toString();
    };
    for (std::size_t step = 1; step < titles.size(); ++step) {
        QTest::keyClick(list, Qt::Key_Down);
        settle();
        EXPECT_EQ(shown(), titles[step]);
    }
    QTest::keyClick(list, Qt::Key_Down);  // on the last row: stays there
    settle();
    EXPECT_EQ(shown(), titles.back());
    // The test comes before the body, so with five titles the body sees 3, 2, 1 and 0. It starts
    // below the last row, which is already current, and the unsigned step never wraps inside the
    // body.
    for (std::size_t step = titles.size() - 1; step-- > 0;) {
        QTest::keyClick(list, Qt::Key_Up);
        settle();
        EXPECT_EQ(shown(), titles[step]);
    }
    EXPECT_FALSE(model->selection()) << "back on the Overview";
}

TEST_F(SidebarViewTest, SectionMoveIsStoredAndReordersTheList) {
    EXPECT_TRUE(store->tagsFacet().createTag("work"));
    makeView();
    // Sections have fixed places here: Tags starts at row 3 and must end at row 2, ahead of
    // Cairns. The action is picked by position, so adding an entry above it in the menu would run
    // another one.
    view->menuAt(view->list()->model()->index(3, 0))[0].action();  // the Tags header: Move Section Up
    EXPECT_EQ(settings.stringValue("sidebarSectionOrder", ""), "favorites,tags,cairns,search");
    EXPECT_EQ(view->list()->model()->index(2, 0).data().toString().toStdString(), "Tags");
}

TEST_F(SidebarViewTest, RenameInPlaceReportsOnce) {
    const auto box = *store->cairnsFacet().createCairn("Quarterly report.pdf", std::nullopt);
    makeView();
    view->beginRenameCairn(box);
    ASSERT_NE(view->renameField(), nullptr);
    // The extension stays unselected, so typing over the name keeps it.
    EXPECT_EQ(view->renameField()->selectedText(), "Quarterly report");
    QTest::keyClick(view->renameField(), Qt::Key_Escape);
    EXPECT_EQ(view->renameField(), nullptr);
    // The field is gone right after the key, while the report is checked only once pending events
    // have run.
    QApplication::processEvents();
    ASSERT_EQ(renames.size(), 1u);
    // Escape reports the Cairn with no name, which tells a cancelled edit from an emptied one.
    EXPECT_EQ(renames[0], (std::pair<std::int64_t, std::optional<std::string>>{box, std::nullopt}));

    view->beginRenameCairn(box);
    auto* field = view->renameField();
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, "  Q3 ");
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(renames.size(), 2u);
    // The spaces arrive as typed: the view does not trim, and leaves that to whoever takes the
    // name.
    EXPECT_EQ(renames[1].second, "  Q3 ");
}

TEST_F(SidebarViewTest, ACairnOrTagJustMadeAsksForItsNameInPlace) {
    // Needed because the new names must reach the model: the last check looks up the tag under its
    // typed name.
    passOn = true;
    makeView();
    model->createCairnInline(std::nullopt);
    settle();
    ASSERT_NE(view->renameField(), nullptr);
    EXPECT_EQ(view->renameField()->text(), "New Cairn");
    // The default name is selected when the field opens, so typing replaces it; otherwise the
    // result would be more than "Voyage".
    QTest::keyClicks(view->renameField(), "Voyage");
    QTest::keyClick(view->renameField(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].second, "Voyage");

    model->createTagInline({});
    settle();
    ASSERT_NE(view->renameField(), nullptr);
    ASSERT_TRUE(model->editingTagName());
    // The default tag name is the model's choice, so the field is compared with it and not with a
    // fixed text.
    EXPECT_EQ(view->renameField()->text().toStdString(), *model->editingTagName());
    QTest::keyClicks(view->renameField(), "urgent");
    QTest::keyClick(view->renameField(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(view->isRenaming());
    EXPECT_TRUE(view->indexOf(SidebarItem::tag("urgent")).isValid());
}

TEST_F(SidebarViewTest, RenamingHidesOnlyItsOwnRowsTitle) {
    const auto box = *store->cairnsFacet().createCairn("Box", std::nullopt);
    makeView();
    const QRect inbox = view->list()->visualRect(view->indexOf(SidebarItem::inbox()));
    // The Inbox row is compared pixel by pixel before and during the rename of another row, which
    // would show its title vanishing.
    const QImage before = view->list()->viewport()->grab(inbox).toImage();
    view->beginRenameCairn(box);
    ASSERT_TRUE(view->isRenaming());
    EXPECT_EQ(view->list()->viewport()->grab(inbox).toImage(), before);
}

TEST_F(SidebarViewTest, RowMenusRenameAndShowInfo) {
    const auto box = *store->cairnsFacet().createCairn("Box", std::nullopt);
    EXPECT_TRUE(store->tagsFacet().createTag("work"));
    makeView();
    // Returns a copy of the action, since the menus passed in are temporaries and are gone after
    // the statement that calls it.
    auto find = [](const SidebarMenu& menu, std::string_view title) {
        for (const auto& item : menu) {
            if (item.title == title) return item.action;
        }
        ADD_FAILURE() << title;
        // ADD_FAILURE() does not stop the test, so an action that does nothing is returned;
        // calling an empty std::function would throw.
        return std::function<void()>([] {});
    };
    find(view->menuAt(view->indexOf(SidebarItem::cairn(box))), "Get Info")();
    // Get Info does two things: it selects the row and stores the setting that shows the info
    // sidebar.
    EXPECT_EQ(model->selection(), SidebarItem::cairn(box));
    EXPECT_TRUE(settings.boolValue("showInfoSidebar", false));

    find(view->menuAt(view->indexOf(SidebarItem::tag("work"))), "Rename")();
    ASSERT_NE(view->renameField(), nullptr);
    EXPECT_EQ(view->renameField()->text(), "work");
    // A sidebar refresh while renaming keeps the field on its row.
    model->refreshSidebar();
    settle();
    // The refresh must neither close the field nor end the edit; the Escape below still finds it.
    ASSERT_NE(view->renameField(), nullptr);
    QTest::keyClick(view->renameField(), Qt::Key_Escape);
    EXPECT_FALSE(view->isRenaming());
}

TEST_F(SidebarViewTest, TextSizeSetsRowHeights) {
    makeView();
    // Measures again on each call, because the row's rectangle changes with the text size.
    auto height = [&] { return view->list()->visualRect(view->indexOf(SidebarItem::inbox())).height(); };
    settings.setValue("sidebarTextSize", KeyValue(std::string("large")));
    view->reloadSettings();
    const int large = height();
    settings.setValue("sidebarTextSize", KeyValue(std::string("small")));
    view->reloadSettings();
    const int small = height();
    // Names are matched with their case, so "Large" is unknown and must come out between small and
    // large.
    settings.setValue("sidebarTextSize", KeyValue(std::string("Large")));  // not a size: medium
    view->reloadSettings();
    const int medium = height();
    // Lower bounds, not exact heights, as a larger system font may make the rows taller.
    EXPECT_GE(large, 34);
    EXPECT_GE(small, 22);
    EXPECT_GE(medium, 28);
    EXPECT_LT(small, medium);
    EXPECT_LT(medium, large);
}

TEST_F(SidebarViewTest, RightAndTabHandTheFocusToTheFileView) {
    const auto file = addDocument("/lib/a.txt", "alpha");
    makeView();
    view->list()->setFocus();
    // On the Overview there is no file view to go to: Tab is left to the window.
    ASSERT_FALSE(model->selection());
    // The request is a counter that grows by one each time the focus is asked for, so the checks
    // compare it with a value read just before.
    const auto onOverview = model->fileViewFocusRequest();
    QTest::keyClick(view->list(), Qt::Key_Right);
    QTest::keyClick(view->list(), Qt::Key_Tab);
    EXPECT_EQ(model->fileViewFocusRequest(), onOverview);
    // The Tab above was left to the window and may have moved the focus away, so the list takes it
    // back.
    view->list()->setFocus();
    model->setSelection(SidebarItem::all());
    settle();
    const auto before = model->fileViewFocusRequest();
    QTest::keyClick(view->list(), Qt::Key_Right);
    EXPECT_EQ(model->fileViewFocusRequest(), before + 1);
    QTest::keyClick(view->list(), Qt::Key_Tab);
    EXPECT_EQ(model->fileViewFocusRequest(), before + 2);
    // Shift+Tab goes the other way and must not ask for the file view.
    QTest::keyClick(view->list(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(model->fileViewFocusRequest(), before + 2);
    // With a file selected, Tab is left to the window.
    model->setSelectedRecordIDs({file});
    settle();
    QTest::keyClick(view->list(), Qt::Key_Tab);
    EXPECT_EQ(model->fileViewFocusRequest(), before + 2);
}

TEST(InlineRenameFieldTest, SelectsTheNameWithoutItsExtension) {
    // The name ends at the last dot, so "backup.tar.gz" keeps only ".gz" out. A dot at the very
    // start begins no extension, and "Grüße" shows that letters are counted, not UTF-8 bytes.
    const struct { const char* name; const char* selected; } cases[] = {
        {"Quarterly report.pdf", "Quarterly report"}, {"backup.tar.gz", "backup.tar"}, {"Notes", "Notes"},
        {".profile", ".profile"}, {"Grüße.txt", "Grüße"}};
    for (const auto& c : cases) {
        QWidget window;
        int ends = 0;
        auto* field = new InlineRenameField(QString::fromUtf8(c.name), 13, [&](std::optional<QString>) { ++ends; },
                                            &window);
        window.show();
        field->begin();
        EXPECT_EQ(field->selectedText().toStdString(), c.selected);
        QTest::keyClick(field, Qt::Key_Escape);
        // Escape has already ended the edit, so this Return must not report again and the count
        // stays at 1.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(ends, 1) << c.name;
    }
}

TEST(InlineRenameFieldTest, KeyboardEndReturnsTheFocusAClickElsewhereKeepsIt) {
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->move(0, 40);
    window.show();
    window.activateWindow();
    // A widget gets the keyboard focus only in an active window, so the focus checks below would
    // mean nothing without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const bool byKey : {true, false}) {
        before->setFocus();
        std::optional<QString> result;
        // Created while the first line edit has the focus, which is where a keyboard end has to
        // return it.
        auto* field = new InlineRenameField("Notes", 13, [&](std::optional<QString> t) { result = t; }, &window);
        field->move(0, 80);
        field->show();
        field->begin();
        ASSERT_TRUE(field->hasFocus());
        if (byKey) {
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_TRUE(before->hasFocus());
        } else {
            // Losing the focus to a click also ends the edit and commits the text, but the focus
            // stays where the user clicked.
            elsewhere->setFocus(Qt::MouseFocusReason);
            EXPECT_TRUE(elsewhere->hasFocus());
        }
        // Both ways commit the unchanged name; a cancelled edit would leave no value.
        EXPECT_EQ(result, QString("Notes"));
        delete field;
    }
}

TEST(CairnCombTest, FourStatesOnPixels) {
    const QColor tint(220, 40, 40);
    // Content fills the middle with the tint and selection turns the edge black. An empty comb has
    // a white middle, except when selected, where the middle turns black as well.
    const struct { bool content; bool selected; QColor centre; QColor edge; } cases[] = {
        {true, false, tint, tint},
        {false, false, Qt::white, tint},
        {true, true, tint, Qt::black},
        {false, true, Qt::black, Qt::black},
    };
    for (const auto& c : cases) {
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintCairnComb(painter, QRectF(0, 0, 40, 40), c.content, tint, c.selected, 3);
        // Ends the painting before the pixels are read.
        painter.end();
        // The left side is flat: at mid height it stands at 20 - 18.5 * cos(30°) ≈ 4.
        EXPECT_EQ(image.pixelColor(20, 20), c.centre) << c.content << c.selected;
        EXPECT_EQ(image.pixelColor(4, 20), c.edge) << c.content << c.selected;
        // The corner lies outside the six-sided shape, so it shows that nothing is painted beyond
        // the outline.
        EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
    }
}

// Saves the sidebar over a filled store as PNGs for looking at, when asked:
// ORVANE_SIDEBAR_SHOTS=<folder>.
TEST_F(SidebarViewTest, Screenshots) {
    const QString folder = qEnvironmentVariable("ORVANE_SIDEBAR_SHOTS");
    if (folder.isEmpty()) GTEST_SKIP() << "ORVANE_SIDEBAR_SHOTS not set";
    // A style that Qt brings along keeps the pictures independent of the desktop's own.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    std::vector<std::int64_t> files;
    for (int i = 0; i < 9; ++i) {
        files.push_back(addDocument("/home/ada/Documents/note-" + std::to_string(i) + ".txt", "text " + std::to_string(i)));
    }
    const auto taxes = *store->cairnsFacet().createCairn("Taxes 2025", std::nullopt);
    const auto receipts = *store->cairnsFacet().createCairn("Receipts", taxes);
    // A third level, so that the deeper indentation shows in the pictures.
    EXPECT_TRUE(store->cairnsFacet().createCairn("Scans", receipts));
    const auto travel = *store->cairnsFacet().createCairn("Travel", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().setCairnColor(travel, "blue"));
    const auto empty = *store->cairnsFacet().createCairn("Someday", std::nullopt);
    // Colours are stored by name or as a hex value; this one covers the second form. The Cairn
    // gets no files, so its comb is drawn empty.
    EXPECT_TRUE(store->cairnsFacet().setCairnColor(empty, "#7A5CFA"));
    EXPECT_TRUE(store->cairnsFacet().addFiles({files[0], files[1], files[2]}, taxes));
    EXPECT_TRUE(store->cairnsFacet().addFiles({files[3]}, travel));
    EXPECT_TRUE(store->tagsFacet().addTag("abc", {files[0], files[4]}));
    EXPECT_TRUE(store->tagsFacet().addTag("tax", {files[1]}));
    EXPECT_TRUE(store->tagsFacet().addTag("urgent", {files[2], files[5], files[6]}));
    EXPECT_TRUE(store->tagsFacet().setTagColor("urgent", "orange"));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::cairn(taxes)));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("urgent")));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::file(files[7])));
    makeView();
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    // Saving an image does not create folders, so the path is made first.
    QDir().mkpath(folder);
    for (const bool dark : {false, true}) {
        // Each round starts from the style's standard palette. Dark comes last and stays set, so
        // the menu and rename pictures below are dark too.
        QPalette palette = QApplication::style()->standardPalette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(30, 28, 25));
            palette.setColor(QPalette::WindowText, QColor(235, 230, 222));
            palette.setColor(QPalette::Base, QColor(36, 33, 29));
            palette.setColor(QPalette::Text, QColor(235, 230, 222));
            palette.setColor(QPalette::Button, QColor(40, 37, 33));
            palette.setColor(QPalette::ButtonText, QColor(235, 230, 222));
        }
        QApplication::setPalette(palette);
        view->setPalette(palette);
        // Called after the palette change, so the view is set up again with the new colours before
        // the picture is taken.
        view->reloadSettings();
        settle();
        const QImage shot = view->grab().toImage();
        ASSERT_TRUE(shot.save(folder + (dark ? "/sidebar-dark.png" : "/sidebar-light.png")));
    }
    // The Cairn menu and its colour submenu.
    const SidebarMenu menu = view->menuAt(view->indexOf(SidebarItem::cairn(travel)));
    QMenu* built = SidebarView::buildMenu(menu, view.get());
    // popup() returns at once, whereas exec() would wait for a choice that nobody makes.
    built->popup(QPoint(0, 0));
    ASSERT_TRUE(built->grab().toImage().save(folder + "/sidebar-menu.png"));
    // The colours are taken by position, so moving entries in the Cairn menu means changing this
    // index.
    QMenu* colours = SidebarView::buildMenu(menu[3].submenu, view.get());
    colours->popup(QPoint(0, 0));
    ASSERT_TRUE(colours->grab().toImage().save(folder + "/sidebar-colours.png"));
    built->hide();
    colours->hide();
    // Done last, since the open field would otherwise appear in the other pictures.
    view->beginRenameCairn(travel);
    const QImage renaming = view->grab().toImage();
    ASSERT_TRUE(renaming.save(folder + "/sidebar-rename.png"));
}

}  // namespace
}  // namespace orvane
