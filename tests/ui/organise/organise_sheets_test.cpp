// The organise review sheet and the smart-folder editor, opened by the window
// as the library model asks, over a real store with the application's undo.

#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_tags.h"
#include "ui/organise/organize_sheet.h"
#include "ui/organise/smart_folder_editor.h"

#include "library/organising_fixture.h"
#include "ui/window/main_window_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace orvane;

namespace {

// Opens a real window over the base fixture's store and replaces the organizer with one the test
// drives. A request leaves its callback in answer_, and the sheet goes on thinking until answer()
// delivers a result. Runs that are given up are counted in stopped.
class OrganiseSheetsTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        // Set before makeModel(), so that the model is built with this organizer in its
        // connections.
        connections.organizer = [this](AutoOrganizer::Kind, const std::vector<std::int64_t>&,
                                       std::function<void(OrganizeResult)> done) {
            answer_ = std::move(done);
            // The organizer hands back the function that stops its run. Counting the calls shows
            // whether closing a sheet really ended the work.
            return [this] { ++stopped; };
        };
        a = addFile("/d/a.txt");
        b = addFile("/d/b.txt");
        makeModel();
        MainWindowServices services;
        services.model = model;
        window = std::make_unique<MainWindowView>(settings, services);
        window->resize(1366, 768);
        window->show();
    }
    void TearDown() override {
        // The window uses the settings and the model of the base fixture, so it goes before the
        // base takes those down.
        window.reset();
        OrganisingTest::TearDown();
    }
    // Needs a run started first, because calling an empty answer_ throws. Settling afterwards lets
    // the sheet take in the result before the test looks at it.
    void answer(OrganizeResult result) {
        answer_(std::move(result));
        settle();
    }
    // Searches all descendants and gives null when none matches, which tests also use to show that
    // a button is absent. Where rows repeat a name, one match is returned; findChildren is used to
    // reach the others.
    template <class W>
    W* named(QWidget* in, const char* name) {
        return in->findChild<W*>(name);
    }

    std::unique_ptr<MainWindowView> window;
    std::function<void(OrganizeResult)> answer_;
    int stopped = 0;
    std::int64_t a = 0, b = 0;
};

}  // namespace

TEST_F(OrganiseSheetsTest, TheTagSheetThinksThenCountsTheTicksInItsApplyButton) {
    model->suggestOrganize(AutoOrganizer::Kind::tags, {a, b});
    settle();
    OrganizeSheet* sheet = window->organizeSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    auto* apply = named<QPushButton>(sheet, "organizeApply");
    EXPECT_EQ(named<QLabel>(sheet, "organizeTitle")->text(), "Suggest Tags");
    EXPECT_TRUE(named<QLabel>(sheet, "thinkingText")->isVisible());
    EXPECT_FALSE(apply->isEnabled());

    // The first flag of a tag gives it the "new" badge and the second ticks its box. Both "work"
    // entries are badged and "draft" is not, hence two badges and three ticks.
    answer(AutoOrganizer::Outcome{{{a, "a.txt", {{"work", true, true}, {"draft", false, true}}, "why", "read"},
                                   {b, "b.txt", {{"work", true, true}}, "", ""}},
                                  {}, 0, 0});
    // The sheet that was thinking also shows the result, so the apply pointer taken earlier is
    // still good.
    ASSERT_EQ(window->organizeSheet(), sheet);
    // Ticks are counted per file, not per distinct name: "work" on two files and "draft" on one
    // make 3.
    EXPECT_EQ(apply->text(), "Apply 3 Tags");
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(named<QLabel>(sheet, "organizeFooterNote")->text(), "Applying adds tags; it never removes any.");
    auto boxes = sheet->findChildren<QCheckBox*>("suggestedTag");
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(sheet->findChildren<QLabel*>("newTagBadge").size(), 2);
    // Each box starts ticked, so one click apiece clears them all. With nothing to apply the
    // button loses its number and is disabled.
    for (auto* box : boxes) box->click();
    EXPECT_EQ(apply->text(), "Apply");
    EXPECT_FALSE(apply->isEnabled());
    // The boxes follow the files and their tags: a's "work", a's "draft", b's "work". Ticking the
    // last one again must tag b alone.
    boxes[2]->click();
    EXPECT_EQ(apply->text(), "Apply 1 Tag");
    apply->click();
    settle();
    EXPECT_FALSE(model->organizeSession());
    EXPECT_EQ(store->tagsFacet().fileIdsTaggedWith("work"), std::vector<std::int64_t>{b});
    // A tag left unticked everywhere must not be created as a side effect.
    EXPECT_FALSE(store->tagsFacet().tagExists("draft"));
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Suggested Tag");
}

TEST_F(OrganiseSheetsTest, ApplyingCairnsMakesThemInOneUndoStepAndEscapeStopsAWorkingRun) {
    // The count is taken first and later checks are relative to it, so they hold whatever cairns
    // the store starts with.
    const auto cairnsBefore = store->cairnsFacet().cairns().size();
    model->suggestOrganize(AutoOrganizer::Kind::cairns, {a, b});
    settle();
    answer(AutoOrganizer::Outcome{{},
                                  {{"Travel", {a}, {"a.txt"}, "trips", true},
                                   {"Receipts", {b}, {"b.txt"}, "", true},
                                   {"Spare", {b}, {"b.txt"}, "", true}},
                                  0, 0});
    OrganizeSheet* sheet = window->organizeSheet();
    ASSERT_NE(sheet, nullptr);
    auto* apply = named<QPushButton>(sheet, "organizeApply");
    EXPECT_EQ(apply->text(), "Create 3 Cairns");
    auto names = sheet->findChildren<QLineEdit*>("cairnName");
    auto ticks = sheet->findChildren<QCheckBox*>("acceptCairn");
    ASSERT_EQ(names.size(), 3);
    // The count now goes from 3 to 2 for the cleared tick, to 1 while the second name holds only
    // spaces, and back to 2 once it reads "Bills". A cairn has to be ticked and have a name to be
    // counted.
    ticks[2]->click();
    EXPECT_FALSE(names[2]->isEnabled());
    names[1]->selectAll();
    QTest::keyClicks(names[1], "  ");
    EXPECT_EQ(apply->text(), "Create 1 Cairn");
    names[1]->selectAll();
    QTest::keyClicks(names[1], "Bills");
    EXPECT_EQ(apply->text(), "Create 2 Cairns");
    QTest::keyClick(names[1], Qt::Key_Return);  // Return applies
    settle();
    EXPECT_FALSE(model->organizeSession());
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Suggested Cairns");
    std::vector<std::string> made;
    for (const auto& c : store->cairnsFacet().cairns()) made.push_back(c.name);
    EXPECT_EQ(made.size(), cairnsBefore + 2);
    // The edited name is the one saved, not the suggested "Receipts".
    EXPECT_NE(std::find(made.begin(), made.end(), "Bills"), made.end());
    // A single undo has to remove both cairns, which shows that they were made as one step.
    undo.undo();
    settle();
    EXPECT_EQ(store->cairnsFacet().cairns().size(), cairnsBefore);

    // A run closed while it works is stopped, and its sheet goes with it.
    model->suggestOrganize(AutoOrganizer::Kind::tags, {a});
    settle();
    ASSERT_NE(window->organizeSheet(), nullptr);
    QTest::keyClick(window->organizeSheet(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model->organizeSession());
    // The earlier cairn run was answered before its sheet closed and so did not count as stopped.
    // Only the run left working here adds to the number.
    EXPECT_EQ(stopped, 1);
    // Qt holds back deletions asked for with deleteLater() until control returns to the event
    // loop, so they are delivered by hand before checking that the sheet is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->organizeSheet(), nullptr);
}

TEST_F(OrganiseSheetsTest, AFailedRunSaysWhyAndLeavesOnlyCancel) {
    model->suggestOrganize(AutoOrganizer::Kind::cairns, {a});
    settle();
    // A failure arrives as a string in place of an Outcome, and the sheet shows it word for word.
    // The subtitle counts the files of the request instead, so it says 1 although the message
    // speaks of 201.
    answer(std::string("Choose up to 200 files at a time (you selected 201)."));
    OrganizeSheet* sheet = window->organizeSheet();
    EXPECT_EQ(named<QLabel>(sheet, "messageTitle")->text(), "Couldn’t suggest");
    EXPECT_EQ(named<QLabel>(sheet, "messageText")->text(), "Choose up to 200 files at a time (you selected 201).");
    EXPECT_EQ(named<QLabel>(sheet, "organizeSubtitle")->text(), "From 1 selected file.");
    EXPECT_FALSE(named<QPushButton>(sheet, "organizeApply")->isEnabled());
    EXPECT_FALSE(named<QLabel>(sheet, "organizeFooterNote")->isVisible());
}

// Calls withField directly, so it needs neither a window nor a store.
TEST(SmartFolderRules, PickingAFieldKeepsAnOfferedOperatorOrTakesTheFirst) {
    using F = SmartRule::Field;
    using O = SmartRule::Op;
    struct Case {
        F from;
        O op;
        F to;
        O expected;
    };
    // An operator survives when the new field offers it too: "not contains" carries over from
    // title to extension. Otherwise the first one offered is taken: a date has no "contains", so
    // title to date added gives "in last".
    const std::vector<Case> cases = {
        {F::title, O::contains, F::dateAdded, O::inLast},
        {F::title, O::equals, F::size, O::greaterThan},
        {F::title, O::contains, F::fileExtension, O::equals},
        {F::title, O::notContains, F::fileExtension, O::notContains},
        {F::dateAdded, O::isBefore, F::dateModified, O::isBefore},
        {F::size, O::lessThan, F::tag, O::contains},
        {F::fileExtension, O::equals, F::cairn, O::equals},
    };
    for (const auto& c : cases) {
        SmartRule rule;
        rule.field = c.from;
        rule.op = c.op;
        // Text and date are filled whatever the field, to show that a change of field keeps both
        // values, even one the new field does not use.
        rule.text = "kept";
        rule.date = 1234;
        const auto changed = SmartFolderEditor::withField(rule, c.to);
        EXPECT_EQ(changed.op, c.expected) << SmartRule::rawValue(c.from) << " → " << SmartRule::rawValue(c.to);
        EXPECT_EQ(changed.text, "kept");
        EXPECT_EQ(changed.date, 1234);
    }
}

TEST_F(OrganiseSheetsTest, TheSmartFolderEditorMakesEditsAndCancelsAsTheUserSays) {
    model->newSmartFolder();
    settle();
    SmartFolderEditor* editor = window->smartFolderEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(named<QLabel>(editor, "smartFolderTitle")->text(), "New Smart Folder");
    EXPECT_EQ(named<QComboBox>(editor, "matchAll")->currentText(), "Any");
    EXPECT_EQ(named<QComboBox>(editor, "ruleField")->currentText(), "Title");
    EXPECT_EQ(named<QComboBox>(editor, "ruleOperator")->currentText(), "contains");
    // The only rule cannot be removed, so a folder being edited keeps at least one.
    EXPECT_FALSE(named<QPushButton>(editor, "removeRule")->isEnabled());
    // A folder that has not been saved has nothing to delete, so the button is missing altogether.
    // It is there when a stored folder is opened below.
    EXPECT_EQ(named<QPushButton>(editor, "deleteSmartFolder"), nullptr);

    // A blank name disables OK, and Return does nothing then.
    auto* name = named<QLineEdit>(editor, "smartFolderName");
    auto* ok = named<QPushButton>(editor, "smartFolderOK");
    name->selectAll();
    QTest::keyClicks(name, " \t");
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(editor->isVisible());

    // Three rules: a second one below the first, one at the end, the second a date.
    named<QPushButton>(editor, "insertRule")->click();
    named<QPushButton>(editor, "appendRule")->click();
    // Delivers the events queued by the two clicks before the rules and their rows are looked at.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(editor->folder().criteria.rules.size(), 3u);
    auto fields = editor->findChildren<QComboBox*>("ruleField");
    fields[1]->setCurrentIndex(fields[1]->findText("Date Added"));
    // setCurrentIndex alone does not emit activated, which Qt keeps for choices made by a user, so
    // the test sends it.
    emit fields[1]->activated(fields[1]->currentIndex());
    QCoreApplication::sendPostedEvents();
    // The new rule began as a title rule. "Contains" is not offered for dates, so the first date
    // operator takes its place, as in the table above.
    EXPECT_EQ(editor->folder().criteria.rules[1].op, SmartRule::Op::inLast);
    auto values = editor->findChildren<QLineEdit*>("ruleValue");
    bool days = false;
    // Each row may have a value field under the same object name, so the one for days is found by
    // its accessible name.
    for (auto* v : values) days = days || v->accessibleName() == "Number of days";
    EXPECT_TRUE(days);
    // Fetched afresh, since the change of the second rule may have altered the rows.
    auto extension = editor->findChildren<QComboBox*>("ruleField")[2];
    extension->setCurrentIndex(extension->findText("Extension"));
    emit extension->activated(extension->currentIndex());
    QCoreApplication::sendPostedEvents();
    auto ops = editor->findChildren<QComboBox*>("ruleOperator")[2];
    EXPECT_EQ(ops->count(), 2);
    EXPECT_EQ(ops->itemText(0), "is");
    EXPECT_EQ(ops->itemText(1), "does not contain");

    name->selectAll();
    QTest::keyClicks(name, " Receipts ");
    ok->click();
    settle();
    EXPECT_FALSE(model->showingSmartFolderEditor());
    const auto folders = store->favoritesFacet().smartFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].name, " Receipts ");  // stored as typed
    // No value was typed into any of the rules, and all three are saved nonetheless.
    EXPECT_EQ(folders[0].criteria.rules.size(), 3u);
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo New Smart Folder");

    // Editing and cancelling changes nothing; the title follows the name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model->editSmartFolder(folders[0]);
    settle();
    // Deferred deletions were delivered above, before the second opening, so that this is the new
    // editor and not the one closed by OK.
    editor = window->smartFolderEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(named<QPushButton>(editor, "deleteSmartFolder"), nullptr);
    name = named<QLineEdit>(editor, "smartFolderName");
    name->selectAll();
    QTest::keyClicks(name, "Other");
    EXPECT_EQ(named<QLabel>(editor, "smartFolderTitle")->text(), "Smart Folder: Other");
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model->showingSmartFolderEditor());
    EXPECT_FALSE(model->editingSmartFolder());
    // Compares the whole folder list, so a change to the rules would show as well as the typed
    // name.
    EXPECT_EQ(store->favoritesFacet().smartFolders(), folders);
}
