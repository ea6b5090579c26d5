// Organising through the library model: each change one named undo step that
// undoes only its own rows, Cairn and tag operations, and the drag tokens.

#include "organising_fixture.h"

#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_org_history.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/organization_snapshot.h"

#include <algorithm>
#include <string>

using namespace orvane;

namespace {

// Makes organising changes through the model and checks what reaches the store, which undo step is
// registered and which alert is raised. SetUp writes two files and the Cairn Trips before
// makeModel, so the first load already holds them. The usual order is a change, endTurn to close
// the undo step, then undo or redo followed by settle so that the lists catch up. Writes made
// straight to the store bypass undo, and the model learns of them only after refreshSidebar.
// Triggers and hooks in SQLite produce the failing writes and reads.
class OrganiseTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        f1 = addFile("/d/1.txt");
        f2 = addFile("/d/2.txt");
        trips = *store->cairnsFacet().createCairn("Trips", std::nullopt);
        makeModel();
    }
    // Reads the model's loaded list, so a change shows up only after settle. Nested Cairns aren't
    // in it.
    std::vector<std::string> topLevelNames() {
        std::vector<std::string> out;
        for (const auto& c : model->cairns()) out.push_back(c.name);
        return out;
    }

    std::int64_t f1 = 0, f2 = 0, trips = 0;
};

}  // namespace

TEST_F(OrganiseTest, UndoAndRedoAlternateBetweenTwoOrganisationsUnderOneName) {
    const auto before = store->historyFacet().snapshotOrg().signature();
    model->commitCairnName(*model->cairn(trips), "  Journeys ");
    endTurn();
    const auto after = store->historyFacet().snapshotOrg().signature();
    // Were both signatures equal, every comparison in the loop would pass without proving
    // anything.
    ASSERT_NE(before, after);
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Rename Cairn");
    // Each undo has to register its redo and the other way round, with the same name. Repeating
    // the pair shows that neither the rows nor the titles drift after the first round.
    for (int i = 0; i < 5; ++i) {
        undo.undo();
        settle();
        EXPECT_EQ(store->historyFacet().snapshotOrg().signature(), before);
        EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Rename Cairn");
        undo.redo();
        settle();
        EXPECT_EQ(store->historyFacet().snapshotOrg().signature(), after);
        EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Rename Cairn");
    }
    EXPECT_GT(model->undoMemoryInUse(), 0u);
    EXPECT_LT(model->undoMemoryInUse(), 4096u);  // the changed rows only, not the whole organisation
}

// Undo holds at most its memory cap: the oldest step gives its rows up first,
// and undoing it then says so and changes nothing.
TEST_F(OrganiseTest, UndoMemoryStaysUnderItsCapByLettingTheOldestStepGo) {
    // Step a replaces an empty note and holds about one fifth of the cap. Steps b and c hold the
    // old and the new note, two fifths each. Together that is the whole cap before any overhead,
    // so a has to give way once c is written.
    const std::size_t fifth = LibraryViewModel::kUndoMemoryCap / 5;
    for (const char letter : std::string("abc")) {
        const std::string note(fifth, letter);
        ASSERT_TRUE(model->undoable(std::string("Write ") + letter, [&] { return store->cairnsFacet().setCairnNote(trips, note); }));
        // Closes the turn after each letter; otherwise the three writes would share one undo
        // group.
        endTurn();
        EXPECT_LE(model->undoMemoryInUse(), LibraryViewModel::kUndoMemoryCap) << letter;
    }
    // Gives the first letter of the stored note, which is enough as each note repeats a single
    // letter, or '-' when the Cairn or its note is missing.
    const auto note = [&] {
        const auto cairns = store->cairnsFacet().cairns();
        const auto it = std::find_if(cairns.begin(), cairns.end(), [&](const Cairn& c) { return c.id == trips; });
        return it == cairns.end() || it->notes.empty() ? '-' : it->notes.front();
    };
    // The steps of "b" and "c" each hold two notes: the three together pass the cap.
    undo.undo();
    settle();
    EXPECT_EQ(note(), 'b');
    undo.undo();
    settle();
    EXPECT_EQ(note(), 'a');
    EXPECT_TRUE(alerts.empty());
    // The step is still on the undo stack but its rows are gone, so the note stays at a and an
    // alert explains why.
    undo.undo();
    settle();
    EXPECT_EQ(note(), 'a');
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().message, "\u201cWrite a\u201d can no longer be undone.");
}

TEST_F(OrganiseTest, UndoLeavesLaterUnrelatedChangesAlone) {
    model->commitCairnName(*model->cairn(trips), "Journeys");
    endTurn();
    // Both writes touch rows the rename didn't. Undo puts back only the rows its own step changed;
    // restoring the whole earlier organisation would wipe out this note and tag.
    EXPECT_TRUE(store->favoritesFacet().setFileNote(f1, "written later"));
    EXPECT_TRUE(store->tagsFacet().addTag("imported", {f2}));
    undo.undo();
    settle();
    EXPECT_EQ(model->cairn(trips)->name, "Trips");
    EXPECT_EQ(store->scopesFacet().record(f1)->notes, "written later");
    EXPECT_TRUE(store->tagsFacet().tagExists("imported"));
}

TEST_F(OrganiseTest, NoOpChangesRegisterNothing) {
    // One real change gives the title to compare with. The five calls after it must leave it on
    // top.
    model->addFiles({f1}, trips);
    endTurn();
    ASSERT_EQ(undo.undoMenuItemTitle(), "Undo Add to Cairn");
    model->addFiles({f1}, trips);        // already there
    model->setCairnColor(trips, std::nullopt);  // no colour set
    model->disconnectCairn(*model->cairn(trips));  // no folder link
    // Negative ids are Cairns, and addFiles takes only files, so nothing remains to add.
    model->addFiles({-trips}, trips);    // a child-Cairn row only
    model->commitCairnName(*model->cairn(trips), "Trips");
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Add to Cairn");
    // A single undo must empty the stack. That also catches a no-op registered under the same
    // title, which the title check alone would miss.
    undo.undo();
    settle();
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(OrganiseTest, AFailedWriteRegistersNothingAndSaysSo) {
    // Added after SetUp has created Trips, so the first statement it stops is the rename's UPDATE.
    run("CREATE TRIGGER refuse BEFORE UPDATE ON cairns BEGIN SELECT RAISE(ABORT, 'refused'); END");
    model->commitCairnName(*model->cairn(trips), "Journeys");
    endTurn();
    EXPECT_FALSE(undo.canUndo());
    ASSERT_EQ(alerts.size(), 1u);
    // The alert names the operation, in the same words the undo step would have had.
    EXPECT_EQ(alerts[0].message, "“Rename Cairn” could not be saved.");
}

TEST_F(OrganiseTest, AChangeReportsItsOwnOutcomeWhileAListReadFailsOnTheOtherConnection) {
    // Every statement the list connection prepares is refused from now on.
    sqlite3* lists = IndexStoreTestAccess::listDb(*store);
    // The store reads lists through one connection and writes through another. Refusing statements
    // on this one leaves the write untouched.
    ASSERT_NE(lists, nullptr);
    sqlite3_set_authorizer(
        lists, [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; }, nullptr);
    // A list is read, and fails, while the change is being written.
    struct Probe {
        // SQLite's hooks are plain C callbacks and can't capture, so whatever the hook needs is
        // passed through its context pointer.
        IndexStore* store;
        std::int64_t failuresBefore = 0, failuresAfter = 0;
        bool read = false;
    } probe{store.get()};
    // SQLite calls this hook for each row changed on the writing connection, which places the list
    // read in the middle of the change.
    sqlite3_update_hook(
        IndexStoreTestAccess::db(*store),
        [](void* context, int, const char*, const char*, sqlite3_int64) {
            auto& p = *static_cast<Probe*>(context);
            // Only the first changed row triggers the read.
            if (p.read) return;
            p.read = true;
            // The failure count rises while the change is under way, though the change itself
            // succeeds. A change judged by that count would wrongly report a failure.
            p.failuresBefore = IndexStore::failedStatements();
            (void)p.store->scopesFacet().namedFiles(LibraryScope::all(), std::nullopt, false);
            p.failuresAfter = IndexStore::failedStatements();
        },
        &probe);

    model->commitCairnName(*model->cairn(trips), "Journeys");
    endTurn();
    // The hook points at a local variable and must not fire for the later writes, so it is removed
    // first.
    sqlite3_update_hook(IndexStoreTestAccess::db(*store), nullptr, nullptr);
    // Without this the test could pass with no read having taken place during the write.
    ASSERT_TRUE(probe.read);
    ASSERT_GT(probe.failuresAfter, probe.failuresBefore) << "the read on the other connection failed";
    EXPECT_TRUE(alerts.empty()) << alerts.front().message;
    EXPECT_EQ(model->cairn(trips)->name, "Journeys");
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Rename Cairn");

    // A change that fails says so, whatever the other connection does.
    run("CREATE TRIGGER refuse BEFORE UPDATE ON cairns BEGIN SELECT RAISE(ABORT, 'refused'); END");
    model->setCairnColor(trips, "blue");
    endTurn();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "“Change Cairn Color” could not be saved.");
    EXPECT_EQ(alerts[0].informative, "The library could not be written. Nothing was changed that can be undone.");
    // The failed colour change adds no step, so the earlier rename is still the one on top.
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Rename Cairn");
    sqlite3_set_authorizer(lists, nullptr, nullptr);
}

TEST_F(OrganiseTest, FreeTagNames) {
    const struct {
        std::vector<std::string> present;
        std::string expected;
    } cases[] = {
        {{}, "New Tag"},
        {{"New Tag"}, "New Tag 2"},
        {{"New Tag", "New Tag 3"}, "New Tag 2"},
        {{"New Tag", "New Tag 2"}, "New Tag 3"},
        {{"new tag"}, "New Tag"},
    };
    // The plain name is used if it is free, otherwise the lowest free number from 2 upwards. With
    // New Tag and New Tag 3 present the gap at 2 is filled. Case counts, so new tag doesn't block
    // New Tag.
    for (const auto& c : cases) {
        std::vector<TagInfo> tags;
        for (const auto& n : c.present) tags.push_back({n, 0});
        EXPECT_EQ(freeTagName(tags), c.expected);
    }
}

TEST_F(OrganiseTest, NewTagInlineIsOneStepAndSelectsTheTag) {
    EXPECT_TRUE(store->tagsFacet().createTag("New Tag"));
    // The tag was written past the model, which must load it before it can see that New Tag is
    // taken.
    model->refreshSidebar();
    settle();
    model->createTagInline({f1, f2});
    endTurn();
    EXPECT_EQ(model->editingTagName(), "New Tag 2");
    EXPECT_EQ(model->selection(), SidebarItem::tag("New Tag 2"));
    EXPECT_EQ(store->tagsFacet().fileIdsTaggedWith("New Tag 2").size(), 2u);
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo New Tag");
    // The refused name ends the editing but leaves the tag as New Tag 2, which is why the next
    // commit still starts from that name.
    model->commitTagName("New Tag 2", "New Tag");  // taken: dropped
    EXPECT_FALSE(model->editingTagName());
    model->commitTagName("New Tag 2", " Holiday ");
    endTurn();
    EXPECT_TRUE(store->tagsFacet().tagExists("Holiday"));
    EXPECT_EQ(model->selection(), SidebarItem::tag("Holiday"));
    // Two steps are on the stack. The first undo takes back the rename to Holiday, the second
    // removes the tag.
    undo.undo();
    settle();
    EXPECT_TRUE(store->tagsFacet().tagExists("New Tag 2"));
    undo.undo();
    settle();
    EXPECT_FALSE(store->tagsFacet().tagExists("New Tag 2"));
}

TEST_F(OrganiseTest, CairnNestInsertAndMoveRefusalsAndOrders) {
    const auto a = *store->cairnsFacet().createCairn("A", std::nullopt);
    const auto b = *store->cairnsFacet().createCairn("B", std::nullopt);
    const auto child = *store->cairnsFacet().createCairn("Child", a);
    model->refreshSidebar();
    settle();
    EXPECT_FALSE(model->nestCairn(a, a));
    // Putting A under its own child would make a loop that can no longer be reached from the top
    // level.
    EXPECT_FALSE(model->nestCairn(a, child));  // its own descendant
    EXPECT_FALSE(model->nestCairn(child, a));  // already there
    endTurn();
    EXPECT_FALSE(undo.canUndo());

    model->insertCairn(a, child, 0);  // into its own subtree: nothing
    endTurn();
    EXPECT_FALSE(undo.canUndo());

    // Top level: Bait Cairn, Trips, A, B.
    ASSERT_EQ(topLevelNames(), (std::vector<std::string>{"Bait Cairn", "Trips", "A", "B"}));
    // Positions outside the list are clamped: 99 puts Trips last and -4 puts it first.
    model->insertCairn(trips, std::nullopt, 99);
    settle();
    EXPECT_EQ(topLevelNames(), (std::vector<std::string>{"Bait Cairn", "A", "B", "Trips"}));
    model->insertCairn(trips, std::nullopt, -4);
    settle();
    EXPECT_EQ(topLevelNames(), (std::vector<std::string>{"Trips", "Bait Cairn", "A", "B"}));
    // Both arguments are positions in the list before the move. Trips leaves position 0 and lands
    // in front of A, which was at 2, so it ends up second.
    model->moveCairns(std::nullopt, {0}, 2);
    settle();
    EXPECT_EQ(topLevelNames(), (std::vector<std::string>{"Bait Cairn", "Trips", "A", "B"}));
    endTurn();
    // With four Cairns at the top level, positions 7 and 9 match nothing and the call has no
    // effect.
    model->moveCairns(std::nullopt, {7, 9}, 0);  // all outside
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Reorder Cairns");  // the last name names the turn's group

    EXPECT_TRUE(model->nestCairn(b, a));
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Nest Cairn");
    // B returns to the top level and to its old place at the end.
    undo.undo();
    settle();
    EXPECT_EQ(topLevelNames(), (std::vector<std::string>{"Bait Cairn", "Trips", "A", "B"}));
}

TEST_F(OrganiseTest, DragTokensComeOnlyThroughOurOwnType) {
    const std::string ours(kLibraryDragMimeType);
    const struct {
        std::string type, data;
        std::optional<std::vector<DragToken>> expected;
    } cases[] = {
        {ours, "12\ncairn-7", std::vector<DragToken>{{DragToken::Kind::file, 12}, {DragToken::Kind::cairn, 7}}},
        {"text/plain", "12", std::nullopt},
        {ours, "12; rm -rf", std::nullopt},
        {ours, "cairn--3", std::nullopt},
        {ours, "0", std::nullopt},
        {ours, "99999999999999999999", std::nullopt},
    };
    // A foreign type is refused even when its text would parse. Under our own type, trailing text,
    // a negative Cairn id, zero and a number too large for 64 bits are refused as well; the
    // largest signed one has 19 digits and the last case has 20.
    for (const auto& c : cases) EXPECT_EQ(parseDragTokens(c.type, c.data), c.expected) << c.data;
    // Writing gives exactly the text the first case reads: one token per line, a bare number for a
    // file, a prefix for a Cairn, and no newline at the end.
    EXPECT_EQ(dragData({{DragToken::Kind::file, 12}, {DragToken::Kind::cairn, 7}}), "12\ncairn-7");
}
